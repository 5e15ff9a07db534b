#pragma once

#include "features/chat/models/mirt_buzz.h"
#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"

#include <memory>
#include <optional>

class MirtChatTodos;

// The chat repository's applier: the one place server data reaches the database and the room
// caches — messages (recall wins, keep-newer merges, unread and mention counts, hidden rooms
// woken, unknown rooms fetched), updates, read marks, nudges, rooms and room details. Its
// writes run inside the serial executor (the callers put them there); its requests carry the
// shared cancel token.
class MirtChatApplier : public std::enable_shared_from_this<MirtChatApplier> {
public:
    MirtChatApplier(std::shared_ptr<MirtChatShared> shared, std::shared_ptr<MirtChatTodos> todos);

    struct Merged {
        QSet<QString> existing;
        QList<MirtMessageView> list;
    };
    // Incoming copies merged with the stored ones (serial).
    QCoro::Task<Merged> mergeIncoming(QList<MirtMessageView> incoming);
    // Messages and the room rows they change, in one transaction (serial).
    QCoro::Task<void> applyMessages(QList<MirtMessageView> messages);
    QCoro::Task<void> applyUpdate(MirtMessageView update);                            // serial
    QCoro::Task<void> applyRead(qint64 roomId, qint64 userId, QString lastReadId);   // serial
    QCoro::Task<void> applyBuzz(MirtBuzzView buzz, std::optional<MirtMessageView> message);  // serial
    void setPins(qint64 roomId, QList<MirtMessageView> pins);

    // Rooms (serial): the server's list over the stored one, one server room, a room left.
    QCoro::Task<void> replaceRooms(QList<MirtRoomView> server, QSet<qint64> storedIds);
    QCoro::Task<bool> applyServerRoom(MirtRoomView server, bool allowAdd);
    void forgetRoom(qint64 roomId);

    // Room details; see MirtChatRepository::roomDetail.
    QCoro::Task<MirtRoomDetailRes> roomDetail(qint64 roomId, bool addRoom, bool force);
    QCoro::Task<void> fetchRoomDetail(qint64 roomId, bool addRoom, bool force);
    // Fetches the room's detail without waiting, adding the room when it is not listed.
    void fetchRoom(qint64 roomId);
    bool isDetailStale(qint64 roomId) const;
    void outdateRoomDetail(qint64 roomId) { _detailFetches.remove(roomId); }
    // The room changed: its detail counts as stale.
    void forgetDetail(qint64 roomId) { _detailLoaded.remove(roomId); }
    // What a member may see can have changed: the next detail call asks again.
    void dropDetailRequests() { _detailFetches.clear(); }
    // A reconnect: every room's detail counts as stale.
    void onReconnected() { ++_detailGeneration; }

private:
    QCoro::Task<void> storeMessages(MirtDatabase tx, Merged merged);
    // The room row after one message: last message, read mark, unread and mention counts.
    void foldMessage(MirtRoomView& room, const MirtMessageView& message, bool isNew) const;
    static MirtRoomView mergeRoom(const std::optional<MirtRoomView>& stored, MirtRoomView server);
    void markHidden(qint64 roomId, const QString& name);
    QCoro::Task<MirtRoomDetailRes> fetchDetail(qint64 roomId, int generation, bool addRoom);
    QCoro::Task<void> afterDetail(qint64 roomId, SharedTask<MirtRoomDetailRes> fetch);
    QCoro::Task<void> applyRoomDetail(qint64 roomId, MirtRoomDetailRes detail, int generation,
                                      int number, int forgotten, bool addRoom);  // serial

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatTodos> _todos;
    QSet<qint64> _hiddenRooms;

    // room-detail bookkeeping
    int _detailGeneration = 0;
    QHash<qint64, int> _detailLoaded;  // room -> generation its detail was loaded under
    QHash<qint64, int> _forgotten;     // room -> times forgotten, so a late detail is not stored
    struct DetailFetch {
        SharedTask<MirtRoomDetailRes> task;
        int generation = 0;
    };
    QHash<qint64, DetailFetch> _detailFetches;  // the shared request of each room
    QHash<qint64, int> _detailFetchNumber;      // only a room's newest request applies
    // Message updates applied while a room's detail request runs, replayed over its answer.
    QHash<qint64, QList<MirtMessageView>> _detailBuffers;
};
