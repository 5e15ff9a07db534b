// Disk faults: a write the file cannot take fails cleanly, is reported, and loses nothing that
// was accepted before.
#include "database_test_support.h"

#include <sqlite3.h>

using namespace chat_db_test;
using namespace Qt::StringLiterals;

namespace {

class DatabaseFaultTest : public DatabaseTest {};

QList<MirtMessageView> manyMessages(int first, int n, qint64 roomId) {
    QList<MirtMessageView> list;
    for (int i = 0; i < n; ++i) {
        auto m = message(QString::number(first + i), roomId);
        m.text = QString(400, u'字');
        list.append(m);
    }
    return list;
}

}  // namespace

TEST_F(DatabaseFaultTest, AFailedWriteLeavesTheFileWholeAndIsReported) {
    struct Case {
        const char* name;
        qint64 user;
        QString fault;  // run on the program's own connection
        int code;
    };
    const Case cases[] = {
        // The file may not grow: a full disk.
        {"disk full", 1, u"PRAGMA max_page_count = %1"_s, SQLITE_FULL},
        // No write reaches the file: a read-only file.
        {"read-only", 2, u"PRAGMA query_only = 1"_s, SQLITE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleLines console;
        auto db = open(c.user);
        await(db.replaceRooms({room(5)}, {}));
        await(db.upsertMessages(manyMessages(1, 20, 5), 42));
        await(db.putPending(pending(u"c-own"_s, 5, 1)));
        await(db.putPending(pending(u"c-later"_s, 5, 2)));
        await(db.advanceMaxSeenId(u"20"_s));

        const QString fault = c.fault;
        await(db.worker()->run<void>(db.lane(), [fault](MirtDbConnection& connection) {
            auto& q = connection.select(u"PRAGMA page_count"_s);
            const int pages = q.next() ? q.value(0).toInt() : 0;
            connection.done(q);
            connection.execute(fault.contains(u"%1"_s) ? fault.arg(pages) : fault);
        }));

        // The server's copy of an own message would remove its outbox row: both or neither.
        auto incoming = manyMessages(100, 500, 5);
        incoming.append(message(u"900"_s, 5, 42, u"c-own"_s));
        try {
            await(db.upsertMessages(incoming, 42));
            ADD_FAILURE() << "the write went through";
        } catch (const MirtDatabaseError& e) {
            EXPECT_TRUE(e.isStorageFault());
            EXPECT_EQ(e.sqliteCode() & 0xff, c.code);
        }
        // An outbox row that was not accepted fails to its caller; the queue keeps its own copy.
        PendingSendsCompanion big = pending(u"c-new"_s, 5, 3);
        big.body = QString(200000, u'x');
        EXPECT_THROW(await(db.putPending(big)), MirtDatabaseError);
        // Inside a caller's transaction: once the fault has ended the transaction in SQLite, what
        // the caller runs next in it fails instead of running on its own (and deleting a row).
        auto txn = db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
            auto upsert = tx.upsertMessages(manyMessages(2000, 500, 5), 42);
            try {
                co_await std::move(upsert);
            } catch (const MirtDatabaseError&) {
            }
            auto after = tx.deletePending(u"c-later"_s);
            co_await std::move(after);
        });
        EXPECT_THROW(await(std::move(txn)), MirtDatabaseError);

        EXPECT_TRUE(await(db.pendingById(u"c-own"_s)).has_value());
        EXPECT_EQ(await(db.messageById(u"900"_s)), std::nullopt);
        // Counted after those later statements, behind which a second report would have come.
        drainEvents();
        EXPECT_EQ(console.containing(u"本機聊天資料庫存取失敗"_s), 1) << console.lines.join(u'\n').toStdString();
        await(db.close());

        // A new connection (a later start) finds the file whole, with every earlier row.
        auto reopened = open(c.user);
        EXPECT_EQ(await(reopened.roomIds()), (QSet<qint64>{5}));
        EXPECT_EQ(await(reopened.latestMessages(5)).size(), 20);
        QStringList outbox;
        for (const auto& row : await(reopened.allPending())) outbox.append(row.clientMsgId);
        EXPECT_EQ(outbox, (QStringList{u"c-own"_s, u"c-later"_s}));
        EXPECT_EQ(await(reopened.maxSeenId()), u"20"_s);
        EXPECT_EQ(RawDb(pathOf(c.user)).scalar(u"PRAGMA integrity_check"_s), u"ok"_s);
        await(reopened.upsertMessages({message(u"900"_s, 5, 42, u"c-own"_s)}, 42));
        EXPECT_EQ(await(reopened.pendingById(u"c-own"_s)), std::nullopt);
    }
}
