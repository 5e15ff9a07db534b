// The database file: schema of a new file, upgrades of older ones, a newer file refused, the
// closing record and the deletion of a user's files.
#include "database_test_support.h"

#include "features/chat/data/db_files/mirt_database_files.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QFile>

using namespace chat_db_test;
using namespace Qt::StringLiterals;

namespace {

// name|type|notnull|default|pk of every column, as PRAGMA table_info gives them.
QStringList columnsOf(RawDb& raw, const QString& table) {
    QStringList out;
    // Ordered by column position, so the lists compared in the tests check the order of the
    // columns as well as their definitions.
    const auto names = raw.column(u"SELECT name FROM pragma_table_info(?) ORDER BY cid"_s, {table});
    for (const auto& name : names) {
        const auto args = QVariantList{table, name};
        // A column without a default shows NULL in the fourth place, while a text default keeps
        // its quotes, as in body|TEXT|1|''|0. The name notnull is quoted in the query because it
        // is also an SQLite keyword.
        out.append(name + u'|' +
                   raw.scalar(u"SELECT type FROM pragma_table_info(?) WHERE name = ?"_s, args) + u'|' +
                   raw.scalar(u"SELECT \"notnull\" FROM pragma_table_info(?) WHERE name = ?"_s, args) +
                   u'|' +
                   raw.scalar(u"SELECT dflt_value FROM pragma_table_info(?) WHERE name = ?"_s, args) +
                   u'|' + raw.scalar(u"SELECT pk FROM pragma_table_info(?) WHERE name = ?"_s, args));
    }
    return out;
}

// The schema of an older program: the outbox without the columns added later (some of them
// present in `outboxExtras`).
void writeOldFile(const QString& path, int version, const QString& outboxExtras) {
    // RawDb opens the file directly, so the folder has to be there first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    RawDb raw(path);
    raw.exec(u"CREATE TABLE rooms (id INTEGER NOT NULL PRIMARY KEY, json TEXT NOT NULL, pinned_at TEXT, last_message_at TEXT)"_s);
    raw.exec(u"CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, room_id INTEGER NOT NULL, seq INTEGER NOT NULL, client_msg_id TEXT, json TEXT NOT NULL)"_s);
    // The extra columns go in after attachments and bring their own leading comma, as in ",
    // sticker TEXT". An empty string leaves the statement valid.
    raw.exec(u"CREATE TABLE pending_sends (client_msg_id TEXT NOT NULL PRIMARY KEY, room_id INTEGER NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL DEFAULT '', reply_to TEXT, mentions TEXT NOT NULL DEFAULT '[]', attachments TEXT NOT NULL DEFAULT '[]'%1, status TEXT NOT NULL, error TEXT, created_at INTEGER NOT NULL, maybe_delivered INTEGER NOT NULL DEFAULT 0 CHECK (maybe_delivered IN (0, 1)))"_s
                 .arg(outboxExtras));
    raw.exec(u"CREATE TABLE sync_state (\"key\" TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)"_s);
    raw.exec(u"CREATE INDEX messages_room_seq ON messages (room_id, seq)"_s);
    raw.exec(u"CREATE INDEX pending_room ON pending_sends (room_id, created_at)"_s);
    raw.exec(u"PRAGMA user_version = %1"_s.arg(version));
}

// Writes the row past the database class, as an older program would have left it. The sequence
// number is the id read as a number, so ids here must be numeric.
void storeRawMessage(RawDb& raw, const MirtMessageView& m) {
    raw.exec(u"INSERT INTO messages (id, room_id, seq, client_msg_id, json) VALUES (?, ?, ?, NULL, ?)"_s,
             {m.id, m.roomId, m.id.toLongLong(), QString::fromUtf8(mirtJsonText(m))});
}

MirtMessageView imageMessage(const QString& id, qint64 roomId) {
    auto m = message(id, roomId, 1, std::nullopt, MirtMessageKind::image);
    return m;
}

}  // namespace

TEST(MirtDatabaseNames, FileNameAndVersion) {
    EXPECT_EQ(mirtDbName(42), u"velkin_u42"_s);
    EXPECT_EQ(MirtDatabaseFiles::databasePath(7, u"/x/support"_s), u"/x/support/velkin_u7.sqlite"_s);
    // The number is spelled out so that raising the schema version fails here, and the upgrade
    // cases and expected versions below get looked at too.
    EXPECT_EQ(MirtDatabase::schemaVersion, 9);
}

class DatabaseFileTest : public DatabaseTest {};

TEST_F(DatabaseFileTest, NewFileForUser42HasTheWholeSchema) {
    auto db = open(42);
    EXPECT_EQ(await(db.maxSeenId()), std::nullopt);  // the first statement creates the file
    ASSERT_TRUE(QFile::exists(pathOf(42)));

    // A second, plain connection reads what is really in the file, independent of the database
    // class.
    RawDb raw(pathOf(42));
    EXPECT_EQ(raw.scalar(u"PRAGMA user_version"_s), u"9"_s);
    // Ordered by rowid, which gives the tables in the order they were created.
    EXPECT_EQ(raw.column(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"_s),
              (QStringList{u"rooms"_s, u"messages"_s, u"pending_sends"_s, u"sync_state"_s}));
    // The indexes SQLite makes by itself for the text primary keys have no SQL and are left out by
    // the NULL test.
    EXPECT_EQ(raw.column(u"SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"_s),
              (QStringList{u"CREATE INDEX messages_room_seq ON messages (room_id, seq)"_s,
                           u"CREATE INDEX pending_room ON pending_sends (room_id, created_at)"_s}));
    EXPECT_EQ(columnsOf(raw, u"rooms"_s),
              (QStringList{u"id|INTEGER|1|NULL|1"_s, u"json|TEXT|1|NULL|0"_s,
                           u"pinned_at|TEXT|0|NULL|0"_s, u"last_message_at|TEXT|0|NULL|0"_s}));
    EXPECT_EQ(columnsOf(raw, u"messages"_s),
              (QStringList{u"id|TEXT|1|NULL|1"_s, u"room_id|INTEGER|1|NULL|0"_s,
                           u"seq|INTEGER|1|NULL|0"_s, u"client_msg_id|TEXT|0|NULL|0"_s,
                           u"json|TEXT|1|NULL|0"_s}));
    EXPECT_EQ(columnsOf(raw, u"pending_sends"_s),
              (QStringList{u"client_msg_id|TEXT|1|NULL|1"_s, u"room_id|INTEGER|1|NULL|0"_s,
                           u"kind|TEXT|1|NULL|0"_s, u"body|TEXT|1|''|0"_s,
                           u"reply_to|TEXT|0|NULL|0"_s, u"mentions|TEXT|1|'[]'|0"_s,
                           u"attachments|TEXT|1|'[]'|0"_s, u"sticker|TEXT|0|NULL|0"_s,
                           u"emojis|TEXT|0|NULL|0"_s, u"poll|TEXT|0|NULL|0"_s,
                           u"zavo_refs|TEXT|0|NULL|0"_s, u"status|TEXT|1|NULL|0"_s,
                           u"error|TEXT|0|NULL|0"_s, u"created_at|INTEGER|1|NULL|0"_s,
                           u"maybe_delivered|INTEGER|1|0|0"_s, u"post_body|TEXT|0|NULL|0"_s}));
    EXPECT_EQ(columnsOf(raw, u"sync_state"_s),
              (QStringList{u"key|TEXT|1|NULL|1"_s, u"value|TEXT|1|NULL|0"_s}));
    EXPECT_TRUE(raw.scalar(u"SELECT sql FROM sqlite_master WHERE name = 'pending_sends'"_s)
                    .contains(uR"(CHECK ("maybe_delivered" IN (0, 1)))"_s));
    // The read above stored nothing, and a new file gets no staleAfter marks.
    EXPECT_EQ(raw.scalar(u"SELECT count(*) FROM sync_state"_s), u"0"_s);
    // No pragma set: SQLite's default rollback journal.
    EXPECT_EQ(raw.scalar(u"PRAGMA journal_mode"_s), u"delete"_s);
}

TEST_F(DatabaseFileTest, OlderFilesUpgradeExactly) {
    struct Case {
        const char* name;
        int version;
        QString outboxExtras;       // columns the old outbox already had
        QStringList expectedStale;  // "staleAfter:" keys after the upgrade, with values
    };
    // Rooms 5 and 9 hold messages and room 7 none. Room 5 starts with the mark 123 and has no
    // image, so version 6 resets it to 0 while versions 7 and 8 leave it alone. Room 9 starts
    // without a mark and gets 0 from versions 6 and 7, but nothing from version 8.
    const Case cases[] = {
        // Every room with a stored message is marked, even where a mark held another id; a room
        // without stored messages gets none; its other bookmarks stay.
        {"version 6", 6, {}, {u"staleAfter:5=0"_s, u"staleAfter:9=0"_s}},
        // Only rooms with a message whose JSON holds "kind":"image" anywhere; only the missing
        // columns are added.
        {"version 7", 7, u", sticker TEXT, poll TEXT"_s, {u"staleAfter:5=123"_s, u"staleAfter:9=0"_s}},
        // Only the encoded post is added; its rows keep being posted from their columns.
        {"version 8", 8, u", sticker TEXT, emojis TEXT, poll TEXT, zavo_refs TEXT"_s,
         {u"staleAfter:5=123"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives users 106, 107 and 108, so each case works on a file of its own.
        const qint64 user = 100 + c.version;
        writeOldFile(pathOf(user), c.version, c.outboxExtras);
        {
            RawDb raw(pathOf(user));
            storeRawMessage(raw, message(u"11"_s, 5));
            storeRawMessage(raw, message(u"12"_s, 5));
            // The message itself is no image; it only answers one. Its JSON still holds the image
            // kind inside the reply, which is enough for the version 7 step to mark room 9.
            auto quoted = message(u"13"_s, 9);
            MirtReplyRef reply;
            reply.id = u"1"_s;
            reply.kind = MirtMessageKind::image;
            quoted.replyTo = reply;
            storeRawMessage(raw, quoted);
            raw.exec(u"INSERT INTO sync_state VALUES ('staleAfter:5', '123'), ('hasOlder:5', '1'), ('hasOlder:7', '0')"_s);
            // Names only columns that each old version has, so the same row fits all three cases.
            raw.exec(u"INSERT INTO pending_sends (client_msg_id, room_id, kind, status, created_at) VALUES ('c1', 7, 'text', 'queued', 1)"_s);
        }
        auto db = open(user);
        // The first statement opens the file and runs the upgrade, so the raw checks have to come
        // after it. The row queued by the old program must survive, with NULL in the columns it
        // never filled.
        const auto row = await(db.pendingById(u"c1"_s));
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->sticker, std::nullopt);
        EXPECT_EQ(row->zavoRefs, std::nullopt);
        EXPECT_EQ(row->postBody, std::nullopt);

        RawDb raw(pathOf(user));
        EXPECT_EQ(raw.scalar(u"PRAGMA user_version"_s), u"9"_s);
        EXPECT_EQ(raw.column(u"SELECT \"key\" || '=' || value FROM sync_state WHERE \"key\" LIKE 'staleAfter:%' ORDER BY \"key\""_s),
                  c.expectedStale);
        EXPECT_EQ(raw.column(u"SELECT \"key\" FROM sync_state WHERE \"key\" LIKE 'hasOlder:%' ORDER BY \"key\""_s),
                  (QStringList{u"hasOlder:5"_s, u"hasOlder:7"_s}));
        const auto columns = raw.column(u"SELECT name FROM pragma_table_info('pending_sends') ORDER BY cid"_s);
        // Exactly one of each: a count of 0 means a step was skipped, and a column the old file
        // already had must not be added again. Only names are compared, since an upgraded table
        // may order its columns differently from a new one.
        for (const auto& name : {u"sticker"_s, u"emojis"_s, u"poll"_s, u"zavo_refs"_s, u"post_body"_s}) {
            EXPECT_EQ(columns.count(name), 1) << name.toStdString();
        }
    }
}

TEST_F(DatabaseFileTest, VersionSevenMarksOnlyRoomsWithImages) {
    // No extras at all, so this upgrade has to add all five later columns, unlike the version 7
    // case above.
    writeOldFile(pathOf(), 7, {});
    {
        RawDb raw(pathOf());
        storeRawMessage(raw, imageMessage(u"21"_s, 3));
        storeRawMessage(raw, message(u"22"_s, 4));
    }
    auto db = open();
    EXPECT_EQ(await(db.getSync(u"staleAfter:3"_s)), u"0"_s);
    // Room 4 gets no mark at all, which is different from a mark of 0.
    EXPECT_EQ(await(db.getSync(u"staleAfter:4"_s)), std::nullopt);
}

TEST_F(DatabaseFileTest, NewerFileIsNeverRunOnAndStartsAfresh) {
    // One above the program's own version 9, the nearest version that must be refused.
    writeOldFile(pathOf(), 10, {});
    {
        RawDb raw(pathOf());
        raw.exec(u"INSERT INTO sync_state VALUES ('maxSeenId', '500')"_s);
    }
    // A leftover journal must go together with the file it belonged to, because SQLite could
    // otherwise apply it to the new file of the same name.
    QFile(pathOf() + u"-journal"_s).open(QIODevice::WriteOnly);
    ConsoleLines console;
    auto db = open();
    // The stored 500 is gone: the old contents are dropped, not carried over.
    EXPECT_EQ(await(db.maxSeenId()), std::nullopt);
    drainEvents();
    EXPECT_EQ(console.containing(u"schema version 10, newer than 9"_s), 1) << console.lines.join(u'\n').toStdString();

    RawDb raw(pathOf());
    // The file now at the path was made by this program, with its own version and an empty
    // sync_state.
    EXPECT_EQ(raw.scalar(u"PRAGMA user_version"_s), u"9"_s);
    EXPECT_EQ(raw.scalar(u"SELECT count(*) FROM sync_state"_s), u"0"_s);
    EXPECT_FALSE(QFile::exists(pathOf() + u"-journal"_s));
}

TEST_F(DatabaseFileTest, FileThatIsNoDatabaseFailsTheFirstStatementAndStaysAsItWas) {
    QDir().mkpath(dir());
    {
        QFile file(pathOf());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A database file starts with a fixed header, which these bytes lack, so SQLite rejects
        // the file when it first reads it.
        file.write(QByteArray(4096, 'x'));
    }
    ConsoleLines console;
    auto db = open();
    // Opening alone does not fail; the error reaches whoever awaits the first statement.
    EXPECT_THROW(await(db.maxSeenId()), MirtDatabaseError);
    drainEvents();
    EXPECT_EQ(console.containing(u"本機聊天資料庫存取失敗"_s), 1);
    QFile file(pathOf());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Unlike a file with a newer version, an unreadable one is not replaced: every byte must still
    // be there.
    EXPECT_EQ(file.readAll(), QByteArray(4096, 'x'));
}

TEST_F(DatabaseFileTest, CloseTwiceGivesTheSameCompletionAndLaterStatementsFail) {
    auto db = open();
    await(db.setSync(u"a"_s, u"1"_s));
    auto first = db.close();
    // Called while the first closing may still be running. Both results are awaited, so neither
    // may hang or throw.
    auto second = db.close();
    await(std::move(first));
    await(std::move(second));
    EXPECT_THROW(await(db.getSync(u"a"_s)), MirtDatabaseError);
}

TEST_F(DatabaseFileTest, QuickSignOutAndInWaitsForTheEarlierClosing) {
    auto before = open(7);
    // Gives the later read a value to find, and makes sure the earlier connection is really open.
    await(before.setSync(u"a"_s, u"1"_s));
    // The shutdown (dispose, then close) is still running when the same user signs in again.
    Completer<void> disposed;
    // Captures nothing and takes its values as parameters, because a coroutine keeps its
    // parameters in its own frame while captures would end with the lambda object. The other
    // coroutine lambdas in this file do the same.
    auto shutdown = [](Completer<void> disposed, MirtDatabase db) -> QCoro::Task<void> {
        co_await disposed;
        auto closing = db.close();
        co_await std::move(closing);
    };
    // The closing is recorded under user 7 before the second open, so the new connection finds it
    // and waits.
    MirtDatabase::trackClosing(7, shutdown(disposed, before));
    auto after = open(7);
    bool read = false;
    bool closedFirst = false;
    // Notes whether the closing was still recorded at the moment the read came back. The flags are
    // locals of the test, which awaits the task before it ends.
    auto reading = [](MirtDatabase db, bool* done, bool* closedFirst) -> QCoro::Task<std::optional<QString>> {
        auto value = co_await db.getSync(u"a"_s);
        *done = true;
        *closedFirst = !MirtDatabaseFiles::isClosing(7);
        co_return value;
    };
    auto task = reading(after, &read, &closedFirst);
    // The earlier connection, still open, answers a read handed in after this one: the file
    // is there to be read, so this one is held by the closing alone.
    EXPECT_EQ(await(before.getSync(u"a"_s)), u"1"_s);
    EXPECT_FALSE(read);
    // Lets the shutdown go on to close the earlier connection; only then may the waiting read run
    // and return the value stored before.
    disposed.complete();
    EXPECT_EQ(await(std::move(task)), u"1"_s);
    EXPECT_TRUE(closedFirst) << "the read came back before the earlier closing had ended";
}

TEST(MirtDatabaseClosing, TrackingAndWaiting) {
    // Nothing closing: at once.
    auto none = MirtDatabaseFiles::waitAllClosing();
    // Ready without any event being run, so a caller with nothing to wait for is not delayed.
    EXPECT_TRUE(none.isReady());

    // A failing closing still ends the wait normally.
    Completer<void> failing;
    auto fails = [](Completer<void> c) -> QCoro::Task<void> { co_await c; };
    MirtDatabase::trackClosing(3, fails(failing));
    // Begun before the failure, so it is waiting on a closing that is still running when the error
    // comes.
    auto wait = MirtDatabase::waitAllClosing();
    failing.completeError(std::make_exception_ptr(MirtError(u"dispose failed"_s)));
    await(std::move(wait));
    // The entry goes even after an error; one left behind would show user 3 as closing for good.
    EXPECT_FALSE(MirtDatabaseFiles::isClosing(3));

    // User 7 closing twice: the entry stays until the second closing ends.
    Completer<void> first;
    Completer<void> second;
    MirtDatabase::trackClosing(7, fails(first));
    // A second closing for the same user is recorded while the first still runs.
    MirtDatabase::trackClosing(7, fails(second));
    first.complete();
    // The end of the first closing must not clear the entry, as the second is still pending. No
    // events are run between completing and checking, so the entry has to be up to date as soon as
    // complete() returns.
    EXPECT_TRUE(MirtDatabaseFiles::isClosing(7));
    second.complete();
    EXPECT_FALSE(MirtDatabaseFiles::isClosing(7));
}

TEST(MirtDatabaseClosing, DeletingFilesWaitsForTheClosingAndDeletesWhatExists) {
    QTemporaryDir tmp;
    const QString base = tmp.path() + u"/velkin_u9"_s;
    for (const auto& suffix : {u".sqlite"_s, u".sqlite-journal"_s, u".sqlite-wal"_s}) {
        QFile(base + suffix).open(QIODevice::WriteOnly);
    }
    // Starts with the same characters as user 9's files, so a deletion that matched by prefix
    // would take it too.
    QFile(tmp.path() + u"/velkin_u90.sqlite"_s).open(QIODevice::WriteOnly);
    Completer<void> closing;
    auto follows = [](Completer<void> c) -> QCoro::Task<void> { co_await c; };
    MirtDatabase::trackClosing(9, follows(closing));

    // Started but not awaited, as it cannot end before the closing does.
    auto deleting = MirtDatabase::deleteFilesFor(9, tmp.path());
    // A later deletion of a user with nothing closing has run to its end; this one, had it not
    // waited for the closing, would have as well.
    await(MirtDatabase::deleteFilesFor(91, tmp.path()));
    EXPECT_FALSE(deleting.isReady());
    EXPECT_TRUE(QFile::exists(base + u".sqlite"_s));
    closing.complete();
    await(std::move(deleting));
    // Goes through every suffix the program knows, not just the three created above.
    for (const auto& suffix : MirtDatabaseFiles::fileSuffixes()) {
        EXPECT_FALSE(QFile::exists(base + suffix)) << suffix.toStdString();
    }
    EXPECT_TRUE(QFile::exists(tmp.path() + u"/velkin_u90.sqlite"_s));
}

TEST(MirtDatabaseClosing, TheUserDataCleanerDeletesTheUsersFiles) {
    // The provider's default uses the platform's folder; point it at a test folder.
    QTemporaryDir tmp;
    // Kept to be put back at the end, since the environment is shared by all tests in the process.
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", tmp.path().toUtf8());
    const QString dir = MirtDatabaseFiles::defaultDir();
    // Stops the test before any file is created or deleted unless the default folder lies inside
    // the temporary one.
    ASSERT_TRUE(dir.startsWith(tmp.path()));
    QDir().mkpath(dir);
    QFile(dir + u"/velkin_u5.sqlite"_s).open(QIODevice::WriteOnly);
    ProviderContainer container;
    auto cleaner = container.read(mirtUserDataCleanerProvider);
    // The provider gives a function taking the user id; the test awaits the deletion before it
    // looks for the file.
    await(cleaner(5));
    EXPECT_FALSE(QFile::exists(dir + u"/velkin_u5.sqlite"_s));
    // A null value means the variable was not set, so it is removed again instead of being left
    // set to an empty one.
    if (before.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", before);
    }
}
