#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_message.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>

// The signed-in user's chat data service. Only what other areas use of it so far is declared;
// the chat data subsystem implements it.
class MirtChatRepository {
public:
    virtual ~MirtChatRepository() = default;

    // Messages changed by server updates (edits, recalls, reactions, rotations).
    virtual Stream<MirtMessageView> messageUpdates() const = 0;
    // Sets the rotation of an image file of a message and stores the returned message.
    virtual QCoro::Task<void> rotateImage(QString messageId, QString fileId, int degrees) = 0;
    // Queues a message with the attachments in the room's outbox; completes once it is queued.
    virtual QCoro::Task<void> send(qint64 roomId, QList<ChatLocalAttachment> attachments) = 0;
    // The local wall clock corrected by the server's time, in milliseconds since the epoch.
    virtual qint64 serverNow() const = 0;
};
