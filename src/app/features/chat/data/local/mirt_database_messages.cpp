// The message and outbox operations of MirtDatabase.
#include "features/chat/data/local/mirt_database.h"

#include "features/chat/data/local/mirt_db_rows.h"
#include "features/chat/models/mirt_id.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using namespace mirt::db;

namespace {

// Decodes the first column of each row, so the query must select the JSON first; the list keeps
// the query's order. Decoding errors are not caught here: messagesOlderThan, which skips such
// rows, has a loop of its own.
QList<MirtMessageView> readMessages(MirtDbConnection& c, QSqlQuery& q) {
    QList<MirtMessageView> messages;
    while (q.next()) messages.append(decodeMessage(q.value(0).toString()));
    c.done(q);
    return messages;
}

// Reads one row at most and gives none for an empty result, so the query itself must put the
// wanted id first.
std::optional<QString> readFirstId(MirtDbConnection& c, QSqlQuery& q) {
    std::optional<QString> id;
    if (q.next()) id = q.value(0).toString();
    c.done(q);
    return id;
}

// The first row in seq order from the chosen end: with seq 3, 8 and 12 stored, newest gives the id
// of 12 and otherwise that of 3. A room without messages gives none.
std::optional<QString> edgeId(MirtDbConnection& c, qint64 roomId, bool newest) {
    const QString sql = newest
        ? u"SELECT id FROM messages WHERE room_id = ? ORDER BY seq DESC LIMIT 1"_s
        : u"SELECT id FROM messages WHERE room_id = ? ORDER BY seq ASC LIMIT 1"_s;
    return readFirstId(c, c.select(sql, {roomId}));
}

// Expects a query over kPendingColumns, the column list the callers here select and readPending
// takes apart.
QList<PendingRow> readPendingRows(MirtDbConnection& c, QSqlQuery& q) {
    QList<PendingRow> rows;
    while (q.next()) rows.append(readPending(q));
    c.done(q);
    return rows;
}

// The room of a stored outbox row.
std::optional<qint64> pendingRoomOf(MirtDbConnection& c, const QString& clientMsgId) {
    auto& q = c.select(u"SELECT room_id FROM pending_sends WHERE client_msg_id = ?"_s,
                       {text(clientMsgId)});
    std::optional<qint64> room;
    if (q.next()) room = q.value(0).toLongLong();
    c.done(q);
    return room;
}

// An outbox write by client message id, marked in the row's room before and after it.
int writePending(MirtDbConnection& c, const QString& clientMsgId, std::optional<qint64> newRoom,
                 const QString& sql, const QVariantList& values) {
    // Read before the write, because a deleted or moved row no longer tells which room it was in.
    // Moving a row from room 7 to room 9 marks both, so the watchers of 7 see it leave and those
    // of 9 see it arrive.
    const auto before = pendingRoomOf(c, clientMsgId);
    const int rows = c.writeUnmarked(sql, values);
    // Nothing changed, for example when no row has this client message id, so no watcher is woken.
    if (rows == 0) return rows;
    if (before) c.touch(MirtDbTable::pendingSends, *before);
    if (newRoom) c.touch(MirtDbTable::pendingSends, *newRoom);
    // Rows changed but no room is known from either side, so the table is marked as a whole
    // instead of leaving the change unannounced.
    if (!before && !newRoom) c.touch(MirtDbTable::pendingSends);
    return rows;
}

// What messagesOlderThan brings back from the worker: the decoded rows and, apart from them, the
// errors of the rows it passed over, so that the handler can be called after the job has ended.
struct OlderPage {
    QList<MirtMessageView> messages;
    QList<std::exception_ptr> skipped;
};

}  // namespace

// ---- messages ----

QCoro::Task<void> MirtDatabase::upsertMessages(QList<MirtMessageView> messages,
                                               qint64 myUserId) const {
    // Local-only messages (no server id) live in the outbox, never here. Checked before
    // removing, so that a list without them is not copied.
    const auto localOnly = [](const MirtMessageView& m) { return !isMirtMessageId(m.id); };
    if (std::any_of(messages.cbegin(), messages.cend(), localOnly)) messages.removeIf(localOnly);
    // Nothing is left to store, so the call ends without a job on the worker. The lambda captures
    // nothing because its closure is gone once the expression ends, while the coroutine may live
    // on.
    if (messages.isEmpty()) return []() -> QCoro::Task<void> { co_return; }();
    // The job owns the list, so the texts and the JSON made from it stay valid after the caller
    // has returned.
    return run<void>([messages = std::move(messages), myUserId](MirtDbConnection& c) {
        c.transaction([&] {
            // One statement for every row, its texts bound as UTF-8 from reused buffers. The
            // JSON of a large batch is written on a helper thread while the rows go in.
            sqlite3_stmt* insert = c.prepareRaw(
                "INSERT OR REPLACE INTO messages (id, room_id, seq, client_msg_id, json) "
                "VALUES (?, ?, ?, ?, ?)");
            MirtMessageJsonBatch json(messages);
            MirtUtf8Buffer id;
            MirtUtf8Buffer clientMsgId;
            // Leaves no binding that points into the buffers, whichever way the loop ends.
            struct Unbind {
                sqlite3_stmt* statement;
                // Locals are destroyed in reverse order, so this runs while json, id and
                // clientMsgId still exist. Declaring one of them below the guard would free its
                // memory before the bindings are cleared.
                ~Unbind() { sqlite3_clear_bindings(statement); }
            } unbind{insert};
            // The client ids of the user's own messages, collected during the loop so that their
            // outbox rows can be deleted in chunks after it.
            QStringList own;
            for (qsizetype i = 0; i < messages.size(); ++i) {
                const auto& message = messages[i];
                const QByteArrayView text = json.at(i);
                // SQLite numbers the parameters of a raw statement from 1, in the order of the
                // column list above.
                c.checkBind(id.bind(insert, 1, message.id));
                c.checkBind(sqlite3_bind_int64(insert, 2, message.roomId));
                // The number taken from the id is stored beside it; the edge, range and floor
                // queries below compare and sort by this column, not by the id's text.
                c.checkBind(sqlite3_bind_int64(insert, 3, mirtIdSeq(message.id)));
                // A missing client id has to be bound as null: SQLite keeps bindings from one
                // execution to the next, so the row would otherwise get the client id of the
                // message before it.
                c.checkBind(message.clientMsgId ? clientMsgId.bind(insert, 4, *message.clientMsgId)
                                                : sqlite3_bind_null(insert, 4));
                // SQLITE_STATIC makes SQLite use the bytes in place without a copy, so they must
                // stay unchanged until the row has been stepped.
                c.checkBind(sqlite3_bind_text(insert, 5, text.data(), int(text.size()), SQLITE_STATIC));
                c.stepRaw(insert);
                c.touch(MirtDbTable::messages, message.roomId);
                // Both conditions are needed: a message from someone else must not remove an
                // outbox row, even if it carries the same client id.
                if (message.senderId == myUserId && message.clientMsgId) {
                    own.append(*message.clientMsgId);
                }
            }
            // The server's copy replaces the outbox row in the same commit: a watcher never
            // sees the message twice.
            forEachIdChunk(own, [&](const QString& placeholders, const QVariantList& values) {
                // Marked in the rows' own rooms, whichever room the message names.
                auto& rooms = c.select(
                    u"SELECT DISTINCT room_id FROM pending_sends WHERE client_msg_id IN (%1)"_s.arg(
                        placeholders),
                    values);
                // The rooms are collected before the DELETE, since afterwards the rows that name
                // them are gone.
                QList<qint64> roomIds;
                while (rooms.next()) roomIds.append(rooms.value(0).toLongLong());
                c.done(rooms);
                // Leaves only this chunk; none of its ids has an outbox row, so there is nothing
                // to delete or mark.
                if (roomIds.isEmpty()) return;
                // Written unmarked because the loop below marks just the rooms found above.
                c.writeUnmarked(
                    u"DELETE FROM pending_sends WHERE client_msg_id IN (%1)"_s.arg(placeholders),
                    values);
                for (const qint64 roomId : std::as_const(roomIds))
                    c.touch(MirtDbTable::pendingSends, roomId);
            });
        });
    });
}

// Only the json column is rewritten. The stored room, seq and client id stay as they were, so a
// different room in the message would not move the row to that room's queries.
QCoro::Task<bool> MirtDatabase::updateMessageIfExists(MirtMessageView message) const {
    return run<bool>([message = std::move(message)](MirtDbConnection& c) {
        // Marked in the room of the stored row, the one its watchers read it from.
        auto& q = c.select(u"SELECT room_id FROM messages WHERE id = ?"_s, {text(message.id)});
        std::optional<qint64> roomId;
        if (q.next()) roomId = q.value(0).toLongLong();
        c.done(q);
        // An unknown id ends here, before any write or mark; this method never inserts.
        if (!roomId) return false;
        return c.writeRoom(MirtDbTable::messages, *roomId,
                           u"UPDATE messages SET json = ? WHERE id = ?"_s,
                           {messageJson(message), text(message.id)}) > 0;
    });
}

QCoro::Task<std::optional<MirtMessageView>> MirtDatabase::messageById(QString id) const {
    return run<std::optional<MirtMessageView>>([id = std::move(id)](MirtDbConnection& c) {
        auto& q = c.select(u"SELECT json FROM messages WHERE id = ?"_s, {text(id)});
        std::optional<MirtMessageView> message;
        if (q.next()) message = decodeMessage(q.value(0).toString());
        c.done(q);
        return message;
    });
}

QCoro::Task<QHash<QString, MirtMessageView>> MirtDatabase::messagesByIds(QStringList ids) const {
    // A repeated id would take up another placeholder and could be read and decoded again in a
    // later chunk.
    ids.removeDuplicates();
    if (ids.isEmpty()) {
        return []() -> QCoro::Task<QHash<QString, MirtMessageView>> { co_return {}; }();
    }
    return run<QHash<QString, MirtMessageView>>([ids = std::move(ids)](MirtDbConnection& c) {
        QHash<QString, MirtMessageView> found;
        // One SELECT for each chunk, all filling the same hash. Ids that are not stored are simply
        // absent from it, so the result can be smaller than the request.
        forEachIdChunk(ids, [&](const QString& placeholders, const QVariantList& values) {
            auto& q = c.select(
                u"SELECT id, json FROM messages WHERE id IN (%1)"_s.arg(placeholders), values);
            while (q.next()) found.insert(q.value(0).toString(), decodeMessage(q.value(1).toString()));
            c.done(q);
        });
        return found;
    });
}

QCoro::Task<std::optional<QString>> MirtDatabase::oldestMessageId(qint64 roomId) const {
    return run<std::optional<QString>>(
        [roomId](MirtDbConnection& c) { return edgeId(c, roomId, false); });
}

QCoro::Task<std::optional<QString>> MirtDatabase::newestMessageId(qint64 roomId) const {
    return run<std::optional<QString>>(
        [roomId](MirtDbConnection& c) { return edgeId(c, roomId, true); });
}

QCoro::Task<QList<MirtMessageView>> MirtDatabase::messagesOlderThan(qint64 roomId, QString boundId,
                                                                    DecodeErrorHandler onError) const {
    // The bound is turned into its number once, before the job is handed over. The comparison is
    // strict, so the bound message itself is not part of the page.
    auto read = run<OlderPage>([roomId, bound = mirtIdSeq(boundId)](MirtDbConnection& c) {
        OlderPage page;
        auto& q = c.select(
            u"SELECT json FROM messages WHERE room_id = ? AND seq < ? ORDER BY seq ASC"_s,
            {roomId, bound});
        while (q.next()) {
            // The try surrounds a single row, so one bad row does not end the read: with seq 1, 2
            // and 3 below the bound and 2 undecodable, the page holds 1 and 3 and one error.
            try {
                page.messages.append(decodeMessage(q.value(0).toString()));
            } catch (...) {
                // Skipped here; the caller counts and reports them.
                page.skipped.append(std::current_exception());
            }
        }
        c.done(q);
        return page;
    });
    // The task completes on the UI loop, so onError is called there and not on the worker.
    OlderPage page = co_await std::move(read);
    // Without a handler the errors are dropped and the shorter list is the only result. With one,
    // it is called once per skipped row, oldest first, with an empty stack trace.
    if (onError) {
        for (const auto& error : std::as_const(page.skipped)) onError(error, QString());
    }
    co_return page.messages;
}

// The bound message stays. The condition is the exact complement of the one in watchMessagesFrom,
// so clearing below a watch's floor removes no row that the watch shows.
QCoro::Task<void> MirtDatabase::clearRoomMessagesOlderThan(qint64 roomId, QString boundId) const {
    return run<void>([roomId, bound = mirtIdSeq(boundId)](MirtDbConnection& c) {
        c.writeRoom(MirtDbTable::messages, roomId,
                    u"DELETE FROM messages WHERE room_id = ? AND seq < ?"_s, {roomId, bound});
    });
}

QCoro::Task<QList<MirtMessageView>> MirtDatabase::latestMessages(qint64 roomId) const {
    return run<QList<MirtMessageView>>([roomId](MirtDbConnection& c) {
        auto messages = readMessages(
            c, c.select(u"SELECT json FROM messages WHERE room_id = ? ORDER BY seq DESC LIMIT 1000"_s,
                        {roomId}));
        // The query has to run from the newest down for LIMIT to keep the right end; the reversal
        // then restores oldest first. With seq 1 to 1200 stored it reads 1200 down to 201 and
        // returns 201 up to 1200.
        std::reverse(messages.begin(), messages.end());
        return messages;
    });
}

QCoro::Task<QHash<qint64, QString>> MirtDatabase::newestMessageIdsByRoom() const {
    return run<QHash<qint64, QString>>([](MirtDbConnection& c) {
        QHash<qint64, QString> newest;
        // Relies on a rule of SQLite: with a single MAX in the query, the plain id column comes
        // from the row that holds the maximum. A second aggregate could break that pairing. Rooms
        // without messages have no entry.
        auto& q = c.select(u"SELECT room_id, id, MAX(seq) FROM messages GROUP BY room_id"_s);
        while (q.next()) newest.insert(q.value(0).toLongLong(), q.value(1).toString());
        c.done(q);
        return newest;
    });
}

Stream<QList<MirtMessageView>> MirtDatabase::watchMessagesFrom(qint64 roomId,
                                                               std::optional<QString> floorId) const {
    // The smallest qint64 stands for no floor, so one statement serves both cases. The floor is
    // fixed for the life of the stream: newer messages lengthen the list, and showing older ones
    // takes a new watch with a lower floor.
    const qint64 floor = floorId ? mirtIdSeq(*floorId) : std::numeric_limits<qint64>::min();
    return _worker->watchRoom<QList<MirtMessageView>>(
        MirtDbTable::messages, roomId, [roomId, floor](MirtDbConnection& c) {
            return readMessages(
                c, c.select(
                       u"SELECT json FROM messages WHERE room_id = ? AND seq >= ? ORDER BY seq ASC"_s,
                       {roomId, floor}));
        });
}

QCoro::Task<std::optional<QString>> MirtDatabase::olderFloorId(qint64 roomId, QString boundId,
                                                               int n) const {
    return run<std::optional<QString>>([roomId, bound = mirtIdSeq(boundId), n](MirtDbConnection& c) {
        auto& q = c.select(
            u"SELECT id FROM messages WHERE room_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?"_s,
            {roomId, bound, n});
        // Overwritten by each row on the way down, so it ends as the n-th or, if the rows run out,
        // the oldest. With seq 1 to 10 and bound 8, n = 3 reads 7, 6, 5 and gives 5, while n = 20
        // gives 1. Nothing below the bound, or n = 0, gives none.
        std::optional<QString> last;
        while (q.next()) last = q.value(0).toString();
        c.done(q);
        return last;
    });
}

QCoro::Task<std::optional<QString>> MirtDatabase::latestFloorId(qint64 roomId) const {
    return run<std::optional<QString>>([roomId](MirtDbConnection& c) {
        // OFFSET 49 passes over the 49 newest. With seq 1 to 60 stored the result is 11, and 11 to
        // 60 are 50 messages; with 49 stored no row is left and the result is none.
        return readFirstId(
            c, c.select(
                   u"SELECT id FROM messages WHERE room_id = ? ORDER BY seq DESC LIMIT 1 OFFSET 49"_s,
                   {roomId}));
    });
}

// ---- outbox ----

QCoro::Task<void> MirtDatabase::putPending(PendingSendsCompanion row) const {
    // Inserts the row or, when its client message id is already stored, updates only the columns
    // set in the companion; the other stored columns keep their values.
    return run<void>([row = std::move(row)](MirtDbConnection& c) {
        const auto columns = row.setColumns();
        // The id is the conflict key and the way writePending finds the row's earlier room, so a
        // row without one is refused before any SQL is built.
        if (row.clientMsgId.isOmitted()) {
            throw MirtDatabaseError(u"an outbox row needs its client message id"_s);
        }
        QStringList names;
        QStringList updates;
        QVariantList values;
        // Names and values grow together, since the placeholders are bound by position. The key
        // stays out of the updates because a conflict means it is already equal.
        for (const auto& [column, value] : columns) {
            names.append(column);
            values.append(value);
            if (column != u"client_msg_id"_s) updates.append(u"%1 = excluded.%1"_s.arg(column));
        }
        // The first placeholder is fixed and the rest are repeated: three columns give "?" plus
        // two times ", ?", which makes "?, ?, ?".
        QString sql = u"INSERT INTO pending_sends (%1) VALUES (?%2)"_s.arg(
            names.join(u", "_s), QString(u", ?"_s).repeated(names.size() - 1));
        // With only the key set there is nothing to update, and an empty SET list would not be
        // valid SQL, so an existing row is left alone.
        sql += updates.isEmpty()
            ? u" ON CONFLICT (client_msg_id) DO NOTHING"_s
            : u" ON CONFLICT (client_msg_id) DO UPDATE SET "_s + updates.join(u", "_s);
        writePending(c, row.clientMsgId.optional().value_or(QString()), row.roomId.optional(), sql,
                     values);
    });
}

QCoro::Task<int> MirtDatabase::updatePending(QString clientMsgId, PendingSendsCompanion changes) const {
    return run<int>([id = std::move(clientMsgId), changes = std::move(changes)](MirtDbConnection& c) {
        const auto columns = changes.setColumns();
        // An empty SET list would not be valid SQL. The result is 0 even if the row exists, so 0
        // does not prove that it is missing.
        if (columns.isEmpty()) return 0;
        QStringList sets;
        QVariantList values;
        for (const auto& [column, value] : columns) {
            sets.append(column + u" = ?"_s);
            values.append(value);
        }
        // Last, because the placeholder in WHERE follows those of the SET list.
        values.append(text(id));
        return writePending(
            c, id, changes.roomId.optional(),
            u"UPDATE pending_sends SET %1 WHERE client_msg_id = ?"_s.arg(sets.join(u", "_s)),
            values);
    });
}

QCoro::Task<int> MirtDatabase::deletePending(QString clientMsgId) const {
    return run<int>([id = std::move(clientMsgId)](MirtDbConnection& c) {
        // No new room is passed: the only room to mark is the one read before the deletion.
        return writePending(c, id, std::nullopt,
                            u"DELETE FROM pending_sends WHERE client_msg_id = ?"_s, {text(id)});
    });
}

QCoro::Task<std::optional<PendingRow>> MirtDatabase::pendingById(QString clientMsgId) const {
    return run<std::optional<PendingRow>>([id = std::move(clientMsgId)](MirtDbConnection& c) {
        auto& q = c.select(u"SELECT %1 FROM pending_sends WHERE client_msg_id = ?"_s.arg(kPendingColumns),
                           {text(id)});
        std::optional<PendingRow> row;
        if (q.next()) row = readPending(q);
        c.done(q);
        return row;
    });
}

QCoro::Task<QList<PendingRow>> MirtDatabase::allPending() const {
    return run<QList<PendingRow>>([](MirtDbConnection& c) {
        return readPendingRows(
            c, c.select(u"SELECT %1 FROM pending_sends ORDER BY created_at ASC"_s.arg(kPendingColumns)));
    });
}

// Only looks: the row keeps its status, so the next call gives the same row until the caller
// changes or deletes it. Rows in another status, such as "sending", are passed over.
QCoro::Task<std::optional<PendingRow>> MirtDatabase::nextQueued() const {
    return run<std::optional<PendingRow>>([](MirtDbConnection& c) {
        auto rows = readPendingRows(
            c, c.select(u"SELECT %1 FROM pending_sends WHERE status = ? ORDER BY created_at ASC LIMIT 1"_s
                            .arg(kPendingColumns),
                        {u"queued"_s}));
        return rows.isEmpty() ? std::nullopt : std::optional<PendingRow>(rows.first());
    });
}

// Gives the room's rows in whatever status, oldest first. The room marks set by writePending and
// upsertMessages are what report a change of these rows.
Stream<QList<PendingRow>> MirtDatabase::watchPending(qint64 roomId) const {
    return _worker->watchRoom<
        QList<PendingRow>>(MirtDbTable::pendingSends, roomId, [roomId](MirtDbConnection& c) {
        return readPendingRows(
            c, c.select(u"SELECT %1 FROM pending_sends WHERE room_id = ? ORDER BY created_at ASC"_s
                            .arg(kPendingColumns),
                        {roomId}));
    });
}

QCoro::Task<int> MirtDatabase::resetSendingToQueued() const {
    return run<int>([](MirtDbConnection& c) {
        // Uses the marking write without a room, since the rows can belong to several. The
        // condition takes all rows in "sending", so call it while no send is running; otherwise
        // nextQueued could hand out a message that is already on its way.
        return c.write(MirtDbTable::pendingSends, u"UPDATE pending_sends SET status = ? WHERE status = ?"_s,
                       {u"queued"_s, u"sending"_s});
    });
}
