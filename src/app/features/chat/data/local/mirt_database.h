#pragma once

#include "features/chat/data/local/mirt_db_worker.h"
#include "features/chat/data/local/mirt_pending_row.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

// The signed-in user's local database: the stored rooms, each room's window of messages, the
// outbox and the sync bookmarks, in "velkin_u<id>.sqlite" in the application-support folder.
// A handle: copies share one worker and one connection. Every operation runs one statement or
// one transaction on the worker and completes on the UI loop; inside a caller's transaction
// (the handle given to the body of transaction()) the transactions below nest in it.
class MirtDatabase {
public:
    static constexpr int schemaVersion = 9;

    // Starts the worker without waiting; the file is opened, created or upgraded when the
    // first statement runs, after any closing of the same user's database has finished.
    // dir: the application-support directory when empty.
    static MirtDatabase forUser(qint64 userId, QString dir = {});

    qint64 userId() const { return _userId; }
    const QString& path() const { return _worker->path(); }

    // Closes the connection after the statements handed in before. Every call gives the same
    // completion; the database closes once.
    QCoro::Task<void> close() const;

    // Process-wide closing record and file deletion (see MirtDatabaseFiles).
    static void trackClosing(qint64 userId, QCoro::Task<void> closing);
    static QCoro::Task<void> waitAllClosing();
    static QCoro::Task<void> deleteFilesFor(qint64 userId, QString dir = {});

    // Runs body in a transaction; body must use the handle it is given for everything it
    // awaits on this database meanwhile. Nested calls on that handle are savepoints of it.
    template <class T>
    QCoro::Task<T> transaction(std::function<QCoro::Task<T>(MirtDatabase tx)> body) const;

    // The worker and this handle's lane, for statements of the repository's own.
    const std::shared_ptr<MirtDbWorker>& worker() const { return _worker; }
    MirtDbLane lane() const { return _lane; }

    // ---- rooms ----
    QCoro::Task<std::optional<MirtRoomView>> roomById(qint64 roomId) const;
    QCoro::Task<void> upsertRoom(MirtRoomView room) const;
    // Stores the room list; deletes the stored rooms that are missing from it, named in
    // `deletable` and without outbox rows, with all their data. One transaction.
    QCoro::Task<void> replaceRooms(QList<MirtRoomView> rooms, QSet<qint64> deletable) const;
    // Hidden rooms included, in the room list order.
    QCoro::Task<QList<MirtRoomView>> allRooms() const;
    QCoro::Task<QSet<qint64>> roomIds() const;
    // The room with its messages, outbox rows and per-room bookmarks. One transaction.
    QCoro::Task<void> deleteRoom(qint64 roomId) const;
    // The room list without hidden rooms.
    Stream<QList<MirtRoomView>> watchRooms() const;
    Stream<std::optional<MirtRoomView>> watchRoom(qint64 roomId) const;

    // ---- messages ----
    // Stores the messages that have a server id (a later one replaces an earlier one with the
    // same id) and, in the same commit, deletes the outbox rows of the user's own among them.
    QCoro::Task<void> upsertMessages(QList<MirtMessageView> messages, qint64 myUserId) const;
    // Replaces the stored JSON of a stored message; true when one was stored.
    QCoro::Task<bool> updateMessageIfExists(MirtMessageView message) const;
    QCoro::Task<std::optional<MirtMessageView>> messageById(QString id) const;
    // The stored messages among ids, by id.
    QCoro::Task<QHash<QString, MirtMessageView>> messagesByIds(QStringList ids) const;
    QCoro::Task<std::optional<QString>> oldestMessageId(qint64 roomId) const;
    QCoro::Task<std::optional<QString>> newestMessageId(qint64 roomId) const;
    // The room's messages below the bound, oldest first; rows that do not decode are skipped
    // and handed to onError.
    using DecodeErrorHandler = std::function<void(std::exception_ptr error, QString stackTrace)>;
    QCoro::Task<QList<MirtMessageView>> messagesOlderThan(qint64 roomId, QString boundId,
                                                          DecodeErrorHandler onError) const;
    QCoro::Task<void> clearRoomMessagesOlderThan(qint64 roomId, QString boundId) const;
    // The room's newest 1000 messages, oldest first.
    QCoro::Task<QList<MirtMessageView>> latestMessages(qint64 roomId) const;
    QCoro::Task<QHash<qint64, QString>> newestMessageIdsByRoom() const;
    // The room's messages from the floor (included) up, oldest first; all without a floor.
    Stream<QList<MirtMessageView>> watchMessagesFrom(qint64 roomId,
                                                     std::optional<QString> floorId) const;
    // The n-th stored message below the bound (the oldest when fewer are stored).
    QCoro::Task<std::optional<QString>> olderFloorId(qint64 roomId, QString boundId, int n) const;
    // The room's 50th newest stored message; none when fewer are stored.
    QCoro::Task<std::optional<QString>> latestFloorId(qint64 roomId) const;

    // ---- outbox ----
    QCoro::Task<void> putPending(PendingSendsCompanion row) const;
    QCoro::Task<int> updatePending(QString clientMsgId, PendingSendsCompanion changes) const;
    QCoro::Task<int> deletePending(QString clientMsgId) const;
    QCoro::Task<std::optional<PendingRow>> pendingById(QString clientMsgId) const;
    // Oldest first.
    QCoro::Task<QList<PendingRow>> allPending() const;
    // The oldest queued row of all rooms.
    QCoro::Task<std::optional<PendingRow>> nextQueued() const;
    Stream<QList<PendingRow>> watchPending(qint64 roomId) const;
    QCoro::Task<int> resetSendingToQueued() const;

    // ---- sync bookmarks ----
    QCoro::Task<std::optional<QString>> getSync(QString key) const;
    QCoro::Task<void> setSync(QString key, QString value) const;
    QCoro::Task<int> deleteSync(QString key) const;
    QCoro::Task<std::optional<QString>> maxSeenId() const;
    // Raises the high-water mark to id when id is later; never lowers it, ignores an invalid
    // id. Gives the mark after the call. One transaction.
    QCoro::Task<std::optional<QString>> advanceMaxSeenId(QString id) const;

private:
    MirtDatabase(std::shared_ptr<MirtDbWorker> worker, qint64 userId)
        : _worker(std::move(worker)), _userId(userId) {}

    template <class T>
    QCoro::Task<T> run(std::function<T(MirtDbConnection&)> job) const {
        return _worker->run<T>(_lane, std::move(job));
    }

    std::shared_ptr<MirtDbWorker> _worker;
    MirtDbLane _lane;
    qint64 _userId = 0;
};

template <class T>
QCoro::Task<T> MirtDatabase::transaction(std::function<QCoro::Task<T>(MirtDatabase tx)> body) const {
    std::function<QCoro::Task<T>(MirtDbLane)> inLane = [db = *this,
                                                          body = std::move(body)](MirtDbLane lane) {
        MirtDatabase tx = db;
        tx._lane = lane;
        return body(tx);
    };
    return _worker->transaction<T>(_lane, std::move(inLane));
}
