/*
 * Draws the rows of the room list and tells which part of a row lies where. The path starts at the
 * model: roomTileModel finds it from the index, roomTileLayout turns the row's rect, the room and
 * the context into rects and texts, and paint and keyedParts both work from that result, so a
 * tooltip's hit area matches what is drawn. Pictures come from the shared MirtAvatarImages;
 * _waiting remembers which viewports to repaint when one arrives. The size functions and the badge
 * painters go in pairs: the layout measures with the one, and paint draws with the other into the
 * measured rect.
 */
#include "features/chat/views/rooms/room_tile_delegate.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_avatar_images.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/rooms/room_list_model.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Built on first use and kept, since badges are measured and drawn again with each repaint.
// mirtUnreadBadgeSize and mirtPaintUnreadBadge must use this same font, or the label would not fit
// its rect.
const QFont& roomTileBadgeFont() {
    static const QFont font = mirtListFont(12, QFont::Medium);
    return font;
}

const QFont& roomTileTagFont() {
    static const QFont font = mirtListFont(10, QFont::DemiBold);
    return font;
}

// Covers a scheme that leaves a role as an invalid QColor. Where a fill falls back, its ink has a
// matching fallback of its own, so the two stay a pair.
QColor roomTileOr(const QColor& color, const QColor& fallback) {
    return color.isValid() ? color : fallback;
}

// Where each part of a tile goes; paint and the hit map share it.
struct RoomTileLayout {
    // Decides the unread badge and the muted or mention-only icon. It depends on the time in the
    // context, so the same room can get other marks later.
    MirtRoomTileMarks marks;
    QRect avatar;
    // For the optional parts (tags, member count, mark, pin, badge) a null rect means that the
    // tile has none. A new optional part should keep to this, as painting and keyedParts test for
    // it.
    QRect quillow;
    QRect temporary;
    QRect name;
    QString nameText;
    QFont nameFont;
    QRect members;
    QString membersText;
    QRect mark;
    QRect preview;
    // Kept unelided, unlike nameText; paint folds its white space and cuts it to the preview rect.
    QString previewText;
    QRect pin;
    QRect time;
    QString timeText;
    QRect badge;
};

// Works from both ends: the trailing column is measured first, since its width decides where the
// text must stop, and the title row is then filled from the left. A row at 0,0 of 300 by 72 gives
// left 16, right 284, cy 36, an avatar from 16,12 to its exclusive edge at 64,60, and text from x
// 76.
RoomTileLayout roomTileLayout(const QRect& r, const MirtRoomView& room,
                              const MirtRoomTileContext& context) {
    RoomTileLayout l;
    l.marks = mirtRoomTileMarks(room, context.now, context.defaultNotifyMode);
    const int left = r.left() + 16;
    // QRect::right() gives the last pixel inside, one less than this edge. Widths are subtracted
    // from it directly, as in right - timeW.
    const int right = r.left() + r.width() - 16;  // exclusive
    const int cy = r.top() + r.height() / 2;
    l.avatar = QRect(left, cy - 24, 48, 48);

    // Trailing column: time row, 4 px, badge (or its 18 px space).
    const QFont timeFont = mirtListFont(12, QFont::Normal);
    const QFontMetrics timeMetrics(timeFont);
    l.timeText = mirtListTime(mirtRoomActivityTime(room), context.now);
    const int timeW = timeMetrics.horizontalAdvance(l.timeText);
    const int timeH = timeMetrics.height();
    // The 14 px pin and its 4 px gap widen the time row, not the badge row; the column takes the
    // wider of the two.
    const int pinW = room.pinnedAt ? 14 + 4 : 0;
    // Without a badge the empty size has no width, so it takes nothing from the text, but its
    // height still counts in columnTop and keeps the time from sinking to the middle of the tile.
    const QSize badgeSize = l.marks.badge ? mirtUnreadBadgeSize(*l.marks.badge) : QSize(0, 18);
    const int trailingW = std::max(timeW + pinW, badgeSize.width());
    const int columnTop = cy - (timeH + 4 + badgeSize.height()) / 2;
    l.time = QRect(right - timeW, columnTop, timeW, timeH);
    if (room.pinnedAt) l.pin = QRect(l.time.left() - 4 - 14, columnTop + (timeH - 14) / 2, 14, 14);
    if (l.marks.badge) {
        l.badge = QRect(QPoint(right - badgeSize.width(), columnTop + timeH + 4), badgeSize);
    }

    // Title and preview rows.
    const int textLeft = l.avatar.right() + 1 + 12;
    // The 12 px gap is dropped when the trailing column is empty. With right 284 and a column 40
    // px wide the text ends at 232.
    const int textRight = right - trailingW - (trailingW > 0 ? 12 : 0);
    const int titleH = 22;
    const int titleTop = cy - 21;
    // Runs along the title row: tags, name, member count and mark each start where the one before
    // ended, so the order of the statements is the order on screen. A tag 40 px wide placed at 76
    // moves it to 122.
    int x = textLeft;
    auto placeTag = [&](const QString& text) {
        const QSize size = mirtTagBadgeSize(text);
        const QRect rect(QPoint(x, titleTop + (titleH - size.height()) / 2), size);
        x += size.width() + 6;
        return rect;
    };
    if (room.isQuillow()) l.quillow = placeTag(u"Quillow"_s);
    if (room.showsTemporaryBadge())
        l.temporary = placeTag(mirtTemporaryBadgeText(room.archivedAt.has_value(), false));

    // Direct rooms show no count. The leading space is measured with the text and serves as the
    // gap after the name.
    if (room.type != MirtRoomType::direct && room.memberCount > 0)
        l.membersText = u" ("_s + QString::number(room.memberCount) + u")"_s;
    const int membersW = QFontMetrics(timeFont).horizontalAdvance(l.membersText);
    // Muted and mention-only share one slot, so the two together still reserve 20 px.
    const bool hasMark = l.marks.muted || l.marks.mentionOnly;
    const int markW = hasMark ? 4 + 16 : 0;
    l.nameFont = mirtListFont(15, room.unread >= 1 ? QFont::Bold : QFont::Medium);
    const QFontMetrics nameMetrics(l.nameFont);
    // The count and the mark are reserved before the name gets its share, so a long name is elided
    // instead of pushing them into the time. With textRight 232, x 76, a count of 24 px and a
    // mark, 232 - 76 - 24 - 20 leaves 112. A very narrow tile would go below zero, hence the
    // clamp.
    const int nameRoom = std::max(0, textRight - x - membersW - markW);
    l.nameText = nameMetrics.elidedText(room.name, Qt::ElideRight, nameRoom);
    // The rect is as wide as the elided text, not the whole share, so the count follows a short
    // name directly. The limit matters when even the ellipsis is wider than the room left.
    const int nameW = std::min(nameRoom, nameMetrics.horizontalAdvance(l.nameText));
    l.name = QRect(x, titleTop, nameW, titleH);
    x += nameW;
    if (!l.membersText.isEmpty()) {
        l.members = QRect(x, titleTop, membersW, titleH);
        x += membersW;
    }
    if (hasMark) l.mark = QRect(x + 4, titleTop + (titleH - 16) / 2, 16, 16);

    l.previewText = mirtRoomPreview(room, context.blockedUserIds, context.myUserId);
    // Starts at textLeft, not at the cursor, so tags indent the name but not the preview below it.
    l.preview = QRect(textLeft, titleTop + titleH + 2, std::max(0, textRight - textLeft), 20);
    return l;
}

// The room's picture (cut to the circle), else the app's own picture, else the group icon or
// the initial; the presence dot over it.
void paintRoomAvatar(QPainter& p, const QRect& rect, const MirtRoomView& room, const QPixmap& picture,
                     std::optional<MirtPresence> presence, const AppThemeData& theme,
                     const QWidget* context) {
    const auto& c = theme.colors;
    const int radius = rect.width() / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect));
    // Set before the drawing below, so the fill, a square picture and the icon are cut by the same
    // circle.
    p.setClipPath(circle);
    // Painted first, so that transparent parts of a picture show the theme colour, not the row's
    // background.
    p.fillRect(rect, roomTileOr(c.primaryContainer, c.primary));
    const QColor fg = roomTileOr(c.onPrimaryContainer, c.onPrimary);
    // Loaded once: tiles repaint on every scroll step.
    static const QPixmap quillowPicture(u":/assets/icon/quillow_avatar.png"_s);
    const QPixmap asset = room.isQuillow() ? quillowPicture : QPixmap();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (!picture.isNull()) {
        // Drawn at its own size, with no scaling: the caller must pass a picture made for this
        // rect's width and this device's pixel ratio, as roomPicture asks for.
        p.drawPixmap(rect.topLeft(), picture);
    } else if (!asset.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaled to device pixels and drawn into the logical rect, which keeps it sharp: 48 px at
        // a ratio of 2 uses 96 pixels.
        p.drawPixmap(rect, asset.scaled(rect.size() * dpr, Qt::KeepAspectRatioByExpanding,
                                        Qt::SmoothTransformation));
    } else if (room.type != MirtRoomType::direct) {
        // The icon grows with the avatar: a 48 px tile avatar has radius 24 and gets 26 px, the 28
        // px one of the drag chip gets 15.
        const int side = qRound(1.1 * radius);
        const QRect icon(rect.center() - QPoint(side / 2, side / 2), QSize(side, side));
        p.drawPixmap(icon, MirtIcons::pixmap(u"groups"_s, side, fg, dpr));
    } else {
        // Radius 24 gives 20 px and radius 14 gives 12. The lower bound keeps the size valid for
        // tiny avatars, as QFont refuses a pixel size of zero.
        p.setFont(mirtListFont(std::max(6, qRound(0.85 * radius)), QFont::Medium));
        p.setPen(fg);
        p.drawText(rect, Qt::AlignCenter, mirtAvatarInitial(room.name));
    }
    // Ends the clip before the dot is drawn, since the dot reaches one pixel past the avatar's box
    // and would be cut off.
    p.restore();
    if (presence) {
        // A known presence may still have no colour, and then no dot is drawn.
        if (const auto color = mirtPresenceColor(context, presence)) {
            const int d = mirtPresenceDotSize(radius);
            const QRectF dot(rect.left() + 2 * radius + 1 - d, rect.top() + 2 * radius + 1 - d, d, d);
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            MirtPresenceDot::paintDot(p, dot, c.surface, *color);
            p.restore();
        }
    }
}

// Null for an invalid index and for one of another model, such as a proxy. The callers then paint
// or report nothing.
const MirtRoomListModel* roomTileModel(const QModelIndex& index) {
    return qobject_cast<const MirtRoomListModel*>(index.model());
}

}  // namespace

// Takes the face from the light theme whichever theme is shown. Size, weight and letter spacing
// are overwritten, so a caller gets the same metrics for measuring and for drawing.
QFont mirtListFont(int pixelSize, QFont::Weight weight) {
    QFont font = AppTheme::of(AppBrightness::light).font(AppTextStyle::bodyMedium);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
}

QSize mirtUnreadBadgeSize(const MirtUnreadBadgeSpec& badge) {
    const QFontMetrics metrics(roomTileBadgeFont());
    // Has to be the same text that mirtPaintUnreadBadge draws. A 7 px label would give 19 and is
    // raised to 20, which keeps one digit from a cramped pill; a 24 px label gives 36.
    const QString text = (badge.mention ? u"@"_s : QString()) + mirtUnreadLabel(badge.count);
    return {std::max(20, metrics.horizontalAdvance(text) + 12), metrics.height() + 2};
}

void mirtPaintUnreadBadge(QPainter& p, const QRect& rect, const MirtUnreadBadgeSpec& badge,
                          const AppThemeData& theme) {
    const auto& c = theme.colors;
    QColor fill = c.primary;
    QColor ink = c.onPrimary;
    // A mention wins over quiet: a badge with both is drawn in the error colour.
    if (badge.mention) {
        fill = c.error;
        ink = c.onError;
    } else if (badge.quiet) {
        fill = roomTileOr(c.outline, c.onSurface);
        ink = c.surface;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half the height gives full round ends, up to 10 px: a badge 18 px high gets 9.
    const qreal radius = std::min(10.0, rect.height() / 2.0);
    p.drawRoundedRect(QRectF(rect), radius, radius);
    p.setFont(roomTileBadgeFont());
    p.setPen(ink);
    p.drawText(rect, Qt::AlignCenter,
               (badge.mention ? u"@"_s : QString()) + mirtUnreadLabel(badge.count));
    p.restore();
}

QString mirtTemporaryBadgeText(bool archived, bool compact) {
    if (archived) return u"已封存"_s;
    return compact ? u"臨"_s : u"臨時"_s;
}

QSize mirtTagBadgeSize(const QString& text) {
    const QFontMetrics metrics(roomTileTagFont());
    return {metrics.horizontalAdvance(text) + 10, metrics.height() + 2};
}

void mirtPaintTagBadge(QPainter& p, const QRect& rect, const QString& text, MirtTagBadgeTone tone,
                       const AppThemeData& theme) {
    const auto& c = theme.colors;
    // Two tones share the subdued surface colours, the other two the tertiary ones. A tone added
    // to the enum falls to the tertiary pair unless it is named here.
    const bool muted = tone == MirtTagBadgeTone::archived || tone == MirtTagBadgeTone::quillowSubtle;
    const QColor fill = muted ? roomTileOr(c.surfaceContainerHighest, c.surface) : c.tertiaryContainer;
    const QColor ink = muted ? roomTileOr(c.onSurfaceVariant, c.onSurface) : c.onTertiaryContainer;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect), 4, 4);
    p.setFont(roomTileTagFont());
    p.setPen(ink);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// Subscribes once to the image store shared by the lists. Passing this as the context object ends
// the connections with the delegate, so the lambdas cannot run on a dead one.
MirtRoomTileDelegate::MirtRoomTileDelegate(QObject* parent) : MirtKeyedItemDelegate(parent) {
    auto& images = MirtAvatarImages::shared();
    // take removes the entry before the repaint. If the picture is still missing at the wanted
    // size, the next paint enters the viewport again.
    connect(&images, &MirtAvatarImages::arrived, this, [this](const QString& address) {
        // Painting is coalesced: several arrivals in one turn paint each list once.
        for (const auto& viewport : _waiting.take(address))
            if (viewport) viewport->update();
    });
    connect(&images, &MirtAvatarImages::failed, this, [this](const QString& address) {
        // After a passing failure the lists stay waiting for the retry.
        if (MirtAvatarImages::shared().hasFailed(address)) _waiting.remove(address);
    });
    connect(&images, &MirtAvatarImages::retryDue, this, [this](const QString& address) {
        // The repaint asks again.
        for (const auto& viewport : _waiting.take(address))
            if (viewport) viewport->update();
    });
}

// Gives the picture at once or null, never waiting. Null covers three cases the caller treats
// alike: the room has no avatar address, the address has failed, or the picture was just asked
// for.
QPixmap MirtRoomTileDelegate::roomPicture(const MirtRoomView& room, int diameter, qreal dpr,
                                          QWidget* viewport) const {
    const QString address = MirtAvatarImages::addressOf(room.avatar);
    if (address.isEmpty()) return {};
    auto& images = MirtAvatarImages::shared();
    QPixmap picture = images.circle(address, diameter, dpr);
    if (!picture.isNull() || images.hasFailed(address)) return picture;
    // The viewport is entered before the request goes out, so even an answer given during that
    // call would find it.
    auto& waiting = _waiting[address];
    // The check keeps one entry per viewport however often the tile repaints while waiting. A list
    // destroyed meanwhile leaves a null QPointer, which the handlers skip.
    if (viewport && !waiting.contains(viewport)) waiting.append(viewport);
    images.request(address);
    return {};
}

// The height is fixed, whatever the room holds. The layout counts on it: 72 leaves 12 px above and
// below the 48 px avatar.
QSize MirtRoomTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), tileHeight};
}

void MirtRoomTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = roomTileModel(index);
    const MirtRoomView* room = model ? model->roomAt(index.row()) : nullptr;
    // Without a room there is nothing to measure, so the row stays blank.
    if (!room) return;
    const auto& context = model->context();
    const auto& theme = AppTheme::of(option.widget);
    const auto& c = theme.colors;
    const auto l = roomTileLayout(option.rect, *room, context);

    QPainter& p = *painter;
    p.save();
    const auto* view = qobject_cast<const MirtKeyedListView*>(option.widget);
    // The dragged room stays in place, faded, until the drop ends.
    if (view && view->draggingKey() == MirtRoomListModel::keyOf(room->id)) p.setOpacity(0.35);

    // Backgrounds go from the bottom up: the pinned fill first, then a translucent selection or
    // hover over it, so a selected pinned room shows both.
    if (room->pinnedAt) p.fillRect(option.rect, roomTileOr(c.surfaceContainerLow, c.surface));
    // An empty selectedRoomId equals no id. A selected row gets no hover tint, as the two are
    // alternatives.
    if (context.selectedRoomId == room->id) {
        QColor selected = roomTileOr(c.primaryContainer, c.primary);
        selected.setAlphaF(0.4);
        p.fillRect(option.rect, selected);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = c.onSurface;
        hover.setAlphaF(0.05);
        p.fillRect(option.rect, hover);
    }

    // Stays empty for a group and for a peer whose status is unknown. The contains test matters:
    // value() alone would return a default status and paint a dot for it.
    std::optional<MirtPresence> presence;
    if (room->type == MirtRoomType::direct && context.presence.contains(room->id))
        presence = context.presence.value(room->id);
    const qreal avatarDpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    // An item view draws on its viewport, so that is the widget to repaint later; updating the
    // view itself would not redraw the rows.
    const auto* list = qobject_cast<const QAbstractItemView*>(option.widget);
    const QPixmap picture =
        roomPicture(*room, l.avatar.width(), avatarDpr, list ? list->viewport() : nullptr);
    paintRoomAvatar(p, l.avatar, *room, picture, presence, theme, option.widget);

    if (!l.quillow.isNull())
        mirtPaintTagBadge(p, l.quillow, u"Quillow"_s, MirtTagBadgeTone::quillow, theme);
    if (!l.temporary.isNull()) {
        const bool archived = room->archivedAt.has_value();
        mirtPaintTagBadge(p, l.temporary, mirtTemporaryBadgeText(archived, false),
                          archived ? MirtTagBadgeTone::archived : MirtTagBadgeTone::temporary, theme);
    }
    p.setFont(l.nameFont);
    p.setPen(c.onSurface);
    p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter, l.nameText);
    const QFont small = mirtListFont(12, QFont::Normal);
    if (!l.members.isNull()) {
        p.setFont(small);
        p.setPen(c.outline);
        p.drawText(l.members, Qt::AlignLeft | Qt::AlignVCenter, l.membersText);
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (!l.mark.isNull()) {
        // Muted wins when both marks are set, and keyedParts chooses its key in the same way.
        const QString icon = l.marks.muted ? u"notifications_off"_s : u"alternate_email"_s;
        p.drawPixmap(l.mark, MirtIcons::pixmap(icon, 16, c.outline, dpr));
    }
    // Set before the preview is drawn, because p.fontMetrics() below measures with the painter's
    // current font. simplified() turns line breaks into spaces, so a message of several lines
    // stays on one.
    p.setFont(mirtListFont(14, QFont::Normal));
    p.setPen(c.onSurfaceVariant);
    p.drawText(l.preview, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(l.previewText.simplified(), Qt::ElideRight,
                                          l.preview.width()));

    if (!l.pin.isNull()) p.drawPixmap(l.pin, MirtIcons::pixmap(u"push_pin"_s, 14, c.primary, dpr));
    p.setFont(small);
    p.setPen(c.outline);
    p.drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, l.timeText);
    if (l.marks.badge) mirtPaintUnreadBadge(p, l.badge, *l.marks.badge, theme);
    p.restore();
}

// Lays the tile out afresh for the given option, so the rects are in the same coordinates as
// option.rect. Keys carry the room id: an unread badge of room 7 is "unreadBadge_7". Name, count,
// preview and time are not reported.
QList<std::pair<QString, QRect>> MirtRoomTileDelegate::keyedParts(const QStyleOptionViewItem& option,
                                                                  const QModelIndex& index) const {
    const auto* model = roomTileModel(index);
    const MirtRoomView* room = model ? model->roomAt(index.row()) : nullptr;
    if (!room) return {};
    const auto l = roomTileLayout(option.rect, *room, model->context());
    const QString id = QString::number(room->id);
    QList<std::pair<QString, QRect>> parts;
    if (!l.quillow.isNull()) parts.append({u"quillowBadge_"_s + id, l.quillow});
    if (!l.temporary.isNull()) parts.append({u"temporaryBadge_"_s + id, l.temporary});
    if (!l.mark.isNull())
        parts.append({(l.marks.muted ? u"mutedIcon_"_s : u"mentionOnlyIcon_"_s) + id, l.mark});
    if (!l.pin.isNull()) parts.append({u"pinnedIcon_"_s + id, l.pin});
    if (!l.badge.isNull()) parts.append({u"unreadBadge_"_s + id, l.badge});
    return parts;
}

// Draws a rounded chip with the avatar and the name, at most 180 px of it. No presence dot is
// passed.
QPixmap MirtRoomTileDelegate::dragPixmap(const QModelIndex& index, QPoint* hotSpot) const {
    const auto* model = roomTileModel(index);
    const MirtRoomView* room = model ? model->roomAt(index.row()) : nullptr;
    if (!room) return {};
    const auto* view = qobject_cast<const QWidget*>(parent());
    const auto& theme = AppTheme::of(view);
    const auto& c = theme.colors;
    const QFont font = mirtListFont(14, QFont::Medium);
    const QFontMetrics metrics(font);
    const QString name = metrics.elidedText(room->name, Qt::ElideRight, 180);
    const int nameW = std::min(180, metrics.horizontalAdvance(name));
    // Left margin, avatar, gap, name and right padding: a name of 100 px makes a chip 154 px wide.
    // The name's x of 40 further down is the sum of the first three, so they change together.
    const QSize size(4 + 28 + 8 + nameW + 14, 36);
    const qreal dpr = view ? view->devicePixelRatioF() : 1;
    // Allocated in device pixels and then given the ratio, so the drawing below can use logical
    // sizes and still be sharp.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is returned; a pixmap should not be handed
        // on while it is being painted.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(roomTileOr(c.secondaryContainer, c.secondary));
        p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), size.height() / 2.0,
                          size.height() / 2.0);
        const QRect avatar(4, 4, 28, 28);
        // No viewport is passed, since this is a one-time image. A picture not yet loaded is asked
        // for, but this chip keeps the fallback.
        paintRoomAvatar(p, avatar, *room, roomPicture(*room, avatar.width(), dpr, nullptr),
                        std::nullopt, theme, view);
        p.setFont(font);
        p.setPen(roomTileOr(c.onSecondaryContainer, c.onSecondary));
        p.drawText(QRect(40, 0, nameW, size.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    // Held up and to the left of the pointer, so the chip under it stays visible.
    if (hotSpot) *hotSpot = QPoint(24, 56);
    return pixmap;
}

bool MirtRoomTileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        // keyedParts is asked again for this row, so the hit test follows the room's present
        // state. The rect given to showText lets the tip close when the pointer leaves the icon.
        for (const auto& [key, rect] : keyedParts(option, index)) {
            if (key.startsWith(u"mentionOnlyIcon_"_s) && rect.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), u"只有被 tag 才通知"_s, view, rect);
                return true;
            }
        }
        // Elsewhere on the tile an open tip is hidden, and true marks the event as handled, so the
        // base class shows no tip of its own.
        QToolTip::hideText();
        return true;
    }
    return MirtKeyedItemDelegate::helpEvent(event, view, option, index);
}
