#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_room.h"

#include <memory>
#include <optional>
#include <vector>

// The chat repository's watches: the conversation (stored window and outbox rows as one list,
// with the reaction overlay laid over it), the room caches' snapshot streams and the stored
// rooms passed through from the database. Every watch ends at dispose().
class MirtChatWatches : public std::enable_shared_from_this<MirtChatWatches> {
public:
    explicit MirtChatWatches(std::shared_ptr<MirtChatShared> shared);

    // See MirtChatRepository for each.
    Stream<QList<ChatMessage>> watchMessages(qint64 roomId, std::optional<QString> floorId);
    ChatMessage pendingToChat(const PendingRow& row) const;
    QList<MirtMessageView> pinsOf(qint64 roomId) const { return _s->pins.value(roomId); }
    MirtReadMarks cachedReads(qint64 roomId) const { return _s->reads.value(roomId); }
    Stream<QList<MirtMessageView>> watchPins(qint64 roomId);
    Stream<MirtReadMarks> watchReads(qint64 roomId);
    Stream<QList<MirtRoomView>> watchRooms();
    Stream<std::optional<MirtRoomView>> watchRoom(qint64 roomId);
    Stream<MirtConnState> watchConnState();

    void putReactionWish(qint64 roomId, const QString& messageId, const QString& emoji, bool on);
    void dropReactionWish(qint64 roomId, const QString& messageId, const QString& emoji,
                          bool announce = true);
    MirtMessageView withReactionOverlay(MirtMessageView message) const;

    // Ends the conversation watches, the overlay's notices and the stored-room watches.
    void dispose();

private:
    std::shared_ptr<MirtChatShared> _s;
    MirtDatabase _db;
    MirtUserView _me;

    // message id -> (emoji, on) wishes in the order made; changes announce the room
    QHash<QString, QList<std::pair<QString, bool>>> _reactOverlay;
    StreamController<qint64> _overlayChanged;
    // watched conversations, ended at disposal
    struct MessagesWatch;
    std::vector<std::weak_ptr<MessagesWatch>> _watches;
    void endWatches();

    // stored rooms: the pass-through watches, ended at disposal
    struct StoredWatch;
    template <class T>
    struct StoredPassThrough;
    std::vector<std::weak_ptr<StoredWatch>> _storedWatches;
    // source while listened, ended at disposal; each listener starts from first() when given,
    // else from the latest value seen.
    template <class T>
    Stream<T> untilDisposed(Stream<T> source, std::function<T()> first = {});
    void endStoredWatches();
};
