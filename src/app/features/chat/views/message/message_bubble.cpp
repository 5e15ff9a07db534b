/*
 * Builds one row of a conversation, from the avatar and bubble to the send state, reactions and
 * buzz badge, and redraws as little of it as it can. New params are stored first and boiled down
 * to keys, which are compared part by part with those kept: a changed frame rebuilds the row,
 * other changes go to their own part. Drawing reads both params and keys, so both must be current
 * by then. Callbacks given to children look into the stored params when they run, so a replaced
 * one works without a redraw. A new width limit or theme brightness takes the full rebuild.
 */
#include "features/chat/views/message/message_bubble.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/announce/models/mirt_announce_meta.h"
#include "features/buzz/badge/mirt_buzz_badge.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/cards/mirt_poll_card.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/message/mirt_reaction_chips.h"
#include "features/chat/views/rooms/chat_list_badges.h"
#include "foundation/async/spawn.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// Takes 70% of the window, 80% for a poll, then holds it within 160 to 520 px: a 600 px window
// gives 420 or 480, a 200 px one is raised to 160 and a 1000 px one is cut to 520.
int mirtBubbleMaxWidth(int windowWidth, bool poll) {
    const double share = poll ? 0.8 : 0.7;
    return std::clamp(static_cast<int>(windowWidth * share), 160, 520);
}

namespace {

constexpr int kBubbleRadius = 16;
constexpr int kBubbleTail = 4;
constexpr int kAvatarRadius = 18;
constexpr int kMetaFontPx = 11;
constexpr int kHighlightMs = 300;

// The style is decided in one place, so that the fill, text colour and margins agree on what kind
// of message this is.
struct BubbleLook {
    bool recalled = false;
    bool poll = false;
    bool bare = false;
    bool band = false;
    QColor fill;
    QColor text;
};

BubbleLook bubbleLook(const MirtBubbleParams& params, const AppThemeData& theme) {
    const MirtMessageView& view = params.message.message;
    BubbleLook look;
    look.recalled = view.isRecalled();
    look.poll = view.isPoll();
    // Recalling a message rules out the sticker look, since a notice stands where the picture was.
    const bool sticker = !look.recalled && view.sticker().has_value();
    const bool todo = view.todo.has_value();
    look.bare = sticker || (!todo && mirtMessageIsBigEmoji(view));
    // The band is for someone else's reply in the dark theme, and not for a poll, a to-do, a
    // recalled or a bare message.
    look.band = theme.brightness == AppBrightness::dark && !params.mine && !look.bare && !look.poll &&
                !look.recalled && !todo && view.replyTo.has_value();
    // The order decides: bare comes before recalled, and one's own poll falls through to the
    // neutral fill, so its card does not sit on the primary colour.
    const auto& c = theme.colors;
    if (look.bare) {
        look.fill = Qt::transparent;
        look.text = c.onSurface;
    } else if (look.recalled) {
        look.fill = c.surfaceContainerHighest;
        look.text = c.onSurfaceVariant;
    } else if (params.mine && !look.poll) {
        look.fill = c.primary;
        look.text = c.onPrimary;
    } else {
        look.fill = c.surfaceContainerHigh;
        look.text = c.onSurface;
    }
    return look;
}

// Decides whether a held left press opens the menu. Off the desktop any device will do; on it just
// a finger, pen or eraser, as a mouse has its right button. An event without a device is treated
// like a mouse.
bool holdsLikeTouch(const QPointingDevice* device, bool desktop) {
    if (!desktop) return true;
    if (!device) return false;
    switch (device->pointerType()) {
    case QPointingDevice::PointerType::Finger:
    case QPointingDevice::PointerType::Pen:
    case QPointingDevice::PointerType::Eraser: return true;
    default: return false;
    }
}

// The bubble itself: its colour with the sender's lower corner tucked in, and the presses that
// open the message menu.
class BubbleBox final : public QWidget {
public:
    BubbleBox(MirtClock& clock, QWidget* parent) : QWidget(parent), _clock(clock.handle()) {
        // Touches are not taken as touch events, so Qt turns them into the mouse events that the
        // handlers below work on.
        setAttribute(Qt::WA_AcceptTouchEvents, false);
    }

    void setLook(QColor fill, bool mine, std::optional<QColor> border) {
        _fill = fill;
        _mine = mine;
        _border = border;
        update();
    }
    void setDesktop(bool desktop) { _desktop = desktop; }
    // Called with a point in the box's own coordinates. It may stay empty; the presses then open
    // nothing.
    std::function<void(QPoint)> onMenu;

protected:
    void paintEvent(QPaintEvent*) override {
        // A bare message has neither fill nor outline, so there is nothing to paint behind it.
        if (_fill.alpha() == 0 && !_border) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in, so that the 1 px outline, which is centred on the path, is not cut off
        // at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal bl = _mine ? kBubbleRadius : kBubbleTail;
        const qreal br = _mine ? kBubbleTail : kBubbleRadius;
        QPainterPath path;
        // The corners run clockwise from the upper right. Qt counts angles anticlockwise, hence
        // the sweeps of -90, and arcTo() adds the straight side leading to each arc.
        path.moveTo(r.left() + kBubbleRadius, r.top());
        path.arcTo(QRectF(r.right() - 2 * kBubbleRadius, r.top(), 2 * kBubbleRadius, 2 * kBubbleRadius), 90, -90);
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
        path.arcTo(QRectF(r.left(), r.top(), 2 * kBubbleRadius, 2 * kBubbleRadius), 180, -90);
        path.closeSubpath();
        p.setPen(_border ? QPen(*_border, 1) : Qt::NoPen);
        p.setBrush(_fill);
        p.drawPath(path);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepted, so that the press does not travel on to the row behind the bubble.
        event->accept();
        _hold.cancel();
        if (event->button() == Qt::RightButton) {
            _rightArmed = true;
            // childAt() finds nothing when the press hit the box itself rather than a child that
            // passed it up; contextMenuEvent() needs to know which it was.
            _rightOnBox = childAt(event->position().toPoint()) == nullptr;
        }
        if (event->button() != Qt::LeftButton || !holdsLikeTouch(event->pointingDevice(), _desktop)) return;
        _pressAt = event->position().toPoint();
        // Lifting the button or moving too far cancels this timer. The menu opens where the press
        // began, not where the finger has drifted since.
        _hold = mirtClockOrSystem(_clock).timer(kMirtLongPressMs, [this] {
            _held = true;
            if (onMenu) onMenu(_pressAt);
        });
        _held = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A resting finger trembles, so small moves keep the hold alive; past Qt's drag distance
        // it counts as a drag.
        if ((event->position().toPoint() - _pressAt).manhattanLength() > QApplication::startDragDistance()) {
            _hold.cancel();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        _hold.cancel();
        event->accept();
        if (event->button() != Qt::RightButton || !_rightArmed) return;
        // Disarming lets one right press open the menu once, even if a context menu event follows
        // this release.
        _rightArmed = false;
        if (onMenu) onMenu(event->position().toPoint());
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        // A request from the keyboard has no press or release to wait for, so it opens the menu at
        // once.
        if (event->reason() == QContextMenuEvent::Mouse) {
            // A press on the box itself opens the menu on its release. A press that came up from
            // a child may end in that child (a text keeps its release), so the menu request that
            // follows it is the last word the box gets; with no press seen, the release has done it.
            if (!_rightArmed || _rightOnBox) return;
            _rightArmed = false;
        }
        if (onMenu) onMenu(event->pos());
    }

private:
    MirtClockHandle _clock;
    QColor _fill = Qt::transparent;
    bool _mine = false;
    bool _desktop = true;
    std::optional<QColor> _border;
    MirtTimer _hold;
    QPoint _pressAt;
    bool _held = false;
    bool _rightArmed = false;
    bool _rightOnBox = false;
};

// "公告" on the secondary container colour.
class AnnounceBadge final : public QWidget {
public:
    explicit AnnounceBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(u"announceBadge"_s);
        setAccessibleName(u"公告"_s);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // Measured with the badge's current font, which is why applyFont() has to call
        // updateGeometry() after changing it.
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(u"公告"_s) + 10, metrics.height() + 2};
    }

protected:
    void changeEvent(QEvent* event) override {
        // The font comes from the theme, so it is fetched again here as well as when the badge is
        // shown.
        if (event->type() == QEvent::PaletteChange) applyFont();
        QWidget::changeEvent(event);
    }
    void showEvent(QShowEvent*) override { applyFont(); }
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.colors.secondaryContainer);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setPen(theme.colors.onSecondaryContainer);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, u"公告"_s);
    }

private:
    void applyFont() {
        QFont f = AppTheme::of(this).font(AppTextStyle::labelSmall);
        f.setWeight(QFont::DemiBold);
        // Setting an equal font would only cause another round of layout.
        if (f != font()) {
            setFont(f);
            updateGeometry();
        }
    }
};

// 12 px ring of a message on its way, turning on the injected clock.
class SendingRing final : public QWidget {
public:
    SendingRing(QColor colour, MirtClock& clock, QWidget* parent) : QWidget(parent), _colour(colour) {
        setFixedSize(12, 12);
        setAccessibleName(u"傳送中"_s);
        // 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms.
        _turn = clock.periodic(80, [this] {
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // starts at the top, runs 270 degrees clockwise and leaves a quarter open; a growing
        // _angle moves the start clockwise.
        p.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), (90 - _angle) * 16, -270 * 16);
    }

private:
    QColor _colour;
    int _angle = 0;
    MirtTimer _turn;
};

// The to-do box: filled when ticked so that it stands out on either bubble colour.
class TodoCheckBox final : public QCheckBox {
public:
    TodoCheckBox(QColor fill, QColor mark, QWidget* parent) : QCheckBox(parent), _fill(fill), _mark(mark) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // By default the style limits clicks to its own indicator and label, which this painting does
    // not follow; here the whole 20 px square takes them.
    bool hitButton(const QPoint&) const override { return true; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.38);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(_fill);
            p.drawRoundedRect(box, 3, 3);
            p.setPen(QPen(_mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = box.center();
            p.drawPolyline(QPolygonF{c + QPointF(-4.5, 0), c + QPointF(-1.5, 3), c + QPointF(4.5, -3.5)});
        } else {
            p.setPen(QPen(_fill, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        }
    }

private:
    QColor _fill;
    QColor _mark;
};

// The avatar as a button when tapping it does something.
class AvatarButton final : public QAbstractButton {
public:
    AvatarButton(MirtAvatar* avatar, QWidget* parent) : QAbstractButton(parent) {
        // The avatar covers the whole button, so it must let the mouse through or the button would
        // not be the one to get the click.
        avatar->setParent(this);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(2 * kAvatarRadius, 2 * kAvatarRadius);
        avatar->setGeometry(rect());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // QAbstractButton leaves painting to its subclasses; the avatar child paints itself, so
    // nothing is drawn here.
    void paintEvent(QPaintEvent*) override {}
};

QLabel* metaLabel(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(kMetaFontPx);
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Left to itself a label guesses the format and could read a text with tags in it as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Empties a layout together with its widgets. A layout does not own its widgets, so deleting it
// alone would leave them on their parent. Nested layouts are emptied first and then deleted as the
// items they are, while the layout passed in stays and can be filled again.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleted at once, so a pointer kept to such a widget is dead after this call.
        if (QWidget* w = item->widget()) delete w;
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

}  // namespace

// What each part of the row is drawn from; a part whose inputs are equal is left as it is.
struct MessageBubble::Keys {
    // These decide which pieces the row has, on which side they stand and how wide they may be, so
    // a change in one rebuilds it all.
    struct Frame {
        AppBrightness brightness = AppBrightness::light;
        bool mine = false;
        bool groupStart = true;
        bool showName = false;
        QString rowKey;
        std::optional<QString> avatarUrl;
        bool avatarTap = false;
        QString senderName;
        MirtMessageOrigin origin = MirtMessageOrigin::local;
        std::optional<MirtAnnounceMeta> announce;
        bool poll = false;
        int maxWidth = 0;
        bool operator==(const Frame&) const = default;
    } frame;
    // The inputs of what is inside the bubble. Callbacks cannot be compared, so just their
    // presence is noted, as a bool.
    struct Box {
        ChatMessage message;  // without what the meta, reactions and buzz show
        std::optional<qint64> myUserId;
        bool quoteFromBlocked = false, todoBusy = false, todoToggle = false, mayManage = false,
             directRoom = false, canRotate = false, canSend = false, desktop = true, mayViewBugReport = false,
             pollActions = false;
        // Compared by address: another services object redraws the bubble, a change inside the
        // same one does not.
        const void* services = nullptr;
        std::optional<MirtPollView> poll;  // a live poll changes in place
        bool operator==(const Box&) const = default;
    } box;
    // The inputs of the small column beside the bubble. The activity time is here because it
    // decides whether the date is shown with the time.
    struct Meta {
        ChatSendStatus status = ChatSendStatus::sent;
        std::optional<QString> error, clientMsgId, readLabel, editedAt, recalledAt;
        QString createdAt;
        std::optional<QDateTime> activity;
        bool failedTap = false;
        bool operator==(const Meta&) const = default;
    } meta;
    // Holds the list as mirtVisibleReactions() leaves it, so a change that does not alter the
    // visible reactions draws nothing.
    struct Reactions {
        QList<MirtReactionView> visible;
        std::optional<qint64> myUserId;
        bool canReact = false;
        bool operator==(const Reactions&) const = default;
    } reactions;
    std::optional<MirtBuzzView> buzz;
    bool highlighted = false;
};

// Besides the given params this reads the theme and the window's width, so the same params can
// give other keys later. followWindowWidth() relies on that.
MessageBubble::Keys MessageBubble::keysOf(const MirtBubbleParams& p) const {
    const MirtMessageView& view = p.message.message;
    Keys k;
    const bool poll = view.isPoll();
    k.frame = {AppTheme::of(this).brightness,
               p.mine,
               p.groupStart,
               p.showName,
               p.message.key(),
               p.avatarUrl,
               bool(p.onAvatarTap),
               view.senderName,
               view.origin,
               mirtAnnounceOf(view),
               poll,
               mirtBubbleMaxWidth(windowWidth(), poll)};
    // A copy without the parts that other keys watch. Otherwise a new reaction, edit mark or buzz
    // would replace the bubble's widgets and lose whatever state they hold.
    k.box.message = p.message;
    k.box.message.error.reset();
    k.box.message.maybeDelivered = false;
    auto& bv = k.box.message.message;
    bv.reactions.clear();
    bv.reactVer = 0;
    bv.buzz.reset();
    bv.editedAt.reset();
    // Moves the poll out of the copy into a field of its own, which lets setParams() tell new
    // votes from a change that needs a new card.
    if (poll) k.box.poll = std::exchange(bv.poll, std::nullopt);
    k.box.myUserId = p.myUserId;
    k.box.quoteFromBlocked = p.quoteFromBlocked;
    k.box.todoBusy = p.todoBusy;
    k.box.todoToggle = bool(p.onTodoToggle);
    k.box.mayManage = p.mayManage;
    k.box.directRoom = p.directRoom;
    k.box.canRotate = p.canRotate;
    k.box.canSend = p.canSend;
    k.box.desktop = p.desktop;
    k.box.mayViewBugReport = p.mayViewBugReport;
    k.box.pollActions = bool(p.onVote) || bool(p.onAddOption) || bool(p.onClosePoll);
    k.box.services = p.services.get();
    k.meta = {p.message.status, p.message.error, view.clientMsgId, p.readLabel, view.editedAt, view.recalledAt,
              view.createdAt, mirtDisplayActivityTime(view), bool(p.onFailedTap)};
    // For a recalled message the list stays empty, which hides the chips even if the message still
    // carries reactions.
    if (!view.isRecalled()) k.reactions.visible = mirtVisibleReactions(view.reactions, p.blockedUsers, p.myUserId);
    k.reactions.myUserId = p.myUserId;
    k.reactions.canReact = bool(p.onReact);
    // A buzz needs a message that has an id and has not been recalled; otherwise the badge is
    // hidden.
    if (view.buzz && !view.isRecalled() && !view.id.isEmpty()) k.buzz = view.buzz;
    k.highlighted = p.highlighted;
    return k;
}

MessageBubble::MessageBubble(MirtBubbleParams params, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _clock(clock.handle()) {
    _highlightAnimation = new QVariantAnimation(this);
    _highlightAnimation->setDuration(kHighlightMs);
    // Each step of the fade is kept in _highlight, which paintEvent() fills the row with and from
    // which the next fade sets out.
    connect(_highlightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _highlight = value.value<QColor>();
        update();
    });
    // Must come before render(), which takes the width, announcement, reactions and buzz from the
    // keys.
    _keys = std::make_unique<Keys>(keysOf(_params));
    render();
}

MessageBubble::~MessageBubble() {
    // Children reach the params through this; they go while the params still exist.
    _highlightAnimation->stop();
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

QWidget* MessageBubble::bubbleBox() const { return _box; }

// A time source in the params goes before the injected clock.
QDateTime MessageBubble::now() const { return _params.now ? _params.now() : mirtClockOrSystem(_clock).now(); }

void MessageBubble::setParams(MirtBubbleParams params) {
    // Taken before the params are replaced: a long text should open when the highlight begins, not
    // on each update while it lasts.
    const bool wasHighlighted = _params.highlighted;
    _params = std::move(params);
    Keys next = keysOf(_params);
    // All keys are replaced in one go. Since render() draws every part anew, comparing the rest
    // would only do the work twice.
    if (!(next.frame == _keys->frame)) {
        *_keys = std::move(next);
        render();
        return;
    }
    // The new key with the old poll put back. If it still differs, something besides the poll has
    // changed and the box is rebuilt; if not, the next branch looks at the poll alone.
    Keys::Box samePoll = next.box;
    samePoll.poll = _keys->box.poll;
    if (!(samePoll == _keys->box)) {
        _keys->box = next.box;
        renderBox();
    } else if (next.box.poll != _keys->box.poll) {
        // New votes keep the card, and an action it is running.
        _keys->box.poll = next.box.poll;
        if (_pollCard) _pollCard->setParams(pollParams());
    } else if (_params.highlighted && !wasHighlighted) {
        // A long text opens when the conversation jumps to it.
        if (auto* text = _box->findChild<MessageText*>()) {
            // Needed just for a box that was left standing; a rebuilt one gets the flag with its
            // input.
            MessageTextInput input = text->input();
            input.highlighted = true;
            text->setInput(std::move(input));
        }
    }
    if (!(next.meta == _keys->meta)) {
        _keys->meta = next.meta;
        renderMeta();
    }
    if (!(next.reactions == _keys->reactions)) {
        // Stored first, because renderReactions() draws its list from the keys.
        _keys->reactions = next.reactions;
        renderReactions();
    }
    if (next.buzz != _keys->buzz) {
        _keys->buzz = next.buzz;
        renderBuzz();
    }
    // An update of a standing row fades the highlight, where render() sets it outright.
    if (next.highlighted != _keys->highlighted) {
        _keys->highlighted = next.highlighted;
        animateHighlight(next.highlighted);
    }
}

// Makes the row's frame and the four hosts _box, _meta, _reactions and _buzz, then has the other
// render functions fill them. Those can later run alone as long as the hosts stand.
void MessageBubble::render() {
    const auto& theme = AppTheme::of(this);
    _maxWidth = _keys->frame.maxWidth;
    setObjectName(u"bubble_"_s + _params.message.key());
    // Stopped first, as the next step of a running fade would overwrite the colour set here.
    _highlightAnimation->stop();
    _highlight = _params.highlighted ? [&] {
        QColor c = theme.colors.primary;
        c.setAlphaF(0.12);
        return c;
    }()
                                     : QColor(Qt::transparent);

    // A widget holds one layout at a time, so the old one has to be gone before the new row is
    // installed.
    if (layout()) {
        clearLayout(layout());
        delete layout();
    }
    // The widgets these pointed to have just been deleted with the old layout.
    _box = _meta = _reactions = _buzz = nullptr;

    auto* row = new QHBoxLayout(this);
    // The first message of a group and each of one's own get 6 px above, a follow-up from someone
    // else 2 px, which draws the group together.
    const int top = _params.groupStart || _params.mine ? 6 : 2;
    row->setContentsMargins(12, top, 12, 2);
    row->setSpacing(8);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    const Qt::Alignment side = _params.mine ? Qt::AlignRight : Qt::AlignLeft;

    if (QWidget* sender = buildSenderLine()) column->addWidget(sender, 0, side);

    // Bubble and meta share a widget, so that the column can align the two as one to either side.
    auto* pairHost = new QWidget(this);
    auto* pair = new QHBoxLayout(pairHost);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(4);
    auto* box = new BubbleBox(mirtClockOrSystem(_clock), pairHost);
    box->setObjectName(u"bubbleBox"_s);
    // The callback and _box are looked up at the press, so the menu uses what setParams() stored
    // last.
    box->onMenu = [this](QPoint at) {
        if (_params.onMenu) mirtSpawn(_params.onMenu(_box, at), u"bubbleMenu"_s);
    };
    _box = box;
    _meta = new QWidget(pairHost);
    _meta->setObjectName(u"bubbleMeta"_s);
    auto* metaLayout = new QVBoxLayout(_meta);
    metaLayout->setContentsMargins(0, 0, 0, 0);
    metaLayout->setSpacing(1);
    _meta->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The meta stands on the inner side, left of one's own bubble and right of anyone else's,
    // level with its bottom edge.
    if (_params.mine) {
        pair->addWidget(_meta, 0, Qt::AlignBottom);
        pair->addWidget(_box, 0, Qt::AlignBottom);
    } else {
        pair->addWidget(_box, 0, Qt::AlignBottom);
        pair->addWidget(_meta, 0, Qt::AlignBottom);
    }
    column->addWidget(pairHost, 0, side);

    // Reactions and buzz each get a host even with nothing to show, so that either can appear
    // later without a rebuild of the row.
    _reactions = new QWidget(this);
    _reactions->setLayout(new QVBoxLayout);
    _reactions->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_reactions, 0, side);
    _buzz = new QWidget(this);
    _buzz->setLayout(new QVBoxLayout);
    _buzz->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_buzz, 0, side);

    // The stretch takes up the free width and pushes the content to its side. One's own messages
    // have no avatar slot.
    if (_params.mine) {
        row->addStretch(1);
        row->addLayout(column);
    } else {
        row->addWidget(buildAvatarSlot(), 0, Qt::AlignTop);
        row->addLayout(column);
        row->addStretch(1);
    }
    // These come last, since each fills a host made above.
    renderBox();
    renderMeta();
    renderReactions();
    renderBuzz();
    update();
}

// Gives null when no name is due. An announcement has its line even on one's own message, and its
// orgName() replaces the sender's name.
QWidget* MessageBubble::buildSenderLine() {
    const auto& theme = AppTheme::of(this);
    const MirtMessageView& view = _params.message.message;
    const auto& announce = _keys->frame.announce;
    const bool named = _params.showName && !_params.mine;
    if (!announce && !named) return nullptr;
    auto* line = new QWidget(this);
    line->setObjectName(u"senderLine"_s);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(6);
    QString name;
    if (announce) {
        layout->addWidget(new AnnounceBadge(line));
        name = announce->orgName();
    } else {
        if (view.origin == MirtMessageOrigin::quillow) layout->addWidget(new QuillowBadge(true, line));
        name = view.senderName;
    }
    const QFont font = theme.font(AppTextStyle::labelMedium);
    // Cut to the bubble's greatest width and measured with the font the label is given below; with
    // another font the cut would fall in the wrong place.
    auto* label = new QLabel(QFontMetrics(font).elidedText(name, Qt::ElideRight, _maxWidth), line);
    label->setObjectName(u"senderName"_s);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
    label->setPalette(palette);
    layout->addWidget(label);
    return line;
}

QWidget* MessageBubble::buildAvatarSlot() {
    const MirtMessageView& view = _params.message.message;
    if (!_params.groupStart) {
        auto* blank = new QWidget(this);
        blank->setObjectName(u"avatarBlank"_s);
        // Keeps the 36 px of an avatar free, so that a follow-up lines up with the first bubble of
        // its group. At 1 px high it does not make the row taller.
        blank->setFixedSize(2 * kAvatarRadius, 1);
        return blank;
    }
    auto* avatar = new MirtAvatar(view.senderName, _params.avatarUrl, kAvatarRadius);
    // Gaining or losing the tap action changes the frame key and rebuilds the row, so the choice
    // between plain avatar and button stays right.
    if (!_params.onAvatarTap) {
        avatar->setParent(this);
        return avatar;
    }
    auto* button = new AvatarButton(avatar, this);
    button->setObjectName(u"avatar_"_s + _params.message.key());
    button->setAccessibleName(view.senderName);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (_params.onAvatarTap) mirtSpawn(_params.onAvatarTap(), u"bubbleAvatar"_s);
    });
    return button;
}

// Fills the bubble from the current params. A recalled message ends with its notice and a poll
// with its card, while a to-do first puts its header above whatever follows.
void MessageBubble::renderBox() {
    const auto& theme = AppTheme::of(this);
    const MirtMessageView& view = _params.message.message;
    const BubbleLook look = bubbleLook(_params, theme);
    auto* box = static_cast<BubbleBox*>(_box);
    box->setDesktop(_params.desktop);
    std::optional<QColor> border;
    if (look.poll) border = theme.colors.outlineVariant;
    box->setLook(look.fill, _params.mine, border);
    // Just the inside is replaced; the box keeps its place in the row and its menu handler.
    if (QLayout* old = box->layout()) {
        clearLayout(old);
        delete old;
    }
    // The 24 is the usual 12 px margin on both sides: a 520 px bubble leaves 496 for its content.
    const int contentWidth = _maxWidth - 24;
    box->setMaximumWidth(_maxWidth);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(2);
    if (look.bare) column->setContentsMargins(0, 2, 0, 2);
    else if (look.band) column->setContentsMargins(0, 0, 0, 0);
    else column->setContentsMargins(12, 8, 12, 8);

    // This comes before the to-do and poll branches, so nothing of the old content shows beside
    // the notice.
    if (look.recalled) {
        auto* recalled = new QLabel(u"此訊息已收回"_s, box);
        recalled->setObjectName(u"recalledText"_s);
        QFont f = theme.font(AppTextStyle::bodyMedium);
        f.setItalic(true);
        recalled->setFont(f);
        QPalette palette = recalled->palette();
        palette.setColor(QPalette::WindowText, look.text);
        recalled->setPalette(palette);
        column->addWidget(recalled);
        return;
    }

    if (view.isTodo()) {
        auto* header = new QWidget(box);
        header->setObjectName(u"todoHeader"_s);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(look.band ? 8 : 0, 0, look.band ? 8 : 0, 0);
        row->setSpacing(0);
        QFont font = theme.font(AppTextStyle::bodySmall);
        font.setPixelSize(12);
        QColor ink = look.text;
        ink.setAlphaF(0.9);
        // One's own message is normally filled with the primary colour, on which a primary box
        // would vanish, so the two colours trade places. A poll keeps the neutral fill and the
        // usual colours.
        const bool onPrimary = _params.mine && !look.poll;
        auto* check = new TodoCheckBox(onPrimary ? theme.colors.onPrimary : theme.colors.primary,
                                       onPrimary ? theme.colors.primary : theme.colors.onPrimary, nullptr);
        check->setObjectName(u"todoCheck_"_s + view.id);
        check->setChecked(mirtTodoChecked(view, _params.myUserId));
        // Three things must hold: there is a callback, the to-do is not busy, and
        // mirtTodoCanToggle() allows it for this user.
        check->setEnabled(bool(_params.onTodoToggle) && !_params.todoBusy && mirtTodoCanToggle(view, _params.myUserId));
        check->setAccessibleName(u"待辦事項："_s + mirtMessageSnippet(view));
        // clicked comes after Qt has flipped the box. A click on an empty one arrives as true, the
        // box is cleared again, and true goes to the callback. Unlike toggled, clicked is not sent
        // for a setChecked() from code.
        connect(check, &QCheckBox::clicked, this, [this, check](bool ticked) {
            // The box shows what the server says; the new state comes back through setParams.
            const QSignalBlocker quiet(check);
            check->setChecked(!ticked);
            if (_params.onTodoToggle) mirtSpawn(_params.onTodoToggle(ticked), u"bubbleTodo"_s);
        });
        auto* hint = new MirtTodoToggleHint(view, _params.myUserId, check, header);
        hint->setFixedSize(44, 44);
        if (QLayout* l = hint->layout()) l->setAlignment(check, Qt::AlignCenter);
        row->addWidget(hint);
        auto* lead = new QLabel(mirtTodoStateLabel(view, _params.myUserId));
        lead->setObjectName(u"todoState"_s);
        lead->setFont(font);
        QPalette palette = lead->palette();
        palette.setColor(QPalette::WindowText, ink);
        lead->setPalette(palette);
        MirtTodoAssigneeLineParams line{view, font, ink, u"・負責："_s, lead, 1};
        auto* assignees = new MirtTodoAssigneeLine(std::move(line), header);
        row->addWidget(assignees, 1, Qt::AlignVCenter);
        column->addWidget(header);
    }

    if (look.poll) {
        auto* card = new MirtPollCard(pollParams(), mirtClockOrSystem(_clock), box);
        card->setFixedWidth(contentWidth);
        // Kept so that setParams() can hand new votes to this card instead of making another.
        _pollCard = card;
        column->addWidget(card);
        return;
    }

    // Static, so that a reference passed to the content stays valid after this function returns.
    static const MirtBubbleServices kNoServices;
    const MirtBubbleServices& services = _params.services ? *_params.services : kNoServices;
    MirtMessageContentInput input;
    input.message = _params.message;
    input.textColor = look.text;
    input.mine = _params.mine;
    input.myUserId = _params.myUserId;
    input.contentWidth = contentWidth;
    input.highlighted = _params.highlighted;
    input.quoteFromBlocked = _params.quoteFromBlocked;
    input.band = look.band;
    input.canRotate = _params.canRotate;
    input.canSend = _params.canSend;
    input.desktop = _params.desktop;
    input.mayViewBugReport = _params.mayViewBugReport;
    MirtMessageContentActions actions;
    actions.quoteTapped = [this](QString id) {
        if (_params.onQuoteTap) mirtSpawn(_params.onQuoteTap(std::move(id)), u"bubbleQuote"_s);
    };
    actions.openMenu = [this](QWidget* context, QPoint at) {
        if (!_params.onMenu || !_box) return;
        // The menu is placed against the bubble, wherever inside it the press was.
        const QPoint inBox = context && _box->isAncestorOf(context) ? context->mapTo(_box, at) : at;
        mirtSpawn(_params.onMenu(_box, inBox), u"bubbleMenu"_s);
    };
    column->addWidget(new MirtMessageContent(std::move(input), services, std::move(actions), mirtClockOrSystem(_clock), box));
}

// Serves both a new card and the update of a standing one. A handler is set just when the params
// have one; it then calls whatever the params hold at that moment, not the callback from when the
// card was made.
MirtPollCardParams MessageBubble::pollParams() {
    const MirtMessageView& view = _params.message.message;
    MirtPollCardParams poll;
    poll.messageId = view.id;
    // A message without a poll gives an empty one here, where value() would throw.
    poll.poll = view.poll.value_or(MirtPollView{});
    poll.myUserId = _params.myUserId;
    poll.mayManage = _params.mayManage;
    poll.directRoom = _params.directRoom;
    // Without an id the card is told that its poll is still pending.
    poll.pending = view.id.isEmpty();
    poll.now = [this] { return now(); };
    if (_params.onVote) poll.onVote = [this](QList<QString> ids) { return _params.onVote(std::move(ids)); };
    if (_params.onAddOption) poll.onAddOption = [this](QString label) { return _params.onAddOption(std::move(label)); };
    if (_params.onClosePoll) poll.onClose = [this] { return _params.onClosePoll(); };
    return poll;
}

// Stacks the send state, read label, edited mark and time from top to bottom. The time waits for
// the sent status, so it takes the place of the ring or icon once the message is through.
void MessageBubble::renderMeta() {
    const auto& theme = AppTheme::of(this);
    const MirtMessageView& view = _params.message.message;
    QLayout* layout = _meta->layout();
    clearLayout(layout);
    const Qt::Alignment side = (_params.mine ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom;
    const QColor ink = theme.colors.outline;
    // Used for object names alone; without a client id the name is the bare prefix, such as
    // "queued_".
    const QString cmid = view.clientMsgId.value_or(QString());
    const auto add = [&](QWidget* w) { static_cast<QVBoxLayout*>(layout)->addWidget(w, 0, side); };
    switch (_params.message.status) {
    case ChatSendStatus::queued: {
        auto* icon = new QLabel(_meta);
        icon->setObjectName(u"queued_"_s + cmid);
        icon->setPixmap(MirtIcons::pixmap(u"schedule"_s, 14, ink, devicePixelRatioF()));
        icon->setAccessibleName(u"等待傳送"_s);
        add(icon);
        break;
    }
    case ChatSendStatus::sending: {
        auto* ring = new SendingRing(ink, mirtClockOrSystem(_clock), _meta);
        ring->setObjectName(u"sending_"_s + cmid);
        add(ring);
        break;
    }
    case ChatSendStatus::failed: {
        auto* failed = new QToolButton(_meta);
        failed->setObjectName(u"failed_"_s + cmid);
        failed->setAutoRaise(true);
        failed->setIcon(MirtIcons::icon(u"error"_s, theme.colors.error));
        failed->setIconSize(QSize(18, 18));
        failed->setCursor(Qt::PointingHandCursor);
        // The tooltip gives the stored error, or the general wording when there is none or it is
        // empty.
        const QString why = _params.message.error.value_or(QString());
        mirtSetTooltip(failed, why.isEmpty() ? u"送出失敗"_s : why);
        failed->setAccessibleName(u"送出失敗"_s);
        connect(failed, &QToolButton::clicked, this, [this] {
            if (_params.onFailedTap) mirtSpawn(_params.onFailedTap(), u"bubbleFailed"_s);
        });
        add(failed);
        break;
    }
    case ChatSendStatus::sent: break;
    }
    const bool sent = _params.message.status == ChatSendStatus::sent;
    // A read label is shown for one's own message alone, and not before it is sent.
    if (_params.mine && sent && _params.readLabel) {
        auto* read = metaLabel(*_params.readLabel, ink, _meta);
        read->setObjectName(u"readLabel"_s);
        add(read);
    }
    if (view.editedAt && !view.isRecalled()) {
        auto* edited = metaLabel(u"已編輯"_s, ink, _meta);
        edited->setObjectName(u"editedLabel"_s);
        add(edited);
    }
    if (sent) {
        // A message with an activity time shows its date as well, worked out against now(); any
        // other shows the time of day.
        const QString label = mirtDisplayActivityTime(view) ? mirtBubbleDateTime(view.createdAt, now())
                                                            : mirtBubbleTime(view.createdAt);
        auto* time = metaLabel(label, ink, _meta);
        time->setObjectName(u"bubbleTime"_s);
        add(time);
    }
}

void MessageBubble::renderReactions() {
    clearLayout(_reactions->layout());
    const auto& visible = _keys->reactions.visible;
    // A hidden host takes no room in the column, so a message without reactions has no 3 px gap
    // for them.
    _reactions->setVisible(!visible.isEmpty());
    if (visible.isEmpty()) return;
    MirtReactionChipsParams chips;
    chips.reactions = visible;
    chips.myUserId = _params.myUserId;
    chips.mine = _params.mine;
    if (_params.onReact) chips.onToggle = [this](QString emoji) { return _params.onReact(std::move(emoji)); };
    // The sources are gathered at each call, so a name or room name that changed later is used
    // without new chips.
    chips.nameOf = [this](qint64 id) {
        const MirtMessageView& view = _params.message.message;
        MirtReactionNameSources sources{_params.nameOf, _params.myUserId, view.senderId, view.senderName,
                                        _params.directRoom, _params.roomName};
        return mirtReactionUserName(sources, id);
    };
    auto* view = new MirtReactionChips(std::move(chips), _reactions);
    view->setMaximumWidth(_maxWidth);
    _reactions->layout()->addWidget(view);
}

void MessageBubble::renderBuzz() {
    clearLayout(_buzz->layout());
    _buzz->setVisible(_keys->buzz.has_value());
    if (!_keys->buzz) return;
    // The badge gets now() as a function, not a fixed time, so it can ask again as time goes on.
    auto* badge = new MirtBuzzBadge(*_keys->buzz, _params.mine, [this] { return now(); }, _buzz);
    static_cast<QVBoxLayout*>(_buzz->layout())->addWidget(badge, 0, _params.mine ? Qt::AlignRight : Qt::AlignLeft);
}

void MessageBubble::animateHighlight(bool on) {
    QColor target = AppTheme::of(this).colors.primary;
    target.setAlphaF(on ? 0.12 : 0.0);
    // Stopping leaves _highlight as it was, so a fade cut short goes on from the colour it had
    // reached.
    _highlightAnimation->stop();
    QColor from = _highlight.isValid() ? _highlight : QColor(Qt::transparent);
    // Qt::transparent is black with alpha 0 and would darken the first steps. Starting from the
    // target's own colour with alpha 0 changes just the opacity.
    if (from.alpha() == 0) from = QColor(target.red(), target.green(), target.blue(), 0);
    _highlightAnimation->setStartValue(from);
    _highlightAnimation->setEndValue(target);
    _highlightAnimation->start();
}

// A bubble without a parent is its own window(), whose width says nothing about the conversation.
// Until it is shown, 1000 is used instead, which gives the upper limit of 520 with or without a
// poll.
int MessageBubble::windowWidth() const {
    if (const QWidget* w = window(); w && w != this) return w->width();
    return isVisible() ? width() : 1000;
}

void MessageBubble::followWindowWidth() {
    // Called on every resize: only the window's width and the theme can change here.
    const int maxWidth = mirtBubbleMaxWidth(windowWidth(), _params.message.message.isPoll());
    // Keeps a drag of the window cheap: from 743 px up, a message without a poll stays at 520 and
    // nothing is rebuilt. It also ends the circle in which render() causes a resize that leads
    // back here.
    if (maxWidth == _keys->frame.maxWidth && AppTheme::of(this).brightness == _keys->frame.brightness) return;
    *_keys = keysOf(_params);
    // Takes the width from the keys, so they have to be refreshed before this call.
    render();
}

void MessageBubble::paintEvent(QPaintEvent*) {
    if (_highlight.alpha() == 0) return;
    QPainter p(this);
    // Covers the whole row, not just the bubble; the child widgets are painted over it.
    p.fillRect(rect(), _highlight);
}

void MessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    followWindowWidth();
}

void MessageBubble::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The width limit may still rest on the 1000 px used before the row was shown.
    followWindowWidth();
}

void MessageBubble::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new parent can mean another window, and a new palette another brightness, which are the
    // two things followWindowWidth() checks.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) followWindowWidth();
}
