/*
 * Draws a list of people, entries, notes, dividers and errors from plain row values, and reports
 * taps on a row or on a part inside it. New rows go through the view to the model, which updates
 * in place or resets, and the delegate then paints each row from the model's data. Avatars load on
 * demand: painting requests a missing picture and remembers the viewport to repaint when it
 * arrives. Drawing, hit testing, tooltips and the spinner share the same rectangle helpers, so a
 * change to one of those moves them together.
 */
#include "features/chat/views/people/mirt_people_list.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_avatar_images.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "foundation/text/text.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using PeopleKind = MirtPeopleRow::Kind;
using PeopleTrailing = MirtPeopleRow::Trailing;

constexpr int kPeoplePersonHeight = 68;
constexpr int kPeopleEntryHeight = 64;
constexpr int kPeopleAvatar = 44;
constexpr int kPeoplePadX = 16;

// A theme may leave a colour unset, which shows as an invalid QColor; the fallback is used then.
QColor peopleOr(const QColor& preferred, const QColor& fallback) {
    return preferred.isValid() ? preferred : fallback;
}

// The paint code places its content by fixed offsets within these heights, so a height and its
// offsets must change together.
int peopleRowHeight(const MirtPeopleRow& row) {
    switch (row.kind) {
    case PeopleKind::entry: return kPeopleEntryHeight;
    case PeopleKind::divider: return 9;
    case PeopleKind::person: return kPeoplePersonHeight;
    case PeopleKind::note: return 72;
    case PeopleKind::error: return 104;
    }
    return kPeoplePersonHeight;
}

// Used for both painting and keyedParts, so the clickable area matches the drawn button. In a 104
// px row starting at 0, bottom() is 103 and the button covers 56 to 91, leaving 12 px below it.
QRect peopleErrorButton(const MirtPeopleRow& row, const QRect& r) {
    const QFontMetrics metrics(mirtListFont(14, QFont::Medium));
    const int w = metrics.horizontalAdvance(row.partText) + 32;
    return QRect(r.center().x() - w / 2, r.bottom() - 12 - 36 + 1, w, 36);
}

// Null for an index from another kind of model, such as a proxy, or for a row out of range. The
// pointer leads into the model's list and must not be kept across setRows.
const MirtPeopleRow* peopleRowOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const MirtPeopleListModel*>(index.model());
    return model ? model->rowAt(index.row()) : nullptr;
}

void paintPeopleAvatar(QPainter& p, const QRect& rect, const MirtPeopleRow& row, const QPixmap& picture,
                       const AppThemeData& theme, const QWidget* context) {
    const auto& c = theme.colors;
    const int radius = rect.width() / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect));
    p.setClipPath(circle);
    if (!picture.isNull()) {
        p.drawPixmap(rect.topLeft(), picture);
    } else {
        p.fillRect(rect, peopleOr(c.primaryContainer, c.primary));
        // The initial scales with the avatar: a 44 px circle has radius 22, and 0.85 * 22 rounds
        // to 19.
        p.setFont(mirtListFont(std::max(6, qRound(0.85 * radius)), QFont::Medium));
        p.setPen(peopleOr(c.onPrimaryContainer, c.onPrimary));
        p.drawText(rect, Qt::AlignCenter, mirtAvatarInitial(row.title));
    }
    // The circular clip has to end here, or it would cut off the part of the presence dot that
    // lies outside the avatar.
    p.restore();
    if (!row.presence) return;
    if (const auto color = mirtPresenceColor(context, row.presence)) {
        const int d = mirtPresenceDotSize(radius);
        // The dot reaches 1 px past the avatar's right and bottom edges, whatever its own size is.
        const QRectF dot(rect.left() + 2 * radius + 1 - d, rect.top() + 2 * radius + 1 - d, d, d);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        MirtPresenceDot::paintDot(p, dot, c.surface, *color);
        p.restore();
    }
}

// A count in a small pill, written out in full.
void paintPeopleBadge(QPainter& p, const QPoint& anchor, int count, const AppThemeData& theme) {
    const QString text = QString::number(count);
    const QFont font = mirtListFont(11, QFont::DemiBold);
    // Short counts keep the 18 px minimum, which with the corner radius of 9 gives a full circle;
    // longer ones widen the pill by their text plus 10.
    const int w = std::max(18, QFontMetrics(font).horizontalAdvance(text) + 10);
    const QRectF pill(anchor.x() - w / 2.0, anchor.y() - 9, w, 18);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.colors.surface, 1.5));
    p.setBrush(theme.colors.error);
    p.drawRoundedRect(pill, 9, 9);
    p.setFont(font);
    p.setPen(theme.colors.onError);
    p.drawText(pill, Qt::AlignCenter, text);
    p.restore();
}

// A ticked box is filled in the primary colour with a white check; an empty one is outlined.
void paintPeopleCheckBox(QPainter& p, const QRect& box, bool ticked, const AppThemeData& theme, qreal dpr) {
    const auto& c = theme.colors;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (ticked) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawRoundedRect(QRectF(box), 3, 3);
        p.drawPixmap(box.adjusted(1, 1, -1, -1), MirtIcons::pixmap(u"check"_s, 16, c.onPrimary, dpr));
    } else {
        p.setPen(QPen(c.onSurfaceVariant, 2));
        p.setBrush(Qt::NoBrush);
        // A 2 px pen is centred on its path, so the 1 px inset keeps the outline within the box
        // and equal in size to the ticked one.
        p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 2, 2);
    }
    p.restore();
}

}  // namespace

// The status is taken by value so its text can be cleaned in the copy. If cleaning leaves nothing,
// mirtStatusLine falls back to the presence label.
QString mirtPeopleStatusLine(MirtUserStatus status) {
    if (!status.statusText.isEmpty()) status.statusText = mirtSafeDisplayText(status.statusText);
    return mirtStatusLine(status);
}

MirtPeopleListModel::MirtPeopleListModel(QObject* parent) : QAbstractListModel(parent) {}

void MirtPeopleListModel::setRows(QList<MirtPeopleRow> rows) {
    // The same keys in the same order mean that only contents changed. Updating row by row then
    // avoids a reset, which would make the view drop its current index and lay everything out
    // again. An added, removed or moved key takes the reset path.
    const bool sameKeys = std::equal(rows.begin(), rows.end(), _rows.begin(), _rows.end(),
                                     [](const auto& a, const auto& b) { return a.key == b.key; });
    if (sameKeys) {
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i) == _rows.at(i)) continue;
            _rows[i] = rows.at(i);
            Q_EMIT dataChanged(index(i), index(i));
        }
        return;
    }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// The pointer stays valid only until the rows next change.
const MirtPeopleRow* MirtPeopleListModel::rowAt(int row) const {
    return row >= 0 && row < _rows.size() ? &_rows.at(row) : nullptr;
}

// A linear search where the first match wins, so keys need to be unique; -1 means no such row.
int MirtPeopleListModel::rowOfKey(const QString& key) const {
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).key == key) return i;
    }
    return -1;
}

int MirtPeopleListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: its rows have no children, and Qt expects 0 for a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant MirtPeopleListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
    case MirtListRole::key: return row->key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row->subtitle.isEmpty() ? row->title : row->title + u"，"_s + row->subtitle;
    case Qt::CheckStateRole:
        // An empty value means the row has no checkbox at all, which differs from an unticked one.
        if (!row->checked) return {};
        return *row->checked ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

MirtPeopleListDelegate::MirtPeopleListDelegate(QObject* parent) : MirtKeyedItemDelegate(parent) {
    auto& images = MirtAvatarImages::shared();
    connect(&images, &MirtAvatarImages::arrived, this, [this](const QString& address) {
        // take removes the entry before repainting; a viewport that still lacks its picture
        // registers again when it is painted. Viewports that have been destroyed are skipped.
        for (const auto& viewport : _waiting.take(address))
            if (viewport) viewport->update();
    });
    connect(&images, &MirtAvatarImages::failed, this, [this](const QString& address) {
        // Waiting viewports are dropped only when the address is marked as failed; otherwise they
        // stay listed for a later arrival or retry.
        if (MirtAvatarImages::shared().hasFailed(address)) _waiting.remove(address);
    });
    connect(&images, &MirtAvatarImages::retryDue, this, [this](const QString& address) {
        // The repaint leads back into picture(), which makes the new request.
        for (const auto& viewport : _waiting.take(address))
            if (viewport) viewport->update();
    });
}

// A 40 px square, 8 px from the right edge: in a row 320 px wide it covers x 272 to 311. Painting,
// keyedParts, the tooltip and the view's spinner all take their place from here.
QRect MirtPeopleListDelegate::trailingRect(const QRect& row) {
    return QRect(row.right() - 8 - 40 + 1, row.center().y() - 20, 40, 40);
}

// Gives the cached circle, or a null pixmap that makes the caller draw the initial. A failed
// address returns early and so is not requested on each repaint.
QPixmap MirtPeopleListDelegate::picture(const std::optional<QString>& url, int diameter, qreal dpr,
                                        QWidget* viewport) const {
    const QString address = MirtAvatarImages::addressOf(url);
    if (address.isEmpty()) return {};
    auto& images = MirtAvatarImages::shared();
    QPixmap circle = images.circle(address, diameter, dpr);
    if (!circle.isNull() || images.hasFailed(address)) return circle;
    auto& waiting = _waiting[address];
    // Registered before the request, so an answer signalled during the request still finds the
    // viewport. The contains test stops repeated paints from listing it twice.
    if (viewport && !waiting.contains(viewport)) waiting.append(viewport);
    images.request(address);
    return {};
}

QSize MirtPeopleListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* row = peopleRowOf(index);
    // Heights differ by row kind; an index without a row gets the person height.
    return {option.rect.width(), row ? peopleRowHeight(*row) : kPeoplePersonHeight};
}

void MirtPeopleListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto* row = peopleRowOf(index);
    if (!row) return;
    const auto& theme = AppTheme::of(option.widget);
    const auto& c = theme.colors;
    QPainter& p = *painter;
    const QRect r = option.rect;
    p.save();
    // Only enabled entries and people get the hover tint; an error row reacts through its button
    // instead.
    const bool tappable = row->enabled && (row->kind == PeopleKind::entry || row->kind == PeopleKind::person);
    if (tappable && (option.state & QStyle::State_MouseOver)) {
        QColor hover = c.onSurface;
        hover.setAlphaF(0.05);
        p.fillRect(r, hover);
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    switch (row->kind) {
    case PeopleKind::divider:
        p.fillRect(QRect(r.left(), r.center().y(), r.width(), 1), peopleOr(c.outlineVariant, c.outline));
        break;
    case PeopleKind::note: {
        p.setFont(mirtListFont(14, QFont::Normal));
        p.setPen(c.onSurfaceVariant);
        p.drawText(r.adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap, row->title);
        break;
    }
    case PeopleKind::error: {
        p.setFont(mirtListFont(14, QFont::Normal));
        p.setPen(c.error);
        // Leaves 56 px at the bottom for the button: in a 104 px row the text gets 12 to 47, with
        // 8 px free before the button at 56.
        p.drawText(r.adjusted(24, 12, -24, -56), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                   row->title);
        const QRect button = peopleErrorButton(*row, r);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(peopleOr(c.secondaryContainer, c.primary));
        p.drawRoundedRect(QRectF(button), button.height() / 2.0, button.height() / 2.0);
        p.setFont(mirtListFont(14, QFont::Medium));
        // Tests the same colour as the brush above, so the text colour belongs to the background
        // actually used.
        p.setPen(c.secondaryContainer.isValid() ? c.onSecondaryContainer : c.onPrimary);
        p.drawText(button, Qt::AlignCenter, row->partText);
        break;
    }
    case PeopleKind::entry: {
        const QRect icon(r.left() + kPeoplePadX, r.center().y() - kPeopleAvatar / 2, kPeopleAvatar, kPeopleAvatar);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(peopleOr(c.secondaryContainer, c.primaryContainer));
        p.drawEllipse(QRectF(icon));
        const QColor ink = peopleOr(c.onSecondaryContainer, c.primary);
        p.drawPixmap(icon.adjusted(11, 11, -11, -11), MirtIcons::pixmap(row->icon, 22, ink, dpr));
        if (row->badge > 0) paintPeopleBadge(p, QPoint(icon.right() - 2, icon.top() + 5), row->badge, theme);
        const int textLeft = icon.right() + 1 + 16;
        // The last 24 px hold the 20 px chevron and a gap. In a 320 px row the text starts at 76
        // and is 203 px wide, which ends it before the chevron at 284.
        const int textW = r.right() - 16 - textLeft - 24;
        const QFont titleFont = mirtListFont(15, QFont::Medium);
        p.setFont(titleFont);
        p.setPen(c.onSurface);
        // A lone title is centred with its 22 px height; with a subtitle it moves up 10 px and the
        // second line starts just below the middle.
        const int titleTop = row->subtitle.isEmpty() ? r.center().y() - 11 : r.center().y() - 21;
        p.drawText(QRect(textLeft, titleTop, textW, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(row->title, Qt::ElideRight, textW));
        if (!row->subtitle.isEmpty()) {
            const QFont sub = mirtListFont(13, QFont::Normal);
            p.setFont(sub);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRect(textLeft, r.center().y() + 1, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(sub).elidedText(row->subtitle, Qt::ElideRight, textW));
        }
        const QRect chevron(r.right() - 16 - 20 + 1, r.center().y() - 10, 20, 20);
        p.drawPixmap(chevron, MirtIcons::pixmap(u"chevron_right"_s, 20, c.outline, dpr));
        break;
    }
    case PeopleKind::person: {
        int left = r.left() + kPeoplePadX;
        // The checkbox takes 18 px plus a gap of 16, which moves the avatar from 16 to 50 in a row
        // starting at 0.
        if (row->checked) {
            const QRect box(left, r.center().y() - 9, 18, 18);
            paintPeopleCheckBox(p, box, *row->checked, theme, dpr);
            left = box.right() + 1 + 16;
        }
        const QRect avatar(left, r.center().y() - kPeopleAvatar / 2, kPeopleAvatar, kPeopleAvatar);
        // An item view draws on its viewport, so that is the widget to repaint when the picture
        // arrives. With any other widget the picture is still requested, but no repaint is
        // arranged.
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        paintPeopleAvatar(p, avatar, *row,
                          picture(row->avatar, kPeopleAvatar, dpr, view ? view->viewport() : nullptr), theme,
                          option.widget);
        const QRect trailing = trailingRect(r);
        const int textLeft = avatar.right() + 1 + 14;
        // Room for the trailing square is kept even when it is empty, so text widths do not shift
        // as it changes. A 320 px row without a checkbox gives 272 - 8 - 74 = 190; very narrow
        // rows stop at 0.
        const int textW = std::max(0, trailing.left() - 8 - textLeft);
        const QFont nameFont = mirtListFont(15, QFont::Medium);
        const QFont tagFont = mirtListFont(11, QFont::Medium);
        const int tagW = row->tag.isEmpty() ? 0 : QFontMetrics(tagFont).horizontalAdvance(row->tag) + 12;
        // The tag keeps its full width and the name gives way: with 190 px and a tag whose text is
        // 20 px, the pill is 32 and the name gets 152.
        const int nameW = std::max(0, textW - (tagW ? tagW + 6 : 0));
        const int nameTop = row->subtitle.isEmpty() ? r.center().y() - 11 : r.center().y() - 21;
        const QString name = QFontMetrics(nameFont).elidedText(row->title, Qt::ElideRight, nameW);
        p.setFont(nameFont);
        p.setPen(c.onSurface);
        p.drawText(QRect(textLeft, nameTop, nameW, 22), Qt::AlignLeft | Qt::AlignVCenter, name);
        if (tagW) {
            // The pill follows the name as drawn, not the space reserved for it: a 60 px name
            // starting at 74 puts it at 140.
            const int x = textLeft + std::min(nameW, QFontMetrics(nameFont).horizontalAdvance(name)) + 6;
            const QRectF pill(x, nameTop + 3, tagW, 16);
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(peopleOr(c.tertiaryContainer, c.secondaryContainer));
            p.drawRoundedRect(pill, 8, 8);
            p.setFont(tagFont);
            p.setPen(peopleOr(c.onTertiaryContainer, c.onSecondaryContainer));
            p.drawText(pill, Qt::AlignCenter, row->tag);
            p.restore();
        }
        if (!row->subtitle.isEmpty()) {
            const QFont sub = mirtListFont(13, QFont::Normal);
            p.setFont(sub);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRect(textLeft, r.center().y() + 1, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(sub).elidedText(row->subtitle, Qt::ElideRight, textW));
        }
        // The view's spinner widget uses this same 22 px square; for that trailing kind nothing is
        // painted here.
        const QRect glyph(trailing.center().x() - 11, trailing.center().y() - 11, 22, 22);
        if (row->trailing == PeopleTrailing::chat) {
            p.drawPixmap(glyph, MirtIcons::pixmap(u"chat_bubble_outline"_s, 22, c.primary, dpr));
        } else if (row->trailing == PeopleTrailing::menu) {
            const auto* list = qobject_cast<const MirtKeyedListView*>(option.widget);
            // The circle shows only while the menu part itself is hovered, not the rest of the
            // row.
            if (list && list->hoveredKey() == row->partKey) {
                QColor hover = c.onSurface;
                hover.setAlphaF(0.08);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(hover);
                p.drawEllipse(QRectF(trailing));
            }
            p.drawPixmap(glyph, MirtIcons::pixmap(u"more_vert"_s, 22, c.onSurfaceVariant, dpr));
        }
        break;
    }
    }
    p.restore();
}

QList<std::pair<QString, QRect>> MirtPeopleListDelegate::keyedParts(const QStyleOptionViewItem& option,
                                                                    const QModelIndex& index) const {
    const auto* row = peopleRowOf(index);
    // A part without a key cannot be reported. The chat icon has no part of its own, so it belongs
    // to the row's tap area.
    if (!row || row->partKey.isEmpty()) return {};
    if (row->kind == PeopleKind::error) return {{row->partKey, peopleErrorButton(*row, option.rect)}};
    if (row->kind == PeopleKind::person && row->trailing == PeopleTrailing::menu) {
        return {{row->partKey, trailingRect(option.rect)}};
    }
    return {};
}

bool MirtPeopleListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* row = peopleRowOf(index);
    // Only the menu square shows partText as its tooltip; the rest of the row goes to the base
    // class.
    if (event && row && row->kind == PeopleKind::person && row->trailing == PeopleTrailing::menu &&
        trailingRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), row->partText, view);
        return true;
    }
    return MirtKeyedItemDelegate::helpEvent(event, view, option, index);
}

MirtPeopleListView::MirtPeopleListView(const QString& key, QWidget* parent)
    : MirtKeyedListView(parent), _model(new MirtPeopleListModel(this)), _spinner(new MirtSpinner(22, 2.5, viewport())) {
    setObjectName(key);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows have different heights, so Qt must not reuse the first row's size for the others.
    setUniformItemSizes(false);
    // Without tracking, moves arrive only while a button is held, and hover would not follow the
    // pointer.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setItemDelegate(new MirtPeopleListDelegate(this));
    setModel(_model);
    _spinner->setObjectName(u"peopleRowSpinner"_s);
    // The spinner lies over the row, so presses on it have to pass through to the viewport.
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner->hide();
}

void MirtPeopleListView::setRows(QList<MirtPeopleRow> rows) {
    _model->setRows(std::move(rows));
    // Runs after the model has its new rows, because the busy row may have moved, appeared or
    // gone.
    placeSpinner();
}

void MirtPeopleListView::placeSpinner() {
    const auto& rows = _model->rows();
    // There is one spinner widget, so only the first busy person row gets it.
    const auto busy = std::find_if(rows.begin(), rows.end(), [](const MirtPeopleRow& row) {
        return row.kind == PeopleKind::person && row.trailing == PeopleTrailing::spinner;
    });
    if (busy == rows.end()) {
        _spinner->hide();
        return;
    }
    // The rectangle is in viewport coordinates, like the spinner's own, since the viewport is its
    // parent. A row scrolled out of view takes the spinner with it, and a row without a valid
    // rectangle hides it.
    const QRect row = visualRect(_model->index(static_cast<int>(busy - rows.begin())));
    if (!row.isValid()) {
        _spinner->hide();
        return;
    }
    const QRect place = MirtPeopleListDelegate::trailingRect(row);
    _spinner->setGeometry(QRect(place.center() - QPoint(11, 11), QSize(22, 22)));
    _spinner->show();
}

void MirtPeopleListView::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = event->button() == Qt::LeftButton && !pressWasLongPress();
    // The press state, part and index are read before the base handler processes the release. The
    // row itself is fetched afterwards, and rowAt gives null if its number no longer exists.
    const QPoint at = event->position().toPoint();
    const QString part = keyAt(at);
    const QModelIndex index = indexAt(at);
    MirtKeyedListView::mouseReleaseEvent(event);
    const auto* row = index.isValid() ? _model->rowAt(index.row()) : nullptr;
    if (!tap || !row) return;
    // When the key under the pointer is the row's own, the tap hit the row body and is sent with
    // an empty part key.
    const QString partKey = part != row->key ? part : QString();
    // A disabled row ignores taps on its body, but its parts still answer, such as the button of
    // an error row.
    if (partKey.isEmpty() && !row->enabled) return;
    Q_EMIT tapped(row->key, partKey, viewport()->mapToGlobal(at));
}

void MirtPeopleListView::updateGeometries() {
    MirtKeyedListView::updateGeometries();
    // The spinner is a widget and not part of the item layout, so it is placed again once the base
    // class has new geometry.
    placeSpinner();
}

void MirtPeopleListView::scrollContentsBy(int dx, int dy) {
    MirtKeyedListView::scrollContentsBy(dx, dy);
    // Placed after the base call because visualRect depends on the scroll offset.
    placeSpinner();
}
