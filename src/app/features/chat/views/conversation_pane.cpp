/*
 * Shows the room id and the jump target as one line of detail text on a placeholder page, and
 * reports clicks on its back button through backRequested. The constructor and setJump both end in
 * showDetail, which rebuilds that text from the fields.
 */
#include "features/chat/views/conversation_pane.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

ConversationPane::ConversationPane(qint64 roomId, bool standalone, std::optional<QString> msg,
                                   std::optional<QString> t, QWidget* parent)
    : MirtPlaceholderPage(u"ConversationPane"_s, parent),
      _roomId(roomId),
      _standalone(standalone),
      _msg(std::move(msg)),
      _t(std::move(t)) {
    if (_standalone) {
        auto* back = new QPushButton(u"←"_s, this);
        back->setObjectName(u"conversationBackButton"_s);
        layout()->addWidget(back);
        connect(back, &QPushButton::clicked, this, &ConversationPane::backRequested);
    }
    showDetail();
}

void ConversationPane::setJump(std::optional<QString> msg, std::optional<QString> t) {
    // An unchanged pair returns early, so the detail text isn't rebuilt.
    if (msg == _msg && t == _t) return;
    _msg = std::move(msg);
    _t = std::move(t);
    showDetail();
}

void ConversationPane::showDetail() {
    setDetail(u"roomId="_s + QString::number(_roomId) + u" msg="_s + _msg.value_or(u"-"_s) +
              u" t="_s + _t.value_or(u"-"_s));
}
