#include "routing/chat_room_page.h"

#include "core/widgets/wide_layout.h"
#include "features/chat/views/conversation_pane.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ChatRoomPage::ChatRoomPage(qint64 roomId, std::optional<QString> msg, std::optional<QString> t,
                           std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      _roomId(roomId),
      _msg(std::move(msg)),
      _t(std::move(t)),
      _onBack(std::move(onBack)) {
    setObjectName(u"ChatRoomPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    render();
}

void ChatRoomPage::setJump(std::optional<QString> msg, std::optional<QString> t) {
    _msg = msg;
    _t = t;
    _pane->setJump(std::move(msg), std::move(t));
}

void ChatRoomPage::resizeEvent(QResizeEvent*) { render(); }
void ChatRoomPage::showEvent(QShowEvent*) { render(); }

void ChatRoomPage::render() {
    const bool standalone = !mirtIsWideWindow(this);
    if (_pane && _pane->standalone() == standalone) return;
    delete _pane;
    _pane = new ConversationPane(_roomId, standalone, _msg, _t, this);
    layout()->addWidget(_pane);
    // Queued: going back removes this page, which must not happen inside the button's click.
    connect(
        _pane, &ConversationPane::backRequested, this,
        [this] {
            if (_onBack) _onBack();
        },
        Qt::QueuedConnection);
}
