// The bubble controls the conversation hands out for one message, from the pane's latest render.
#include "features/chat/models/chat_message.h"
#include "features/chats/conversation/conversation_actions.h"
#include "features/chats/conversation/conversation_view.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace conversation_actions_test {

// A staff user looks at a message of a current member: only a room of the companion service,
// whether by its type or by a bridge of that kind, keeps the sender sheet shut.
TEST(ConversationActionsAvatar, StaffOpenTheSenderSheetInAGroupButNotInACompanionRoom) {
    constexpr qint64 kMe = 1;
    constexpr qint64 kSender = 2;
    struct Case {
        const char* name;
        MirtRoomType type;
        std::optional<MirtRoomBridge> bridge;
        bool tappable;
    };
    const Case cases[] = {
        {"plain group", MirtRoomType::group, std::nullopt, true},
        {"companion room", MirtRoomType::quillow, std::nullopt, false},
        {"bridged group", MirtRoomType::group, MirtRoomBridge{}, false},
    };
    ProviderContainer container;
    QWidget host;
    for (const auto& c : cases) {
        ConversationView view;
        MirtRoomView room;
        room.id = 10;
        room.type = c.type;
        room.bridge = c.bridge;
        view.room = room;
        view.isGroup = true;
        view.myId = kMe;
        view.isStaff = true;
        view.memberIds = {kMe, kSender};
        ConversationActions actions(&host, container, view, room.id, false, nullptr, nullptr, {});

        MirtMessageView message;
        message.id = u"5"_s;
        message.roomId = room.id;
        message.senderId = kSender;
        message.senderName = u"Ben"_s;
        message.text = u"午安"_s;
        MirtBubbleParams params;
        actions.fillBubbleActions(params, ChatMessage::fromServer(message));
        EXPECT_EQ(bool(params.onAvatarTap), c.tappable) << c.name;
    }
    container.dispose();
}

}  // namespace conversation_actions_test
