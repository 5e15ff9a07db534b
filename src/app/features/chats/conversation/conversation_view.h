#pragma once

#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chats/conversation/timeline/conversation_rows.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtChatRepository;

// What one render of the conversation pane derived from its providers. The pane owns it and
// replaces it in place on each render; its collaborators keep a const reference and read the
// latest one when a row is drawn or a control is used.
struct ConversationView {
    std::optional<MirtRoomView> room;
    std::optional<MirtRoomDetailRes> detail;
    bool detailFailed = false;
    bool roomLoading = true;
    bool isDirect = false;
    bool isGroup = false;
    bool locked = false;
    bool canCall = false;
    // A call may be started in the room now (calls allowed, none live there, not the user's own).
    bool canStartCall = false;
    bool callConnecting = false;  // some call is connecting
    // The direct room's avatar tap offers calls: canStartCall in a direct room, not connecting.
    bool canStartCallNow = false;
    bool readOnly = false;
    bool archived = false;
    bool peerBlocked = false;
    RoomTimelineState timeline;
    MirtReadMarks reads;
    MirtBlockedIds blocked;
    MirtUserStatuses presence;
    std::optional<qint64> myId;
    bool isStaff = false;
    QHash<qint64, std::optional<QString>> avatarById;
    QHash<qint64, QString> nameById;
    QSet<qint64> memberIds;  // the room's current members, from the detail
    QList<MirtMessageView> pins;
    QList<MirtConversationRow> rows;
    QString subtitle;
    bool typing = false;
    std::function<std::optional<MirtStickerRef>(const QString&)> stickerLookup;
    std::weak_ptr<MirtChatRepository> repository;
    // What the bubbles load and open through: the container's services with the page's fold
    // choices and the room's media.
    std::shared_ptr<const MirtBubbleServices> services;
};
