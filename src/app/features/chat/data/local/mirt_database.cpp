#include "features/chat/data/local/mirt_database.h"

#include "features/chat/data/db_files/mirt_database_files.h"
#include "features/chat/data/local/mirt_db_rows.h"
#include "features/chat/data/local/mirt_db_schema.h"
#include "features/chat/models/mirt_id.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace mirt::db;

static_assert(MirtDatabase::schemaVersion == kMirtDbSchemaVersion);

namespace {

const QString kMaxSeenKey = u"maxSeenId"_s;

// SQLite's temporary files go to the platform's temporary directory; set once, before the
// first database opens.
void pointTemporaryFilesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray dir = QDir::toNativeSeparators(StandardAppPaths().temporaryDir()).toUtf8();
        if (!dir.isEmpty()) sqlite3_temp_directory = sqlite3_mprintf("%s", dir.constData());
    });
}

// The latest close of each user's connection, so that the next connection to the same file
// opens after it (a quick sign-out and sign-in would otherwise meet the old one's lock).
// Touched only from the UI event loop.
std::map<qint64, Completer<void>>& connectionClosings() {
    static std::map<qint64, Completer<void>> map;
    return map;
}

QCoro::Task<void> openAfterClosings(qint64 userId) {
    co_await MirtDatabaseFiles::waitClosingOf(userId);
    auto& map = connectionClosings();
    if (auto it = map.find(userId); it != map.end()) {
        const Completer<void> closed = it->second;
        co_await closed;
    }
}

QCoro::Task<void> followClose(std::shared_ptr<MirtDbWorker> worker, qint64 userId,
                              Completer<void> closed) {
    auto closing = worker->close();
    co_await std::move(closing);
    auto& map = connectionClosings();
    if (auto it = map.find(userId); it != map.end() && it->second == closed) map.erase(it);
    closed.complete();
}

std::optional<MirtRoomView> readRoomById(MirtDbConnection& c, qint64 roomId) {
    auto& q = c.select(u"SELECT json FROM rooms WHERE id = ?"_s, {roomId});
    std::optional<MirtRoomView> room;
    if (q.next()) room = decodeRoom(q.value(0).toString());
    c.done(q);
    return room;
}

// The whole list on SQLite's own interface: each row's JSON goes to the parser as the UTF-8 it
// is stored in, with no UTF-16 copies and cached values between, into a list sized once.
QList<MirtRoomView> readAllRooms(MirtDbConnection& c) {
    QList<MirtRoomView> rooms;
    sqlite3_stmt* count = c.prepareRaw("SELECT count(*) FROM rooms");
    if (c.stepRawRow(count)) {
        rooms.reserve(qsizetype(sqlite3_column_int64(count, 0)));
        sqlite3_reset(count);
    }
    // The keys are sorted alone and each row's JSON is read after, in that order: sorting the
    // rows with their JSON took 5.9 ms for 500 rooms against 3.9 ms. The CROSS JOIN keeps the
    // sorted keys the outer loop; LIMIT -1 keeps the subquery from being flattened.
    sqlite3_stmt* q = c.prepareRaw(
        "SELECT r.json FROM (SELECT id FROM rooms ORDER BY (pinned_at IS NULL), pinned_at DESC, "
        "(last_message_at IS NULL), last_message_at DESC, id DESC LIMIT -1) k "
        "CROSS JOIN rooms r ON r.id = k.id");
    struct ResetOnExit {
        sqlite3_stmt* statement;
        ~ResetOnExit() { sqlite3_reset(statement); }
    } reset{q};
    while (c.stepRawRow(q)) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        const int size = sqlite3_column_bytes(q, 0);
        rooms.append(decodeRoomUtf8(QByteArray::fromRawData(text ? text : "", size)));
    }
    return rooms;
}

// SQLite's order of two texts (of their UTF-8 bytes): code point order, which UTF-16 code
// units keep except for the surrogates, below U+E000 in UTF-16 and above U+FFFF as code points.
int compareAsStored(QStringView a, QStringView b) {
    const auto rank = [](char16_t u) {
        return u < 0xD800 ? char32_t(u) : u < 0xE000 ? char32_t(u) + 0x2000 : char32_t(u) - 0x800;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) return rank(x) < rank(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The room list's ORDER BY in readAllRooms over the values writeRooms stores, for putting a
// re-read room back where a whole read would put it.
bool roomListBefore(const MirtRoomView& a, const MirtRoomView& b) {
    if (a.pinnedAt.has_value() != b.pinnedAt.has_value()) return a.pinnedAt.has_value();
    if (a.pinnedAt) {
        if (const int c = compareAsStored(*a.pinnedAt, *b.pinnedAt)) return c > 0;
    }
    if (a.lastMessageAt.has_value() != b.lastMessageAt.has_value())
        return a.lastMessageAt.has_value();
    if (a.lastMessageAt) {
        if (const int c = compareAsStored(*a.lastMessageAt, *b.lastMessageAt)) return c > 0;
    }
    return a.id > b.id;
}

bool isShownRoom(const MirtRoomView& room) {
    return !room.hidden.value_or(false);
}

QList<MirtRoomView> readShownRooms(MirtDbConnection& c) {
    auto rooms = readAllRooms(c);
    rooms.removeIf([](const MirtRoomView& room) { return !isShownRoom(room); });
    return rooms;
}

// The shown list with the given rooms read again: each leaves its place and, when it is still
// stored and shown, goes back where the order puts it now.
std::function<void(QList<MirtRoomView>&)> reReadShownRooms(MirtDbConnection& c,
                                                           const QSet<qint64>& ids) {
    QList<MirtRoomView> current;
    for (const qint64 id : ids) {
        if (auto room = readRoomById(c, id); room && isShownRoom(*room))
            current.append(std::move(*room));
    }
    return [ids, current = std::move(current)](QList<MirtRoomView>& list) {
        list.removeIf([&ids](const MirtRoomView& room) { return ids.contains(room.id); });
        for (const auto& room : current) {
            list.insert(std::lower_bound(list.cbegin(), list.cend(), room, roomListBefore), room);
        }
    };
}

void writeRooms(MirtDbConnection& c, const QList<MirtRoomView>& rooms, const QString& sql) {
    auto& q = c.prepare(sql);
    for (const auto& room : rooms) {
        q.bindValue(0, room.id);
        q.bindValue(1, roomJson(room));
        q.bindValue(2, nullableText(room.pinnedAt));
        q.bindValue(3, nullableText(room.lastMessageAt));
        c.step(q);
        q.finish();
        c.touch(MirtDbTable::rooms, room.id);
    }
}

std::optional<QString> readSync(MirtDbConnection& c, const QString& key) {
    auto& q = c.select(uR"(SELECT value FROM sync_state WHERE "key" = ?)"_s, {text(key)});
    std::optional<QString> value;
    if (q.next()) value = q.value(0).toString();
    c.done(q);
    return value;
}

void writeSync(MirtDbConnection& c, const QString& key, const QString& value) {
    c.write(MirtDbTable::syncState,
            uR"(INSERT INTO sync_state ("key", value) VALUES (?, ?) ON CONFLICT ("key") DO UPDATE SET value = excluded.value)"_s,
            {text(key), text(value)});
}

}  // namespace

// ---- life ----

MirtDatabase MirtDatabase::forUser(qint64 userId, QString dir) {
    pointTemporaryFilesOnce();
    const QString path = MirtDatabaseFiles::databasePath(userId, dir);
    auto gate = [userId] { return openAfterClosings(userId); };
    return MirtDatabase(MirtDbWorker::start(path, &mirtDbSetUpSchema, gate), userId);
}

QCoro::Task<void> MirtDatabase::close() const {
    auto worker = _worker;
    if (!worker->isClosing()) {
        Completer<void> closed;
        connectionClosings()[_userId] = closed;
        mirtSpawn(followClose(worker, _userId, closed), u"database close"_s);
    }
    auto closing = worker->close();
    co_await std::move(closing);
}

void MirtDatabase::trackClosing(qint64 userId, QCoro::Task<void> closing) {
    MirtDatabaseFiles::trackClosing(userId, std::move(closing));
}

QCoro::Task<void> MirtDatabase::waitAllClosing() {
    return MirtDatabaseFiles::waitAllClosing();
}

QCoro::Task<void> MirtDatabase::deleteFilesFor(qint64 userId, QString dir) {
    return MirtDatabaseFiles::deleteFilesFor(userId, std::move(dir));
}

// ---- rooms ----

QCoro::Task<std::optional<MirtRoomView>> MirtDatabase::roomById(qint64 roomId) const {
    return run<std::optional<MirtRoomView>>(
        [roomId](MirtDbConnection& c) { return readRoomById(c, roomId); });
}

QCoro::Task<void> MirtDatabase::upsertRoom(MirtRoomView room) const {
    return run<void>([room = std::move(room)](MirtDbConnection& c) {
        writeRooms(c, {room},
                   u"INSERT INTO rooms (id, json, pinned_at, last_message_at) VALUES (?, ?, ?, ?) "
                   u"ON CONFLICT (id) DO UPDATE SET json = excluded.json, "
                   u"pinned_at = excluded.pinned_at, last_message_at = excluded.last_message_at"_s);
    });
}

QCoro::Task<void> MirtDatabase::replaceRooms(QList<MirtRoomView> rooms, QSet<qint64> deletable) const {
    return run<void>([rooms = std::move(rooms), deletable = std::move(deletable)](MirtDbConnection& c) {
        c.transaction([&] {
            QSet<qint64> kept;
            for (const auto& room : rooms) kept.insert(room.id);
            QSet<qint64> withOutbox;
            auto& outbox = c.select(u"SELECT DISTINCT room_id FROM pending_sends"_s);
            while (outbox.next()) withOutbox.insert(outbox.value(0).toLongLong());
            c.done(outbox);
            QList<qint64> stored;
            auto& ids = c.select(u"SELECT id FROM rooms"_s);
            while (ids.next()) stored.append(ids.value(0).toLongLong());
            c.done(ids);
            for (const qint64 id : std::as_const(stored)) {
                // A room with unsent messages stays, so that they can still be sent or shown.
                if (!kept.contains(id) && deletable.contains(id) && !withOutbox.contains(id)) {
                    deleteRoomData(c, id);
                }
            }
            writeRooms(c, rooms,
                       u"INSERT OR REPLACE INTO rooms (id, json, pinned_at, last_message_at) "
                       u"VALUES (?, ?, ?, ?)"_s);
            // The list as a whole: its watchers read it whole again.
            if (!rooms.isEmpty()) c.touch(MirtDbTable::rooms);
        });
    });
}

QCoro::Task<QList<MirtRoomView>> MirtDatabase::allRooms() const {
    return run<QList<MirtRoomView>>([](MirtDbConnection& c) { return readAllRooms(c); });
}

QCoro::Task<QSet<qint64>> MirtDatabase::roomIds() const {
    return run<QSet<qint64>>([](MirtDbConnection& c) {
        QSet<qint64> ids;
        auto& q = c.select(u"SELECT id FROM rooms"_s);
        while (q.next()) ids.insert(q.value(0).toLongLong());
        c.done(q);
        return ids;
    });
}

QCoro::Task<void> MirtDatabase::deleteRoom(qint64 roomId) const {
    return run<void>([roomId](MirtDbConnection& c) {
        c.transaction([&] { deleteRoomData(c, roomId); });
    });
}

Stream<QList<MirtRoomView>> MirtDatabase::watchRooms() const {
    return _worker->watchPatched<QList<MirtRoomView>>(MirtDbTable::rooms, &readShownRooms,
                                                      &reReadShownRooms);
}

Stream<std::optional<MirtRoomView>> MirtDatabase::watchRoom(qint64 roomId) const {
    return _worker->watchRoom<std::optional<MirtRoomView>>(
        MirtDbTable::rooms, roomId,
        [roomId](MirtDbConnection& c) { return readRoomById(c, roomId); });
}

// ---- sync bookmarks ----

QCoro::Task<std::optional<QString>> MirtDatabase::getSync(QString key) const {
    return run<std::optional<QString>>(
        [key = std::move(key)](MirtDbConnection& c) { return readSync(c, key); });
}

QCoro::Task<void> MirtDatabase::setSync(QString key, QString value) const {
    return run<void>([key = std::move(key), value = std::move(value)](MirtDbConnection& c) {
        writeSync(c, key, value);
    });
}

QCoro::Task<int> MirtDatabase::deleteSync(QString key) const {
    return run<int>([key = std::move(key)](MirtDbConnection& c) {
        return c.write(MirtDbTable::syncState, uR"(DELETE FROM sync_state WHERE "key" = ?)"_s,
                       {text(key)});
    });
}

QCoro::Task<std::optional<QString>> MirtDatabase::maxSeenId() const {
    return getSync(kMaxSeenKey);
}

QCoro::Task<std::optional<QString>> MirtDatabase::advanceMaxSeenId(QString id) const {
    return run<std::optional<QString>>([id = std::move(id)](MirtDbConnection& c) {
        return c.transaction([&] {
            const auto stored = readSync(c, kMaxSeenKey);
            const auto next = maxMirtId(stored, id);
            if (next && next != stored) writeSync(c, kMaxSeenKey, *next);
            return next;
        });
    });
}
