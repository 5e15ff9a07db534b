#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/protocol/mirt_chat_results.h"

#include <memory>
#include <optional>

class MirtChatApplier;
class MirtChatTodos;

// The chat repository's sync and catch-up: applies the socket's frames in arrival order (live
// messages that follow one another as one batch), keeps the "maxSeenId" catch-up mark, refreshes
// the stored room list against the server's (one refresh at a time), resyncs, and stores a
// room's newest page with the gap rule. Owns the socket and room-archived listeners.
class MirtChatSync : public std::enable_shared_from_this<MirtChatSync> {
public:
    MirtChatSync(std::shared_ptr<MirtChatShared> shared, std::shared_ptr<MirtChatApplier> applier,
                 std::shared_ptr<MirtChatTodos> todos);
    ~MirtChatSync();
    MirtChatSync(const MirtChatSync&) = delete;
    MirtChatSync& operator=(const MirtChatSync&) = delete;

    void listenRoomArchived();
    // Socket events are queued on the serial executor from now on.
    void listenSocket();
    void stopRoomArchived();
    void stopSocket();

    // See MirtChatRepository for each.
    QCoro::Task<std::optional<QString>> sinceForHello();
    QCoro::Task<QList<MirtRoomView>> refreshRooms();
    QCoro::Task<bool> syncRoomLatest(qint64 roomId);

private:
    void enqueueEvent(const MirtSocketEvent& event);
    QCoro::Task<void> handle(MirtSocketEvent event);
    // Live messages of one connection that arrived one after another while earlier events waited.
    struct LiveBatch {
        int generation = 0;
        QList<MirtServerMessage> frames;
    };
    QCoro::Task<void> handleLive(std::shared_ptr<LiveBatch> batch);
    void onReady(int generation, const MirtWsReady& ready);
    void markCaughtUp(int generation);
    void onReconnected();
    void onRoomArchivedError(std::optional<qint64> roomId);
    QCoro::Task<void> seedSince();
    QCoro::Task<void> seedWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                QHash<qint64, QString> newest);  // serial

    QCoro::Task<void> refreshRoomsTask();
    QCoro::Task<QList<MirtRoomView>> refreshRoomsLoop();
    QCoro::Task<bool> writeRoomList(QList<MirtRoomView> rooms, QSet<qint64> storedIds, int epoch);  // serial
    QCoro::Task<void> afterRefresh(SharedTask<QList<MirtRoomView>> refresh);
    QCoro::Task<void> resync(int generation);
    QCoro::Task<void> resyncFetch(int generation, int epoch);
    QCoro::Task<void> resyncWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                  QHash<qint64, QString> newest, int generation, int epoch);  // serial
    QCoro::Task<void> markSkippedRooms(QList<MirtRoomView> server, QHash<qint64, QString> newest);
    QCoro::Task<void> markStaleAfter(qint64 roomId, QString messageId);
    static std::optional<QString> maxLastMessageId(const QList<MirtRoomView>& rooms);
    QCoro::Task<void> applyLatestPage(qint64 roomId, MirtMessagesRes page, int staleCount);  // serial
    struct DecodeFailures;
    QCoro::Task<void> writeLatestPage(MirtDatabase tx, qint64 roomId, MirtMessagesRes page,
                                      QList<MirtMessageView> merged, bool hadStored, bool gap,
                                      std::optional<QString> staleMark, int staleCount,
                                      std::shared_ptr<DecodeFailures> failures);

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatApplier> _applier;
    std::shared_ptr<MirtChatTodos> _todos;

    // catch-up bookkeeping, by connection generation
    std::optional<int> _readyGeneration;
    std::optional<int> _caughtUpGeneration;
    std::optional<QString> _pendingMax;
    std::shared_ptr<LiveBatch> _liveBatch;  // the queued batch that later live messages join
    std::optional<QString> _helloSince;
    bool _hadReady = false;

    // room list
    QHash<qint64, int> _staleCounters;
    std::optional<SharedTask<QList<MirtRoomView>>> _refresh;
    bool _refreshAgain = false;

    std::function<void()> _removeArchivedListener;
    Subscription _eventsSub;
};
