// The operations of the local database over a temporary file: rooms, messages, floors, the
// outbox, the bookmarks, watched queries and transactions.
#include "database_test_support.h"

using namespace chat_db_test;
using namespace Qt::StringLiterals;

namespace {

class DatabaseOpsTest : public DatabaseTest {
protected:
    // n messages of a room with ids first, first+1, ...
    void storeRun(qint64 roomId, int first, int n) {
        QList<MirtMessageView> list;
        for (int i = 0; i < n; ++i) list.append(message(QString::number(first + i), roomId));
        await(db.upsertMessages(list, 42));
    }

    MirtDatabase db = open(42);
};

}  // namespace

TEST_F(DatabaseOpsTest, OwnServerCopyRemovesTheOutboxRowInTheSameCommit) {
    await(db.putPending(pending(u"c-own"_s, 5, 1)));
    await(db.putPending(pending(u"c-other"_s, 5, 2)));
    Collected<QList<PendingRow>> outbox(db.watchPending(5));
    Collected<QList<MirtMessageView>> timeline(db.watchMessagesFrom(5, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !outbox.values.empty() && !timeline.values.empty(); }));

    // The same client id on a message of another user leaves the row; local-only messages
    // (no server id) are never stored.
    await(db.upsertMessages({message(u"700"_s, 5, 42, u"c-own"_s), message(u"701"_s, 5, 8, u"c-other"_s),
                             message(QString(), 5, 42, u"c-other"_s)},
                            42));
    ASSERT_TRUE(waitUntil([&] { return outbox.values.size() == 2 && timeline.values.size() == 2; }));
    EXPECT_EQ(idsOf(timeline.last()), (QStringList{u"700"_s, u"701"_s}));
    ASSERT_EQ(outbox.last().size(), 1);
    EXPECT_EQ(outbox.last().first().clientMsgId, u"c-other"_s);

    // One commit, one new result each: no emission shows the message beside its outbox row.
    // Counted after a later statement, behind which a second run would have come back.
    await(db.setSync(u"k"_s, u"v"_s));
    drainEvents();
    EXPECT_EQ(outbox.values.size(), 2u);
    EXPECT_EQ(timeline.values.size(), 2u);
}

// A batch large enough for its JSON to be written beside the inserts, over several chunks: every
// row comes back whole and in order, and the own outbox row at its end still goes in the commit.
TEST_F(DatabaseOpsTest, LargeBatchKeepsEveryRowAndItsOutboxRemoval) {
    await(db.putPending(pending(u"c-last"_s, 5, 1)));
    QList<MirtMessageView> list;
    for (int i = 0; i < 1300; ++i) {
        auto m = message(QString::number(5000 + i), 5, i == 1299 ? 42 : 8,
                         i % 2 ? std::optional<QString>(u"c-%1"_s.arg(i)) : std::nullopt);
        m.text = u"第 %1 則 \"引號\" 👍"_s.arg(i);
        list.append(m);
    }
    list.last().clientMsgId = u"c-last"_s;
    await(db.upsertMessages(list, 42));
    const auto stored = await(db.messagesOlderThan(5, u"99999"_s, {}));
    ASSERT_EQ(stored.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) ASSERT_EQ(stored[i], list[i]) << i;
    EXPECT_TRUE(await(db.allPending()).isEmpty());
}

TEST_F(DatabaseOpsTest, UpsertWithNothingToStoreWritesNothing) {
    Collected<QList<MirtMessageView>> timeline(db.watchMessagesFrom(5, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return timeline.values.size() == 1; }));
    await(db.upsertMessages({message(QString(), 5), message(u"12a"_s, 5), message(u"12345678901234567890"_s, 5)}, 42));
    await(db.setSync(u"k"_s, u"v"_s));  // a later statement, after which any re-run would be in
    drainEvents();
    EXPECT_EQ(timeline.values.size(), 1u);
    EXPECT_TRUE(await(db.newestMessageIdsByRoom()).isEmpty());
}

TEST_F(DatabaseOpsTest, ReplaceRoomsDeletesOnlyNamedRoomsWithoutOutbox) {
    struct Case {
        const char* name;
        QList<qint64> newList;
        QSet<qint64> deletable;
        QList<qint64> expectedRooms;  // sorted
    };
    const Case cases[] = {
        {"empty list, nothing deletable", {}, {}, {1, 2, 3}},
        {"missing and deletable", {1}, {2, 3}, {1, 3}},  // room 3 still has an outbox row
        {"missing, not named", {1}, {}, {1, 2, 3}},
        {"new room added", {4}, {1}, {2, 3, 4}},
    };
    await(db.roomIds());  // creates the file
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawDb(pathOf()).exec(u"DELETE FROM rooms"_s);
        await(db.replaceRooms({room(1), room(2), room(3)}, {}));
        for (qint64 id : {1, 2, 3}) {
            await(db.upsertMessages({message(QString::number(id * 10), id)}, 42));
            await(db.setSync(u"hasOlder:%1"_s.arg(id), u"0"_s));
            await(db.setSync(u"staleAfter:%1"_s.arg(id), u"0"_s));
        }
        await(db.putPending(pending(u"c3"_s, 3, 1)));

        QList<MirtRoomView> list;
        for (qint64 id : c.newList) list.append(room(id));
        await(db.replaceRooms(list, c.deletable));

        auto ids = await(db.roomIds()).values();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.expectedRooms);
        for (qint64 id : {1, 2, 3}) {
            const bool kept = c.expectedRooms.contains(id);
            SCOPED_TRACE(id);
            EXPECT_EQ(await(db.messageById(QString::number(id * 10))).has_value(), kept);
            EXPECT_EQ(await(db.getSync(u"hasOlder:%1"_s.arg(id))).has_value(), kept);
            EXPECT_EQ(await(db.getSync(u"staleAfter:%1"_s.arg(id))).has_value(), kept);
        }
        EXPECT_TRUE(await(db.pendingById(u"c3"_s)).has_value());
    }
}

TEST_F(DatabaseOpsTest, DeleteRoomTakesAllItsData) {
    await(db.replaceRooms({room(1), room(2)}, {}));
    storeRun(1, 100, 3);
    storeRun(2, 200, 1);
    await(db.putPending(pending(u"c1"_s, 1, 1)));
    await(db.setSync(u"hasOlder:1"_s, u"1"_s));
    await(db.setSync(u"staleAfter:1"_s, u"100"_s));
    await(db.setSync(u"maxSeenId"_s, u"200"_s));

    await(db.deleteRoom(1));

    EXPECT_EQ(await(db.roomIds()), (QSet<qint64>{2}));
    EXPECT_EQ(await(db.newestMessageIdsByRoom()), (QHash<qint64, QString>{{2, u"200"_s}}));
    EXPECT_TRUE(await(db.allPending()).isEmpty());
    EXPECT_EQ(await(db.getSync(u"hasOlder:1"_s)), std::nullopt);
    EXPECT_EQ(await(db.getSync(u"staleAfter:1"_s)), std::nullopt);
    EXPECT_EQ(await(db.maxSeenId()), u"200"_s);
}

TEST_F(DatabaseOpsTest, FloorsAndEdges) {
    storeRun(1, 1001, 49);  // 1001 .. 1049
    EXPECT_EQ(await(db.latestFloorId(1)), std::nullopt);
    storeRun(1, 1000, 1);
    EXPECT_EQ(await(db.latestFloorId(1)), u"1000"_s);  // the 50th newest is the oldest

    storeRun(2, 7, 3);  // 7, 8, 9
    struct Case {
        const char* name;
        QString bound;
        int n;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"fewer than n below: the oldest", u"10"_s, 50, u"7"_s},
        {"n-th below", u"10"_s, 2, u"8"_s},
        {"one below", u"9"_s, 1, u"8"_s},
        {"none below", u"7"_s, 50, std::nullopt},
        {"bound no valid id counts as 0", u"x"_s, 50, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(db.olderFloorId(2, c.bound, c.n)), c.expected);
    }
    EXPECT_EQ(await(db.oldestMessageId(2)), u"7"_s);
    EXPECT_EQ(await(db.newestMessageId(2)), u"9"_s);
    EXPECT_EQ(await(db.newestMessageId(3)), std::nullopt);
    // Ordered by value, not by text ("10" sorts before "9" as text).
    storeRun(2, 10, 1);
    EXPECT_EQ(await(db.newestMessageId(2)), u"10"_s);

    EXPECT_EQ(idsOf(await(db.messagesOlderThan(2, u"9"_s, {}))), (QStringList{u"7"_s, u"8"_s}));
    await(db.clearRoomMessagesOlderThan(2, u"junk"_s));  // deletes nothing
    await(db.clearRoomMessagesOlderThan(2, u"9"_s));
    EXPECT_EQ(await(db.oldestMessageId(2)), u"9"_s);
    EXPECT_EQ(idsOf(await(db.latestMessages(2))), (QStringList{u"9"_s, u"10"_s}));
}

TEST_F(DatabaseOpsTest, HighWaterMarkNeverMovesBack) {
    struct Step {
        QString given;
        std::optional<QString> result;
        std::optional<QString> stored;
    };
    // An invalid id on an empty table gives none and writes nothing.
    EXPECT_EQ(await(db.advanceMaxSeenId(u"abc"_s)), std::nullopt);
    EXPECT_EQ(RawDb(pathOf()).scalar(u"SELECT count(*) FROM sync_state"_s), u"0"_s);
    await(db.setSync(u"maxSeenId"_s, u"99"_s));
    const Step steps[] = {
        {u"120"_s, u"120"_s, u"120"_s},
        {u"110"_s, u"120"_s, u"120"_s},
        {u""_s, u"120"_s, u"120"_s},
        {u"9223372036854775808"_s, u"9223372036854775808"_s, u"9223372036854775808"_s},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.given.toStdString());
        EXPECT_EQ(await(db.advanceMaxSeenId(s.given)), s.result);
        EXPECT_EQ(await(db.maxSeenId()), s.stored);
    }
}

TEST_F(DatabaseOpsTest, MessageLookups) {
    storeRun(1, 1, 3);
    auto big = message(u"9223372036854775808"_s, 4);
    auto bigger = message(u"9999999999999999999"_s, 4);
    await(db.upsertMessages({big, bigger}, 42));
    RawDb raw(pathOf());
    EXPECT_EQ(raw.column(u"SELECT seq FROM messages WHERE room_id = 4"_s),
              (QStringList{u"9223372036854775807"_s, u"9223372036854775807"_s}));

    // Repeated ids are asked once; ids above one statement's worth are split.
    QStringList ids{u"2"_s, u"2"_s, u"404"_s};
    for (int i = 0; i < 1200; ++i) ids.append(QString::number(5000 + i));
    storeRun(2, 5000, 600);
    const auto found = await(db.messagesByIds(ids));
    EXPECT_EQ(found.size(), 601);
    EXPECT_EQ(found.value(u"2"_s).text, u"text 2"_s);
    EXPECT_FALSE(found.contains(u"404"_s));

    auto edited = message(u"3"_s, 1);
    edited.text = u"edited"_s;
    EXPECT_TRUE(await(db.updateMessageIfExists(edited)));
    EXPECT_FALSE(await(db.updateMessageIfExists(message(u"77"_s, 1))));
    EXPECT_EQ(await(db.messageById(u"3"_s))->text, u"edited"_s);
    EXPECT_EQ(await(db.messageById(u"77"_s)), std::nullopt);
    // A quote in an id is a value like any other.
    EXPECT_EQ(await(db.messageById(u"1' OR '1'='1"_s)), std::nullopt);
}

TEST_F(DatabaseOpsTest, UnreadableRowsAreSkippedOnlyWhereAllowed) {
    storeRun(1, 1, 2);
    RawDb(pathOf()).exec(u"INSERT INTO messages VALUES ('0', 1, 0, NULL, '[1]')"_s);
    int skipped = 0;
    const auto older = await(db.messagesOlderThan(1, u"5"_s, [&](std::exception_ptr, QString) { ++skipped; }));
    EXPECT_EQ(idsOf(older), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_EQ(skipped, 1);
    EXPECT_ANY_THROW(await(db.latestMessages(1)));
    Collected<QList<MirtMessageView>> timeline(db.watchMessagesFrom(1, std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return timeline.errors == 1; }));
}

TEST_F(DatabaseOpsTest, RoomListOrderAndHiddenRooms) {
    await(db.replaceRooms({room(1, std::nullopt, u"2026-01-01T00:00:00Z"_s),
                           room(2, u"2026-02-01T00:00:00Z"_s), room(3),
                           room(4, u"2026-03-01T00:00:00Z"_s), room(5, std::nullopt, u"2026-05-01T00:00:00Z"_s),
                           room(6), room(7, std::nullopt, u"2026-06-01T00:00:00Z"_s, true),
                           room(8, std::nullopt, u"2026-05-01T00:00:00Z"_s)},
                          {}));
    // Pinned first, newest pin first; then by activity; rooms without either last; ties by id.
    EXPECT_EQ(idsOf(await(db.allRooms())), (QList<qint64>{4, 2, 7, 8, 5, 1, 6, 3}));
    Collected<QList<MirtRoomView>> rooms(db.watchRooms());
    Collected<std::optional<MirtRoomView>> hidden(db.watchRoom(7));
    ASSERT_TRUE(waitUntil([&] { return !rooms.values.empty() && !hidden.values.empty(); }));
    EXPECT_EQ(idsOf(rooms.last()), (QList<qint64>{4, 2, 8, 5, 1, 6, 3}));
    EXPECT_TRUE(hidden.last().has_value());

    auto renamed = room(3);
    renamed.name = u"Renamed"_s;
    await(db.upsertRoom(renamed));
    ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == 2; }));
    EXPECT_EQ(rooms.last().last().name, u"Renamed"_s);
    await(db.deleteRoom(7));
    ASSERT_TRUE(waitUntil([&] { return hidden.values.size() >= 2 && !hidden.last().has_value(); }));
}

// The list stops at an unreadable row, and the next read starts from the first row again
// rather than where the failed one stopped.
TEST_F(DatabaseOpsTest, AnUnreadableRoomFailsTheListAndTheNextReadStartsOver) {
    await(db.replaceRooms({room(1, std::nullopt, u"2026-01-01T00:00:00Z"_s), room(2), room(3)}, {}));
    RawDb(pathOf()).exec(u"INSERT INTO rooms VALUES (9, '[1]', NULL, NULL)"_s);
    EXPECT_ANY_THROW(await(db.allRooms()));
    RawDb(pathOf()).exec(u"DELETE FROM rooms WHERE id = 9"_s);
    EXPECT_EQ(idsOf(await(db.allRooms())), (QList<qint64>{1, 3, 2}));
}

TEST_F(DatabaseOpsTest, WatchedMessagesFromAFloor) {
    storeRun(1, 10, 5);  // 10 .. 14
    Collected<QList<MirtMessageView>> fromFloor(db.watchMessagesFrom(1, u"12"_s));
    ASSERT_TRUE(waitUntil([&] { return fromFloor.values.size() == 1; }));
    EXPECT_EQ(idsOf(fromFloor.last()), (QStringList{u"12"_s, u"13"_s, u"14"_s}));

    // Two writes in one transaction: one new result after the commit.
    await(db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
        // Tasks named before awaiting: no temporary list lives across the suspension.
        auto first = tx.upsertMessages({message(u"15"_s, 1)}, 42);
        co_await std::move(first);
        auto second = tx.upsertMessages({message(u"16"_s, 1), message(u"9"_s, 1)}, 42);
        co_await std::move(second);
    }));
    ASSERT_TRUE(waitUntil([&] { return fromFloor.values.size() == 2; }));
    await(db.setSync(u"k"_s, u"v"_s));  // a later statement, behind which a second run would be
    drainEvents();
    EXPECT_EQ(fromFloor.values.size(), 2u);
    EXPECT_EQ(idsOf(fromFloor.last()), (QStringList{u"12"_s, u"13"_s, u"14"_s, u"15"_s, u"16"_s}));

    // A write to another table does not run it again.
    await(db.putPending(pending(u"c"_s, 1, 1)));
    await(db.setSync(u"k"_s, u"w"_s));
    drainEvents();
    EXPECT_EQ(fromFloor.values.size(), 2u);
}

TEST_F(DatabaseOpsTest, TransactionsNestAndRollBackTogether) {
    await(db.setSync(u"k"_s, u"before"_s));
    // The outer transaction fails after an inner one committed its level: nothing stays.
    EXPECT_THROW(await(db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
                     co_await tx.setSync(u"k"_s, u"outer"_s);
                     auto nested = tx.transaction<void>([](MirtDatabase inner) -> QCoro::Task<void> {
                         auto upsert = inner.upsertMessages({message(u"1"_s, 1)}, 42);
                         co_await std::move(upsert);
                     });
                     co_await std::move(nested);
                     co_await tx.advanceMaxSeenId(u"5"_s);
                     throw MirtError(u"stop"_s);
                 })),
                 MirtError);
    EXPECT_EQ(await(db.getSync(u"k"_s)), u"before"_s);
    EXPECT_EQ(await(db.messageById(u"1"_s)), std::nullopt);
    EXPECT_EQ(await(db.maxSeenId()), std::nullopt);

    // An inner failure undoes only its own level; the outer commit keeps the rest.
    const int value = await(db.transaction<int>([](MirtDatabase tx) -> QCoro::Task<int> {
        co_await tx.setSync(u"k"_s, u"outer"_s);
        auto nested = tx.transaction<void>([](MirtDatabase inner) -> QCoro::Task<void> {
            co_await inner.setSync(u"k"_s, u"inner"_s);
            throw MirtError(u"inner"_s);
        });
        try {
            co_await std::move(nested);
        } catch (const MirtError&) {
        }
        co_return 7;
    }));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(await(db.getSync(u"k"_s)), u"outer"_s);
}

TEST_F(DatabaseOpsTest, OtherCallersWaitForAnOpenTransaction) {
    Completer<void> probe;
    Completer<void> proceed;
    auto probed = std::make_shared<bool>(false);
    auto body = [probe, proceed, probed](MirtDatabase tx) {
        return [](MirtDatabase tx, Completer<void> probe, Completer<void> proceed,
                  std::shared_ptr<bool> probed) -> QCoro::Task<void> {
            co_await tx.setSync(u"k"_s, u"in transaction"_s);
            co_await probe;
            co_await tx.getSync(u"k"_s);
            *probed = true;
            co_await proceed;
            co_await tx.setSync(u"k"_s, u"committed"_s);
        }(tx, probe, proceed, probed);
    };
    auto txn = db.transaction<void>(body);
    drainEvents();
    // Started after the transaction began: runs after its commit and sees its result.
    auto outside = db.getSync(u"k"_s);
    // The transaction's own statement, handed in after it, has come back; it has not.
    probe.complete();
    ASSERT_TRUE(waitUntil([&] { return *probed; }));
    EXPECT_FALSE(outside.isReady());
    proceed.complete();
    await(std::move(txn));
    EXPECT_EQ(await(std::move(outside)), u"committed"_s);
}

TEST_F(DatabaseOpsTest, OutboxRows) {
    auto row = pending(u"c1"_s, 5, 300);
    row.body = u""_s;
    row.replyTo = u"{\"id\":\"1\"}"_s;
    await(db.putPending(row));
    await(db.putPending(pending(u"c2"_s, 5, 100, u"sending"_s)));
    await(db.putPending(pending(u"c3"_s, 6, 200, u"failed"_s)));

    const auto first = await(db.pendingById(u"c1"_s));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->body, u""_s);
    EXPECT_EQ(first->mentions, u"[]"_s);
    EXPECT_EQ(first->attachments, u"[]"_s);
    EXPECT_EQ(first->replyTo, u"{\"id\":\"1\"}"_s);
    EXPECT_EQ(first->error, std::nullopt);
    EXPECT_FALSE(first->maybeDelivered);
    EXPECT_EQ(first->toString().left(37), u"PendingRow(clientMsgId: c1, roomId: 5"_s);

    // The outbox order is created_at; the pump takes the oldest queued row of all rooms.
    QStringList order;
    for (const auto& r : await(db.allPending())) order.append(r.clientMsgId);
    EXPECT_EQ(order, (QStringList{u"c2"_s, u"c3"_s, u"c1"_s}));
    EXPECT_EQ(await(db.nextQueued())->clientMsgId, u"c1"_s);
    EXPECT_EQ(await(db.resetSendingToQueued()), 1);
    EXPECT_EQ(await(db.nextQueued())->clientMsgId, u"c2"_s);
    EXPECT_EQ(await(db.pendingById(u"c3"_s))->status, u"failed"_s);

    // Updates write the set fields only, null included.
    PendingSendsCompanion change;
    change.status = u"failed"_s;
    change.error = u"網路錯誤"_s;
    change.maybeDelivered = true;
    change.replyTo = std::nullopt;
    EXPECT_EQ(await(db.updatePending(u"c1"_s, change)), 1);
    EXPECT_EQ(await(db.updatePending(u"missing"_s, change)), 0);
    const auto changed = await(db.pendingById(u"c1"_s));
    EXPECT_EQ(changed->status, u"failed"_s);
    EXPECT_EQ(changed->error, u"網路錯誤"_s);
    EXPECT_TRUE(changed->maybeDelivered);
    EXPECT_EQ(changed->replyTo, std::nullopt);
    EXPECT_EQ(changed->createdAt, 300);

    // Putting a known row again updates the fields it sets, keeping the others.
    auto again = pending(u"c1"_s, 5, 300, u"failed"_s);
    again.attachments = u"[{\"path\":\"a\"}]"_s;
    await(db.putPending(again));
    EXPECT_EQ(await(db.pendingById(u"c1"_s))->attachments, u"[{\"path\":\"a\"}]"_s);
    EXPECT_EQ(await(db.pendingById(u"c1"_s))->error, u"網路錯誤"_s);

    // A row missing a required field is refused.
    PendingSendsCompanion incomplete;
    incomplete.clientMsgId = u"c9"_s;
    EXPECT_THROW(await(db.putPending(incomplete)), MirtDatabaseError);

    EXPECT_EQ(await(db.deletePending(u"c2"_s)), 1);
    EXPECT_EQ(await(db.deletePending(u"c2"_s)), 0);
}

TEST_F(DatabaseOpsTest, BookmarksAndNewestIds) {
    EXPECT_TRUE(await(db.newestMessageIdsByRoom()).isEmpty());
    await(db.setSync(u"hasOlder:1"_s, u"1"_s));
    await(db.setSync(u"hasOlder:1"_s, u"0"_s));
    EXPECT_EQ(await(db.getSync(u"hasOlder:1"_s)), u"0"_s);
    EXPECT_EQ(await(db.deleteSync(u"hasOlder:1"_s)), 1);
    EXPECT_EQ(await(db.getSync(u"hasOlder:1"_s)), std::nullopt);

    storeRun(1, 98, 3);
    storeRun(2, 5, 1);
    EXPECT_EQ(await(db.newestMessageIdsByRoom()),
              (QHash<qint64, QString>{{1, u"100"_s}, {2, u"5"_s}}));
}
