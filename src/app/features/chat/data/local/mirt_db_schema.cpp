/*
 * Brings the local chat database to the table layout the program works with, guided by the version
 * number stored in the file. Version 0, which SQLite reports for a file that never set one, gets
 * the tables and indexes; a lower version gets its missing columns and stale marks for rooms; a
 * higher or negative one has its file deleted and then counts as new. A layout change has to go
 * into both createSchema and upgradeFrom, or new and old files drift apart.
 */
#include "features/chat/data/local/mirt_db_schema.h"

#include "features/chat/data/local/mirt_db_connection.h"

#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace {

void createSchema(MirtDbConnection& c) {
    c.execute(
        uR"(CREATE TABLE "rooms" ("id" INTEGER NOT NULL PRIMARY KEY, "json" TEXT NOT NULL, )"
        uR"("pinned_at" TEXT NULL, "last_message_at" TEXT NULL))"_s);
    c.execute(
        uR"(CREATE TABLE "messages" ("id" TEXT NOT NULL PRIMARY KEY, "room_id" INTEGER NOT NULL, )"
        uR"("seq" INTEGER NOT NULL, "client_msg_id" TEXT NULL, "json" TEXT NOT NULL))"_s);
    // The columns upgradeFrom can add are nullable here as well, so new and upgraded files take
    // the same rows. ALTER TABLE puts them at the end, so the column order can differ between
    // files.
    c.execute(
        uR"(CREATE TABLE "pending_sends" ("client_msg_id" TEXT NOT NULL PRIMARY KEY, )"
        uR"("room_id" INTEGER NOT NULL, "kind" TEXT NOT NULL, "body" TEXT NOT NULL DEFAULT '', )"
        uR"("reply_to" TEXT NULL, "mentions" TEXT NOT NULL DEFAULT '[]', )"
        uR"("attachments" TEXT NOT NULL DEFAULT '[]', "sticker" TEXT NULL, "emojis" TEXT NULL, )"
        uR"("poll" TEXT NULL, "zavo_refs" TEXT NULL, "status" TEXT NOT NULL, "error" TEXT NULL, )"
        uR"("created_at" INTEGER NOT NULL, "maybe_delivered" INTEGER NOT NULL DEFAULT 0 )"
        uR"(CHECK ("maybe_delivered" IN (0, 1)), "post_body" TEXT NULL))"_s);
    c.execute(
        uR"(CREATE TABLE "sync_state" ("key" TEXT NOT NULL PRIMARY KEY, "value" TEXT NOT NULL))"_s);
    c.execute(u"CREATE INDEX messages_room_seq ON messages (room_id, seq)"_s);
    c.execute(u"CREATE INDEX pending_room ON pending_sends (room_id, created_at)"_s);
}

void upgradeFrom(MirtDbConnection& c, int from) {
    QSet<QString> columns;
    auto& info = c.select(u"PRAGMA table_info(pending_sends)"_s);
    while (info.next()) columns.insert(info.value(u"name"_s).toString());
    c.done(info);
    // By name, so a file that already has some of them is upgraded all the same.
    for (const auto& column : {u"sticker"_s, u"poll"_s, u"emojis"_s, u"zavo_refs"_s, u"post_body"_s}) {
        if (!columns.contains(column)) {
            c.execute(u"ALTER TABLE pending_sends ADD COLUMN \"%1\" TEXT"_s.arg(column));
        }
    }
    // Older files may miss messages of every stored room; version 7 missed image updates only.
    if (from < 7) {
        // From version 5, say, a room 42 with stored messages gets the row staleAfter:42 with
        // value 0. GROUP BY makes that one row per room, and OR REPLACE overwrites a mark already
        // there.
        c.write(MirtDbTable::syncState,
                uR"(INSERT OR REPLACE INTO sync_state ("key", value) SELECT 'staleAfter:' || room_id, ? FROM messages GROUP BY room_id)"_s,
                {u"0"_s});
    } else if (from < 8) {
        // The pattern relies on compact JSON: a space after the colon would hide the image rows.
        c.write(MirtDbTable::syncState,
                uR"(INSERT OR REPLACE INTO sync_state ("key", value) SELECT 'staleAfter:' || room_id, ? FROM messages WHERE json LIKE '%"kind":"image"%' GROUP BY room_id)"_s,
                {u"0"_s});
    }
}

void startAfresh(MirtDbConnection& c, int version) {
    c.closeFile();
    // The side files go too: SQLite could apply a leftover journal to the new database of the same
    // name.
    for (const auto& suffix : {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s}) {
        QFile file(c.path() + suffix);
        if (file.exists() && !file.remove()) {
            throw MirtDatabaseError(
                u"the local database has schema version %1, newer than %2, and could not be "
                u"replaced: %3"_s.arg(version).arg(kMirtDbSchemaVersion).arg(file.errorString()));
        }
    }
    c.report(std::make_exception_ptr(MirtDatabaseError(
                 u"the local database had schema version %1, newer than %2; it was replaced by "
                 u"an empty one"_s.arg(version).arg(kMirtDbSchemaVersion))),
             u"本機聊天資料庫版本較新，已重建快取"_s);
    c.openFile();
}

}  // namespace

void mirtDbSetUpSchema(MirtDbConnection& c) {
    int version = c.userVersion();
    if (version > kMirtDbSchemaVersion || version < 0) {
        // Written by a newer program: its tables may mean something else, and the cache
        // can be fetched again.
        startAfresh(c, version);
        version = c.userVersion();
    }
    if (version == kMirtDbSchemaVersion) return;
    // Change and version number commit together, so after a failed step the next opening sees the
    // old number and tries again.
    c.transaction([&] {
        if (version == 0) {
            createSchema(c);
        } else {
            upgradeFrom(c, version);
        }
        c.execute(u"PRAGMA user_version = %1"_s.arg(kMirtDbSchemaVersion));
    });
}
