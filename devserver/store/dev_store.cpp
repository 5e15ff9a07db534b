#include "devserver/store/dev_store.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// createSchema writes this into meta and refuses a file that holds another number.
constexpr int kSchemaVersion = 1;
// 2020-01-01T00:00:00Z: the origin of the time part of message ids.
constexpr qint64 kIdEpochMs = 1577836800000;

// A text for a NOT NULL column: the SQLite driver binds a null QString as NULL.
QVariant text(const QString& v) { return v.isNull() ? QVariant(u""_s) : QVariant(v); }
// An empty optional becomes a typed null variant, which the driver binds as NULL.
QVariant nullable(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}
QVariant nullable(const std::optional<qint64>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}
// Keeps NULL apart from an empty text: the first gives nullopt, the second an empty string.
std::optional<QString> optText(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toString();
}
std::optional<qint64> optInt(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toLongLong();
}
// An empty array is stored as "[]", which satisfies the NOT NULL columns.
QString jsonText(const QJsonArray& a) {
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}
QString jsonText(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
// Text that is not a JSON array, NULL included, reads as an empty array and raises no error.
QJsonArray jsonArray(const QVariant& v) {
    return QJsonDocument::fromJson(v.toString().toUtf8()).array();
}
QJsonObject jsonObject(const QVariant& v) {
    return QJsonDocument::fromJson(v.toString().toUtf8()).object();
}

// The order is a contract: readUser reads by position and insertUser binds in the same order. A
// new column must be added in all three places.
const QString kUserColumns =
    u"id, handle, name, email, avatar, access, state, status_text, forbidden, features, notify_mode"_s;

DevUser readUser(const QSqlQuery& q) {
    DevUser u;
    u.id = q.value(0).toLongLong();
    u.handle = q.value(1).toString();
    u.name = q.value(2).toString();
    u.email = q.value(3).toString();
    u.avatar = optText(q.value(4));
    u.access = q.value(5).toString();
    u.state = q.value(6).toString();
    u.statusText = q.value(7).toString();
    u.forbidden = q.value(8).toBool();
    u.features = jsonObject(q.value(9));
    u.notifyMode = q.value(10).toString();
    return u;
}

// readRoom and insertRoom rely on this order, and roomsOf spells out the same columns with its own
// table alias.
const QString kRoomColumns = u"id, type, name, avatar, created_at, temporary, archive_at"_s;

// at is the index of the room's first column, for rows that carry other columns in front.
DevRoom readRoom(const QSqlQuery& q, int at = 0) {
    DevRoom r;
    r.id = q.value(at).toLongLong();
    r.type = q.value(at + 1).toString();
    r.name = q.value(at + 2).toString();
    r.avatar = optText(q.value(at + 3));
    r.createdAt = q.value(at + 4).toLongLong();
    r.temporary = q.value(at + 5).toBool();
    r.archiveAt = optText(q.value(at + 6));
    return r;
}

// The m. prefix means each query using this list must name the messages table m. insertMessage
// writes the same order without the prefix, and readMessage reads it by position.
const QString kMessageColumns =
    u"m.id, m.room_id, m.sender_id, m.kind, m.text, m.file_ids, m.reply_to_id, m.mentions, m.meta, "
    u"m.client_msg_id, m.created_at, m.zavo_refs"_s;

DevMessage readMessage(const QSqlQuery& q) {
    DevMessage m;
    m.id = q.value(0).toLongLong();
    m.roomId = q.value(1).toLongLong();
    m.senderId = optInt(q.value(2));
    m.kind = q.value(3).toString();
    m.text = q.value(4).toString();
    for (const auto& v : jsonArray(q.value(5))) m.fileIds.append(v.toString());
    m.replyToId = optInt(q.value(6));
    m.mentions = jsonArray(q.value(7));
    // NULL leaves meta unset, while a stored empty object sets it to an empty object.
    if (!q.value(8).isNull()) m.meta = jsonObject(q.value(8));
    m.clientMsgId = optText(q.value(9));
    m.createdAt = q.value(10).toLongLong();
    m.zavoRefs = jsonArray(q.value(11));
    return m;
}

// Shared by readFile and insertFile, which both depend on the order.
const QString kFileColumns =
    u"id, owner_id, room_id, kind, name, mime, size, duration_ms, message_id, created_at"_s;

DevFile readFile(const QSqlQuery& q) {
    DevFile f;
    f.id = q.value(0).toString();
    f.ownerId = q.value(1).toLongLong();
    f.roomId = q.value(2).toLongLong();
    f.kind = q.value(3).toString();
    f.name = q.value(4).toString();
    f.mime = q.value(5).toString();
    f.size = q.value(6).toLongLong();
    f.durationMs = optInt(q.value(7));
    f.messageId = optInt(q.value(8));
    f.createdAt = q.value(9).toLongLong();
    return f;
}

// Resets a read statement when the caller is done with it, so that no cached statement keeps a
// read transaction open between calls.
struct Finish {
    // A reference, because the query belongs to the statement cache and outlives this guard. The
    // destructor also runs when reading a row throws.
    QSqlQuery& q;
    ~Finish() { q.finish(); }
};

}  // namespace

// Qt keeps connection names in one process-wide registry, so a random suffix lets several stores
// exist side by side.
DevStore::DevStore() : _connection(u"velkin-devserver-"_s + QUuid::createUuid().toString()) {}

DevStore::~DevStore() {
    // The cached queries must go before removeDatabase: Qt expects no query on a connection at the
    // time it is removed. The contains check covers a store that was never opened.
    _queries.clear();
    if (QSqlDatabase::contains(_connection)) {
        QSqlDatabase::database(_connection, false).close();
        QSqlDatabase::removeDatabase(_connection);
    }
}

void DevStore::open(const QString& path) {
    auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, _connection);
    // An empty path gives a database in memory that vanishes with the connection, which is why the
    // journal settings below are skipped for it.
    db.setDatabaseName(path.isEmpty() ? u":memory:"_s : path);
    if (!db.open()) throw DevStoreError("cannot open the database: " + db.lastError().text().toStdString());
    if (!path.isEmpty()) {
        // Accepted writes must survive a killed process; WAL with NORMAL sync does that
        // without an fsync per message.
        exec(u"PRAGMA journal_mode=WAL"_s);
        exec(u"PRAGMA synchronous=NORMAL"_s);
    }
    exec(u"PRAGMA foreign_keys=ON"_s);
    createSchema();
    // Message ids continue after the highest stored one, even if the clock now lies behind the
    // last run.
    auto& q = run(u"SELECT COALESCE(MAX(id), 0) FROM messages"_s);
    Finish finish{q};
    if (q.next()) _lastMessageId = q.value(0).toLongLong();
}

void DevStore::createSchema() {
    // Created outside the transaction, because the version check reads this table before anything
    // else exists.
    exec(u"CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"_s);
    const auto version = meta(u"schemaVersion"_s);
    // A new database has no version and passes. A mismatch stops here, before the other tables are
    // touched.
    if (version && version->toInt() != kSchemaVersion) {
        throw DevStoreError("the database was written by another version of velkin-devserver");
    }
    transaction([this] {
        // IF NOT EXISTS skips a table that is already there, whatever its columns. A column added
        // to one of these statements would therefore not appear in an existing file.
        exec(u"CREATE TABLE IF NOT EXISTS users ("
             u"id INTEGER PRIMARY KEY, handle TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
             u"email TEXT NOT NULL UNIQUE, avatar TEXT, access TEXT NOT NULL, state TEXT NOT NULL, "
             u"status_text TEXT NOT NULL, forbidden INTEGER NOT NULL, features TEXT NOT NULL, "
             u"notify_mode TEXT NOT NULL)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS sessions ("
             u"token_hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
             u"created_at INTEGER NOT NULL, revoked_at INTEGER)"_s);
        // Deletion is recorded beside users; the user row stays, since messages, memberships and
        // files refer to it.
        exec(u"CREATE TABLE IF NOT EXISTS deleted_users ("
             u"user_id INTEGER PRIMARY KEY REFERENCES users(id), deleted_at INTEGER NOT NULL)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS rooms ("
             u"id INTEGER PRIMARY KEY, type TEXT NOT NULL, name TEXT NOT NULL, avatar TEXT, "
             u"created_at INTEGER NOT NULL, temporary INTEGER NOT NULL, archive_at TEXT)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS members ("
             u"room_id INTEGER NOT NULL REFERENCES rooms(id), user_id INTEGER NOT NULL REFERENCES users(id), "
             u"role TEXT NOT NULL, last_read_id INTEGER NOT NULL, PRIMARY KEY (room_id, user_id))"_s);
        exec(u"CREATE INDEX IF NOT EXISTS members_by_user ON members(user_id)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS messages ("
             u"id INTEGER PRIMARY KEY, room_id INTEGER NOT NULL REFERENCES rooms(id), "
             u"sender_id INTEGER REFERENCES users(id), kind TEXT NOT NULL, text TEXT NOT NULL, "
             u"file_ids TEXT NOT NULL, reply_to_id INTEGER, mentions TEXT NOT NULL, meta TEXT, "
             u"client_msg_id TEXT, created_at INTEGER NOT NULL, zavo_refs TEXT NOT NULL)"_s);
        // Lets page and the latest-message lookups walk one room in id order without sorting.
        exec(u"CREATE INDEX IF NOT EXISTS messages_by_room ON messages(room_id, id)"_s);
        // A sender cannot store the same client id twice: a second insert fails, and
        // messageByClientId finds the first. Messages without a client id are outside the index
        // and may repeat freely.
        exec(u"CREATE UNIQUE INDEX IF NOT EXISTS messages_by_client_id "
             u"ON messages(sender_id, client_msg_id) WHERE client_msg_id IS NOT NULL"_s);
        // One row per mentioned user of a message; user 0 stands for everyone.
        exec(u"CREATE TABLE IF NOT EXISTS mentions ("
             u"message_id INTEGER NOT NULL REFERENCES messages(id), user_id INTEGER NOT NULL, "
             u"PRIMARY KEY (message_id, user_id))"_s);
        exec(u"CREATE TABLE IF NOT EXISTS files ("
             u"id TEXT PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(id), "
             u"room_id INTEGER NOT NULL REFERENCES rooms(id), kind TEXT NOT NULL, name TEXT NOT NULL, "
             u"mime TEXT NOT NULL, size INTEGER NOT NULL, duration_ms INTEGER, message_id INTEGER, "
             u"created_at INTEGER NOT NULL)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS file_bytes ("
             u"id TEXT PRIMARY KEY REFERENCES files(id), bytes BLOB NOT NULL)"_s);
        // Later additions: new tables only, so files of the same version keep opening.
        exec(u"CREATE TABLE IF NOT EXISTS message_state ("
             u"message_id INTEGER PRIMARY KEY REFERENCES messages(id), state TEXT NOT NULL)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS pins ("
             u"room_id INTEGER NOT NULL REFERENCES rooms(id), message_id INTEGER NOT NULL, "
             u"pinned_at INTEGER NOT NULL, PRIMARY KEY (room_id, message_id))"_s);
        exec(u"CREATE TABLE IF NOT EXISTS categories ("
             u"id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
             u"name TEXT NOT NULL, sort INTEGER NOT NULL)"_s);
        exec(u"CREATE TABLE IF NOT EXISTS file_play ("
             u"id TEXT PRIMARY KEY REFERENCES files(id), ready INTEGER NOT NULL)"_s);
        // Part of the same transaction, so the version is not recorded unless all tables were
        // created.
        setMeta(u"schemaVersion"_s, QString::number(kSchemaVersion));
    });
}

// Prepares each distinct SQL text once and reuses it. The map holds shared pointers, so a returned
// reference stays good when later statements are added. A statement that fails to prepare is not
// cached.
QSqlQuery& DevStore::prepared(const QString& sql) {
    auto it = _queries.find(sql);
    if (it == _queries.end()) {
        auto q = std::make_shared<QSqlQuery>(QSqlDatabase::database(_connection, false));
        if (!q->prepare(sql)) {
            throw DevStoreError("cannot prepare a statement: " + q->lastError().text().toStdString());
        }
        it = _queries.insert(sql, q);
    }
    return **it;
}

// Binds values by position, so their order must match the question marks. The result is the shared
// cached query: running the same SQL again restarts it, so a caller must finish reading rows
// before anything else runs that text.
QSqlQuery& DevStore::run(const QString& sql, const QVariantList& values) {
    auto& q = prepared(sql);
    for (qsizetype i = 0; i < values.size(); ++i) q.bindValue(static_cast<int>(i), values.at(i));
    if (!q.exec()) throw DevStoreError("a statement failed: " + q.lastError().text().toStdString());
    return q;
}

void DevStore::exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    if (!q.exec(sql)) throw DevStoreError("a statement failed: " + q.lastError().text().toStdString());
}

void DevStore::transaction(const std::function<void()>& fn) {
    // Nested calls join the outer transaction.
    if (_transactionDepth > 0) {
        // A nested call issues no SQL of its own. If it throws and the outer function catches
        // that, its writes so far stay part of the outer transaction and are committed with it.
        ++_transactionDepth;
        try {
            fn();
        } catch (...) {
            --_transactionDepth;
            throw;
        }
        --_transactionDepth;
        return;
    }
    // Ids handed out inside fn belong to rows that a rollback removes, so the counter goes back to
    // this value.
    const qint64 lastId = _lastMessageId;
    // IMMEDIATE takes the write lock at once, so a conflict with another writer shows here and not
    // halfway through fn. If this throws, neither depth nor counter has changed.
    run(u"BEGIN IMMEDIATE"_s);
    ++_transactionDepth;
    try {
        fn();
        // Lowered before COMMIT; the catch below also handles a failed COMMIT, and setting the
        // depth to 0 is right for both cases.
        --_transactionDepth;
        run(u"COMMIT"_s);
    } catch (...) {
        _transactionDepth = 0;
        _lastMessageId = lastId;
        try {
            run(u"ROLLBACK"_s);
        } catch (const DevStoreError&) {
            // The failure that got us here is the one worth reporting.
        }
        throw;
    }
}

std::optional<QString> DevStore::meta(const QString& key) {
    auto& q = run(u"SELECT value FROM meta WHERE key = ?"_s, {key});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return q.value(0).toString();
}

// An upsert, so writing the same key again replaces the value.
void DevStore::setMeta(const QString& key, const QString& value) {
    run(u"INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"_s,
        {key, value});
}

// Id 0 asks for the next free id; any other value is used as given, which lets a caller fix ids. A
// duplicate id, handle or email violates the table's constraints and throws.
qint64 DevStore::insertUser(const DevUser& u) {
    qint64 id = u.id;
    if (id == 0) {
        // One above the highest id: 1 for an empty table, 8 when 1, 2 and 7 exist. The block ends
        // before the insert, so the read statement is already reset by then.
        auto& q = run(u"SELECT COALESCE(MAX(id), 0) + 1 FROM users"_s);
        Finish finish{q};
        q.next();
        id = q.value(0).toLongLong();
    }
    run(u"INSERT INTO users("_s + kUserColumns + u") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
        {id, text(u.handle), text(u.name), text(u.email), nullable(u.avatar), text(u.access),
         text(u.state), text(u.statusText), u.forbidden ? 1 : 0, jsonText(u.features),
         text(u.notifyMode)});
    return id;
}

// The returned struct is built before finish is destroyed, so the row is copied out while the
// query still stands on it. The other single-row readers work the same way.
std::optional<DevUser> DevStore::user(qint64 id) {
    auto& q = run(u"SELECT "_s + kUserColumns + u" FROM users WHERE id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readUser(q);
}

std::optional<DevUser> DevStore::userByHandle(const QString& handle) {
    auto& q = run(u"SELECT "_s + kUserColumns + u" FROM users WHERE handle = ?"_s, {handle});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readUser(q);
}

// The one key is bound twice, once per column.
std::optional<DevUser> DevStore::userByHandleOrEmail(const QString& key) {
    auto& q = run(u"SELECT "_s + kUserColumns + u" FROM users WHERE handle = ? OR email = ?"_s,
                  {key, key});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readUser(q);
}

void DevStore::setForbidden(qint64 userId, bool forbidden) {
    run(u"UPDATE users SET forbidden = ? WHERE id = ?"_s, {forbidden ? 1 : 0, userId});
}

// IGNORE keeps the first deletion time when the user is marked again.
void DevStore::markDeleted(qint64 userId, qint64 at) {
    run(u"INSERT OR IGNORE INTO deleted_users(user_id, deleted_at) VALUES(?, ?)"_s, {userId, at});
}

bool DevStore::isDeleted(qint64 userId) {
    auto& q = run(u"SELECT 1 FROM deleted_users WHERE user_id = ?"_s, {userId});
    Finish finish{q};
    return q.next();
}

// Only the hash is stored. It is the primary key, so inserting the same hash twice throws.
void DevStore::insertSession(const QByteArray& tokenHash, qint64 userId, qint64 createdAt) {
    run(u"INSERT INTO sessions(token_hash, user_id, created_at) VALUES(?, ?, ?)"_s,
        {tokenHash, userId, createdAt});
}

// A revoked session and an unknown one look the same to the caller: both give nullopt.
std::optional<qint64> DevStore::sessionUser(const QByteArray& tokenHash) {
    auto& q = run(u"SELECT user_id FROM sessions WHERE token_hash = ? AND revoked_at IS NULL"_s,
                  {tokenHash});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return q.value(0).toLongLong();
}

// The row stays as a record, and the IS NULL condition keeps the first revocation time on a
// repeated call.
void DevStore::revokeSession(const QByteArray& tokenHash, qint64 at) {
    run(u"UPDATE sessions SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL"_s,
        {at, tokenHash});
}

void DevStore::revokeSessionsOf(qint64 userId, qint64 at) {
    run(u"UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL"_s,
        {at, userId});
}

// Follows insertUser: id 0 takes one above the highest room id, another value is kept.
qint64 DevStore::insertRoom(const DevRoom& r) {
    qint64 id = r.id;
    if (id == 0) {
        auto& q = run(u"SELECT COALESCE(MAX(id), 0) + 1 FROM rooms"_s);
        Finish finish{q};
        q.next();
        id = q.value(0).toLongLong();
    }
    run(u"INSERT INTO rooms("_s + kRoomColumns + u") VALUES(?, ?, ?, ?, ?, ?, ?)"_s,
        {id, text(r.type), text(r.name), nullable(r.avatar), r.createdAt, r.temporary ? 1 : 0,
         nullable(r.archiveAt)});
    return id;
}

std::optional<DevRoom> DevStore::room(qint64 id) {
    auto& q = run(u"SELECT "_s + kRoomColumns + u" FROM rooms WHERE id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readRoom(q);
}

// The join starts from the user's memberships, so a user without any gets an empty list.
QList<DevRoom> DevStore::roomsOf(qint64 userId) {
    auto& q = run(u"SELECT r.id, r.type, r.name, r.avatar, r.created_at, r.temporary, r.archive_at FROM rooms r "
                  u"JOIN members mb ON mb.room_id = r.id WHERE mb.user_id = ? ORDER BY r.id"_s,
                  {userId});
    Finish finish{q};
    QList<DevRoom> out;
    while (q.next()) out.append(readRoom(q));
    return out;
}

// Two joins on members demand that both users belong to the same room, so the order of a and b
// does not matter. Rooms of another type are ignored even if both are in them.
std::optional<qint64> DevStore::directRoomBetween(qint64 a, qint64 b) {
    auto& q = run(u"SELECT r.id FROM rooms r JOIN members x ON x.room_id = r.id AND x.user_id = ? "
                  u"JOIN members y ON y.room_id = r.id AND y.user_id = ? "
                  u"WHERE r.type = 'direct' LIMIT 1"_s,
                  {a, b});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return q.value(0).toLongLong();
}

// Room and user form the primary key, so adding a member twice throws and leaves the existing role
// and read mark alone.
void DevStore::addMember(const DevMember& m) {
    run(u"INSERT INTO members(room_id, user_id, role, last_read_id) VALUES(?, ?, ?, ?)"_s,
        {m.roomId, m.userId, text(m.role), m.lastReadId});
}

// Doubles as the membership test: nullopt means the user is not in the room.
std::optional<DevMember> DevStore::member(qint64 roomId, qint64 userId) {
    auto& q = run(u"SELECT role, last_read_id FROM members WHERE room_id = ? AND user_id = ?"_s,
                  {roomId, userId});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return DevMember{roomId, userId, q.value(0).toString(), q.value(1).toLongLong()};
}

QList<DevMember> DevStore::members(qint64 roomId) {
    auto& q = run(u"SELECT user_id, role, last_read_id FROM members WHERE room_id = ? ORDER BY user_id"_s,
                  {roomId});
    Finish finish{q};
    QList<DevMember> out;
    while (q.next()) {
        out.append(DevMember{roomId, q.value(0).toLongLong(), q.value(1).toString(),
                             q.value(2).toLongLong()});
    }
    return out;
}

QList<qint64> DevStore::memberIds(qint64 roomId) {
    auto& q = run(u"SELECT user_id FROM members WHERE room_id = ? ORDER BY user_id"_s, {roomId});
    Finish finish{q};
    QList<qint64> out;
    while (q.next()) out.append(q.value(0).toLongLong());
    return out;
}

// COUNT yields one row even without matches, so an unknown room gives 0 and the result of next
// needs no check.
qint64 DevStore::memberCount(qint64 roomId) {
    auto& q = run(u"SELECT COUNT(*) FROM members WHERE room_id = ?"_s, {roomId});
    Finish finish{q};
    q.next();
    return q.value(0).toLongLong();
}

// The mark moves forward only: at 50, a late call with 40 leaves 50. For a user who is not a
// member no row matches and nothing happens.
void DevStore::setLastRead(qint64 roomId, qint64 userId, qint64 messageId) {
    run(u"UPDATE members SET last_read_id = MAX(last_read_id, ?) WHERE room_id = ? AND user_id = ?"_s,
        {messageId, roomId, userId});
}

// Ids rise strictly even when the clock stands still or steps back, so ordering by id is ordering
// by creation. The counter lives in memory; an id that is not inserted leaves a gap.
qint64 DevStore::nextMessageId(qint64 nowMs) {
    // The shift leaves 4194304 ids per millisecond. One second after the origin gives 1000 << 22 =
    // 4194304000, and a second call in that millisecond gives 4194304001. A clock before the
    // origin counts as 0, so the counter alone decides.
    const qint64 fromClock = std::max<qint64>(nowMs - kIdEpochMs, 0) << 22;
    _lastMessageId = std::max(_lastMessageId + 1, fromClock);
    return _lastMessageId;
}

// The caller supplies the id, normally from nextMessageId. The message row goes in first because
// the mention rows refer to it by foreign key.
void DevStore::insertMessage(const DevMessage& m) {
    QJsonArray files;
    for (const auto& id : m.fileIds) files.append(id);
    run(u"INSERT INTO messages(id, room_id, sender_id, kind, text, file_ids, reply_to_id, mentions, "
        u"meta, client_msg_id, created_at, zavo_refs) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
        {m.id, m.roomId, nullable(m.senderId), text(m.kind), text(m.text), jsonText(files),
         nullable(m.replyToId), jsonText(m.mentions),
         m.meta ? QVariant(jsonText(*m.meta)) : QVariant(QMetaType::fromType<QString>()),
         nullable(m.clientMsgId), m.createdAt, jsonText(m.zavoRefs)});
    // The JSON column keeps the mentions as sent, while these rows let the unread queries look
    // them up. Mentions of "all", user 5 and user 5 again become two rows, 0 and 5.
    for (const auto& v : m.mentions) {
        const auto o = v.toObject();
        const qint64 target = o.value(u"type"_s).toString() == u"all"_s
                                  ? 0
                                  : o.value(u"userId"_s).toInteger();
        run(u"INSERT OR IGNORE INTO mentions(message_id, user_id) VALUES(?, ?)"_s, {m.id, target});
    }
    // A message stored with an id chosen elsewhere pushes the counter up too, so later ids still
    // come after it.
    _lastMessageId = std::max(_lastMessageId, m.id);
}

std::optional<DevMessage> DevStore::message(qint64 id) {
    auto& q = run(u"SELECT "_s + kMessageColumns + u" FROM messages m WHERE m.id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readMessage(q);
}

// Finds the message a client already stored under its own id, for example when it sends the same
// one again.
std::optional<DevMessage> DevStore::messageByClientId(qint64 senderId, const QString& clientMsgId) {
    auto& q = run(u"SELECT "_s + kMessageColumns +
                      u" FROM messages m WHERE m.sender_id = ? AND m.client_msg_id = ?"_s,
                  {senderId, clientMsgId});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readMessage(q);
}

// Returns up to limit messages in ascending order: those just before the given id, which is itself
// excluded, or the newest ones without it. hasMore must point to a bool, since it is written
// without a check.
QList<DevMessage> DevStore::page(qint64 roomId, std::optional<qint64> before, int limit,
                                 bool* hasMore) {
    // One row more than asked for tells whether older messages exist without a second query. With
    // limit 50 it fetches 51; if all 51 arrive, hasMore is true and the extra one is removed.
    auto& q = before ? run(u"SELECT "_s + kMessageColumns +
                               u" FROM messages m WHERE m.room_id = ? AND m.id < ? "
                               u"ORDER BY m.id DESC LIMIT ?"_s,
                           {roomId, *before, limit + 1})
                     : run(u"SELECT "_s + kMessageColumns +
                               u" FROM messages m WHERE m.room_id = ? ORDER BY m.id DESC LIMIT ?"_s,
                           {roomId, limit + 1});
    Finish finish{q};
    QList<DevMessage> out;
    while (q.next()) out.append(readMessage(q));
    *hasMore = out.size() > limit;
    // Rows arrive newest first, so the last is the oldest, the one beyond the page. It must go
    // before the list is reversed.
    if (*hasMore) out.removeLast();
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<DevMessage> DevStore::latestMessage(qint64 roomId) {
    auto& q = run(u"SELECT "_s + kMessageColumns +
                      u" FROM messages m WHERE m.room_id = ? ORDER BY m.id DESC LIMIT 1"_s,
                  {roomId});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readMessage(q);
}

std::optional<qint64> DevStore::latestMessageId(qint64 roomId) {
    auto& q = run(u"SELECT MAX(id) FROM messages WHERE room_id = ?"_s, {roomId});
    Finish finish{q};
    // MAX over no rows still returns a row, holding NULL, so an empty room is recognised by the
    // null check and not by next.
    if (!q.next() || q.value(0).isNull()) return std::nullopt;
    return q.value(0).toLongLong();
}

// Spans the rooms the user belongs to now, oldest first, so a cut-off result can be continued from
// its last id. With ids 101, 105 and 109 after 100, limit 2 returns 101 and 105, and a call with
// 105 returns 109.
QList<DevMessage> DevStore::messagesAfter(qint64 userId, qint64 sinceId, int limit) {
    auto& q = run(u"SELECT "_s + kMessageColumns +
                      u" FROM messages m JOIN members mb ON mb.room_id = m.room_id AND mb.user_id = ? "
                      u"WHERE m.id > ? ORDER BY m.id LIMIT ?"_s,
                  {userId, sinceId, limit});
    Finish finish{q};
    QList<DevMessage> out;
    while (q.next()) out.append(readMessage(q));
    return out;
}

// A room without unread messages produces no group and is absent from the result, so callers must
// read a missing key as zero. The sender test allows NULL explicitly, because comparing NULL with
// != would drop messages that have no sender.
QHash<qint64, DevUnread> DevStore::unreadCounts(qint64 userId) {
    // Unread: messages of others after the user's read mark, system lines left out.
    auto& q = run(u"SELECT m.room_id, COUNT(*), "
                  u"SUM(EXISTS (SELECT 1 FROM mentions x WHERE x.message_id = m.id "
                  u"AND x.user_id IN (0, ?))) "
                  u"FROM members mb JOIN messages m ON m.room_id = mb.room_id AND m.id > mb.last_read_id "
                  u"WHERE mb.user_id = ? AND m.kind != 'system' "
                  u"AND (m.sender_id IS NULL OR m.sender_id != ?) GROUP BY m.room_id"_s,
                  {userId, userId, userId});
    Finish finish{q};
    QHash<qint64, DevUnread> out;
    while (q.next()) {
        out.insert(q.value(0).toLongLong(), DevUnread{q.value(1).toLongLong(), q.value(2).toLongLong()});
    }
    return out;
}

// The same rules as unreadCounts for one room. With the mark at 10, message 11 from another user
// mentioning everyone, 12 from the user, 13 a system line and 14 from another user give 2 unread,
// 1 with a mention. Without GROUP BY a row comes back even when nothing matches, and COALESCE
// turns its NULL sum into 0.
DevUnread DevStore::unreadCount(qint64 roomId, qint64 userId) {
    auto& q = run(u"SELECT COUNT(*), "
                  u"COALESCE(SUM(EXISTS (SELECT 1 FROM mentions x WHERE x.message_id = m.id "
                  u"AND x.user_id IN (0, ?))), 0) "
                  u"FROM members mb JOIN messages m ON m.room_id = mb.room_id AND m.id > mb.last_read_id "
                  u"WHERE mb.room_id = ? AND mb.user_id = ? AND m.kind != 'system' "
                  u"AND (m.sender_id IS NULL OR m.sender_id != ?)"_s,
                  {userId, roomId, userId, userId});
    Finish finish{q};
    if (!q.next()) return {};
    return DevUnread{q.value(0).toLongLong(), q.value(1).toLongLong()};
}

// Both rows are stored or neither is. The files row comes first because file_bytes refers to it.
void DevStore::insertFile(const DevFile& f, const QByteArray& bytes) {
    transaction([&] {
        run(u"INSERT INTO files("_s + kFileColumns + u") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
            {text(f.id), f.ownerId, f.roomId, text(f.kind), text(f.name), text(f.mime), f.size,
             nullable(f.durationMs),
             nullable(f.messageId), f.createdAt});
        run(u"INSERT INTO file_bytes(id, bytes) VALUES(?, ?)"_s, {f.id, bytes});
    });
}

std::optional<DevFile> DevStore::file(const QString& id) {
    auto& q = run(u"SELECT "_s + kFileColumns + u" FROM files WHERE id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return readFile(q);
}

// Contents sit in their own table, so reading a file's details does not load them.
std::optional<QByteArray> DevStore::fileBytes(const QString& id) {
    auto& q = run(u"SELECT bytes FROM file_bytes WHERE id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return q.value(0).toByteArray();
}

// A later call overwrites the earlier message id, and an unknown file changes nothing.
void DevStore::attachFile(const QString& fileId, qint64 messageId) {
    run(u"UPDATE files SET message_id = ? WHERE id = ?"_s, {messageId, fileId});
}

void DevStore::setFilePlayReady(const QString& fileId, bool ready) {
    run(u"INSERT INTO file_play(id, ready) VALUES(?, ?) ON CONFLICT(id) DO UPDATE SET ready = excluded.ready"_s,
        {fileId, ready ? 1 : 0});
}

// Three outcomes: nullopt when nothing was recorded, otherwise the last flag set.
std::optional<bool> DevStore::filePlayReady(const QString& fileId) {
    auto& q = run(u"SELECT ready FROM file_play WHERE id = ?"_s, {fileId});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return q.value(0).toInt() != 0;
}

// A message without a state row reads as an empty object, the same as one whose stored state is
// empty.
QJsonObject DevStore::messageState(qint64 messageId) {
    auto& q = run(u"SELECT state FROM message_state WHERE message_id = ?"_s, {messageId});
    Finish finish{q};
    if (!q.next()) return {};
    return QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
}

// Replaces the whole object. To change one member, read the state, alter it and write it back.
void DevStore::setMessageState(qint64 messageId, const QJsonObject& state) {
    run(u"INSERT INTO message_state(message_id, state) VALUES(?, ?) "
        u"ON CONFLICT(message_id) DO UPDATE SET state = excluded.state"_s,
        {messageId, QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact))});
}

// Latest pin first; pins made at the same time fall back to the higher message id, so the order is
// stable.
QList<qint64> DevStore::pins(qint64 roomId) {
    auto& q = run(u"SELECT message_id FROM pins WHERE room_id = ? ORDER BY pinned_at DESC, message_id DESC"_s,
                  {roomId});
    Finish finish{q};
    QList<qint64> out;
    while (q.next()) out.append(q.value(0).toLongLong());
    return out;
}

// Pinning a message again renews its time, which moves it to the front of pins.
void DevStore::addPin(qint64 roomId, qint64 messageId, qint64 at) {
    run(u"INSERT INTO pins(room_id, message_id, pinned_at) VALUES(?, ?, ?) "
        u"ON CONFLICT(room_id, message_id) DO UPDATE SET pinned_at = excluded.pinned_at"_s,
        {roomId, messageId, at});
}

void DevStore::removePin(qint64 roomId, qint64 messageId) {
    run(u"DELETE FROM pins WHERE room_id = ? AND message_id = ?"_s, {roomId, messageId});
}

namespace {
// Expects id, user_id, name and sort in that order, as both category queries select them.
DevCategory categoryRow(const QSqlQuery& q) {
    return DevCategory{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                       q.value(3).toLongLong()};
}
}  // namespace

// Equal sort values are settled by id, so the order does not change between calls.
QList<DevCategory> DevStore::categories(qint64 userId) {
    auto& q = run(u"SELECT id, user_id, name, sort FROM categories WHERE user_id = ? ORDER BY sort, id"_s,
                  {userId});
    Finish finish{q};
    QList<DevCategory> out;
    while (q.next()) {
        out.append(categoryRow(q));
    }
    return out;
}

std::optional<DevCategory> DevStore::category(qint64 id) {
    auto& q = run(u"SELECT id, user_id, name, sort FROM categories WHERE id = ?"_s, {id});
    Finish finish{q};
    if (!q.next()) return std::nullopt;
    return categoryRow(q);
}

// c.id is ignored: SQLite picks the id, and the caller learns it from the return value.
qint64 DevStore::insertCategory(const DevCategory& c) {
    run(u"INSERT INTO categories(user_id, name, sort) VALUES(?, ?, ?)"_s, {c.userId, c.name, c.sort});
    // Reports the last insert on this connection, so no other insert may come between the two
    // statements.
    auto& q = run(u"SELECT last_insert_rowid()"_s);
    Finish finish{q};
    q.next();
    return q.value(0).toLongLong();
}

// Matches by id and changes name and sort; the owner stays as inserted.
void DevStore::updateCategory(const DevCategory& c) {
    run(u"UPDATE categories SET name = ?, sort = ? WHERE id = ?"_s, {c.name, c.sort, c.id});
}

void DevStore::deleteCategory(qint64 id) {
    run(u"DELETE FROM categories WHERE id = ?"_s, {id});
}

// Runs a caller's own query and collects its first column as integers. Each distinct SQL text
// stays in the statement cache, so changing values belong in the bound list and not in the text.
QList<qint64> DevStore::queryIds(const QString& sql, const QVariantList& values) {
    auto& q = run(sql, values);
    QList<qint64> out;
    while (q.next()) out.append(q.value(0).toLongLong());
    q.finish();
    return out;
}
