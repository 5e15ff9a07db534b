/*
 * Hosts one room's conversation and turns its requests into navigation through the callbacks it
 * was given. render creates the pane once and afterwards only switches its standalone mode, as the
 * window is resized or shown. A new message to jump to arrives through setJump and reaches the
 * existing pane, so the page is not rebuilt.
 */
#include "routing/chat_room_page.h"

#include "core/widgets/wide_layout.h"
#include "features/chats/conversation/conversation_pane.h"
#include "routing/routes.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ChatRoomPage::ChatRoomPage(ProviderContainer& container, qint64 roomId, std::optional<QString> msg,
                           std::optional<QString> t, std::function<void()> onBack,
                           std::function<void(QString)> onPush, std::function<void(QString)> onGo,
                           QWidget* parent)
    : QWidget(parent),
      _container(container.handle()),
      _roomId(roomId),
      _msg(std::move(msg)),
      _t(std::move(t)),
      _onBack(std::move(onBack)),
      _onPush(std::move(onPush)),
      _onGo(std::move(onGo)) {
    setObjectName(u"ChatRoomPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The width seen here may not be final, since the page may not sit in its window yet; the show
    // and resize events run render again.
    render();
}

void ChatRoomPage::setJump(std::optional<QString> msg, std::optional<QString> t) {
    // Copied here and moved only in the call to the pane, so the page keeps its own record of the
    // latest jump.
    _msg = msg;
    _t = t;
    _pane->setJump(std::move(msg), std::move(t));
}

void ChatRoomPage::resizeEvent(QResizeEvent*) { render(); }
void ChatRoomPage::showEvent(QShowEvent*) { render(); }

void ChatRoomPage::render() {
    const bool standalone = !mirtIsWideWindow(this);
    auto* container = _container.get();
    if (_pane) {
        // The same conversation either way: rebuilding it would lose what the user has open.
        _pane->setStandalone(standalone);
        return;
    }
    if (!container) return;
    _pane = new ConversationPane(*container, _roomId, standalone, _msg, _t, this);
    layout()->addWidget(_pane);
    // Queued: going back removes this page, which must not happen inside the button's click.
    connect(
        _pane, &ConversationPane::backRequested, this,
        [this] {
            if (_onBack) _onBack();
        },
        Qt::QueuedConnection);
    // Captures this, which is fine because the connections below use the page as their context
    // object: once it is destroyed, queued calls are dropped.
    const auto push = [this](QString location) {
        if (_onPush) _onPush(std::move(location));
    };
    connect(_pane, &ConversationPane::roomInfoRequested, this,
            [this, push] { push(Routes::roomInfo(_roomId)); }, Qt::QueuedConnection);
    connect(_pane, &ConversationPane::searchRequested, this,
            [this, push] { push(Routes::searchIn(_roomId)); }, Qt::QueuedConnection);
    // Queued: the new room replaces this page, which must not go inside the pane's own flow.
    connect(
        _pane, &ConversationPane::roomRequested, this,
        [this, push](qint64 roomId, bool pushed) {
            if (pushed) push(Routes::chatRoom(roomId));
            else if (_onGo) _onGo(Routes::chatRoom(roomId));
        },
        Qt::QueuedConnection);
}
