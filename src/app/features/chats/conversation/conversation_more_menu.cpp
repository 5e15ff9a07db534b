/*
 * Draws a round button that opens a popup of conversation actions. A click spawns open(), which
 * builds the entries from the stored call state, waits for a pick, then both emits it through
 * chosen and returns it. The menu pointer held meanwhile keeps a second menu from opening and lets
 * the destructor end the wait.
 */
#include "features/chats/conversation/conversation_more_menu.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "foundation/async/spawn.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

// While a call is connecting, the call entries stay listed but disabled; without offerCalls they
// are left out. Each entry carries its action as an int, which open() casts back, so the values
// must stay ConversationMoreAction ones.
std::vector<MirtMenuEntry> mirtConversationMoreEntries(bool offerCalls, bool connecting) {
    std::vector<MirtMenuEntry> entries;
    if (offerCalls) {
        entries.push_back(MirtMenuEntry::item(u"moreMenuVoiceCall"_s, u"語音通話"_s,
                                              static_cast<int>(ConversationMoreAction::voice), u"call"_s,
                                              !connecting));
        entries.push_back(MirtMenuEntry::item(u"moreMenuVideoCall"_s, u"視訊通話"_s,
                                              static_cast<int>(ConversationMoreAction::video), u"videocam"_s,
                                              !connecting));
    }
    entries.push_back(MirtMenuEntry::item(u"moreMenuSearch"_s, u"在聊天室內搜尋"_s,
                                          static_cast<int>(ConversationMoreAction::search), u"search"_s));
    return entries;
}

ConversationMoreMenu::ConversationMoreMenu(qint64 roomId, bool canCall, QWidget* parent)
    : QAbstractButton(parent), _roomId(roomId), _canCall(canCall) {
    setObjectName(u"conversationMoreMenu"_s);
    setAccessibleName(u"更多"_s);
    mirtSetTooltip(this, u"更多"_s);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    // Focus by Tab alone, so a mouse click doesn't leave the focus wash behind.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { mirtSpawn(open(), u"conversation more menu"_s); });
}

ConversationMoreMenu::~ConversationMoreMenu() {
    // The open menu answers nothing while this button is still whole, rather than from the
    // base destructor's deletion of children, when open() could no longer tell it has gone.
    delete _menu.data();
}

// Takes effect at the next open(); a menu already showing keeps the entries it was built with.
void ConversationMoreMenu::setCallState(bool canStartCall, bool connecting) {
    _canStartCall = canStartCall;
    _connecting = connecting;
}

QCoro::Task<std::optional<ConversationMoreAction>> ConversationMoreMenu::open() {
    if (_menu) co_return std::nullopt;
    const QPointer<ConversationMoreMenu> self(this);
    // Built now, so that a call that began connecting meanwhile disables the call entries.
    auto* menu = new MirtPopupMenu(this, mirtConversationMoreEntries(offersCalls(), _connecting),
                                   u"conversationMoreMenuList"_s);
    // Set before the wait, so that another call to open() meanwhile returns at once.
    _menu = menu;
    setDown(true);
    // Under the button, its right edge on the button's; the frame carries 8 px of shadow a side.
    menu->adjustSize();
    const QPoint anchor = mapToGlobal(QPoint(width(), height() + 4));
    // Less the shadow, a 216 px menu shows 200 px, so it is placed 200 px left of the anchor.
    auto picking = menu->popupAt(anchor - QPoint(menu->width() - 16, 0));
    const auto picked = co_await std::move(picking);
    // The button may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return std::nullopt;
    _menu = nullptr;  // a closed menu may linger until its deferred deletion
    setDown(false);
    if (!picked) co_return std::nullopt;
    const auto action = static_cast<ConversationMoreAction>(picked->toInt());
    // Nothing after this touches the button, so a slot may delete it.
    Q_EMIT chosen(action);
    co_return action;
}

void ConversationMoreMenu::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // open() holds the button down, so the stronger wash lasts as long as the menu.
    if (_hovered || isDown() || hasFocus()) {
        QColor wash = c.onSurface;
        wash.setAlphaF(isDown() ? 0.12f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(rect().adjusted(0, 0, -1, -1));
    }
    QColor ink = c.onSurfaceVariant;
    if (!isEnabled()) ink.setAlphaF(0.38f);
    const QPixmap dots = MirtIcons::pixmap(u"more_vert"_s, 24, ink, devicePixelRatioF());
    // Logical size, not pixels: at a ratio of 2, a 48 px pixmap still measures 24 and sits 8 in
    // from each edge.
    const QSizeF size = dots.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), dots);
}

void ConversationMoreMenu::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void ConversationMoreMenu::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}
