#pragma once

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSqlQuery;

struct DevUser {
    qint64 id = 0;
    QString handle;
    QString name;
    QString email;
    std::optional<QString> avatar;
    QString access = QStringLiteral("staff");  // "staff" or "guest"
    QString state = QStringLiteral("online");
    QString statusText;
    bool forbidden = false;
    QJsonObject features;  // {"call", "meetingRecording", "buzz"}
    QString notifyMode = QStringLiteral("all");
};

struct DevRoom {
    qint64 id = 0;
    QString type;  // "direct" or "group"
    QString name;
    std::optional<QString> avatar;
    qint64 createdAt = 0;
    bool temporary = false;
    std::optional<QString> archiveAt;  // as the creator sent it
};

struct DevMember {
    qint64 roomId = 0;
    qint64 userId = 0;
    QString role = QStringLiteral("member");
    qint64 lastReadId = 0;
};

struct DevMessage {
    qint64 id = 0;
    qint64 roomId = 0;
    std::optional<qint64> senderId;
    QString kind = QStringLiteral("text");
    QString text;
    QStringList fileIds;
    std::optional<qint64> replyToId;
    QJsonArray mentions;  // as the client sent them, already filtered to readable entries
    std::optional<QJsonObject> meta;
    QJsonArray zavoRefs;  // project-item references, as the client sent them
    std::optional<QString> clientMsgId;
    qint64 createdAt = 0;
};

struct DevFile {
    QString id;
    qint64 ownerId = 0;
    qint64 roomId = 0;
    QString kind;
    QString name;
    QString mime;
    qint64 size = 0;
    std::optional<qint64> durationMs;
    std::optional<qint64> messageId;
    qint64 createdAt = 0;
};

// A user's own room category.
struct DevCategory {
    qint64 id = 0;
    qint64 userId = 0;
    QString name;
    qint64 sort = 0;
};

// Unread counters of one room for one user.
struct DevUnread {
    qint64 unread = 0;
    qint64 mentionUnread = 0;
};

class DevStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything the back end keeps: users, sessions, rooms, members, messages and uploaded files,
// in one SQLite database (a file given by --db, or memory). Every call runs one statement or
// one transaction; failures throw DevStoreError.
class DevStore {
public:
    DevStore();
    ~DevStore();
    DevStore(const DevStore&) = delete;
    DevStore& operator=(const DevStore&) = delete;

    // path empty: an in-memory database. Creates the schema when missing.
    void open(const QString& path);

    // Runs fn inside one transaction; rolls back when it throws.
    void transaction(const std::function<void()>& fn);

    std::optional<QString> meta(const QString& key);
    void setMeta(const QString& key, const QString& value);

    // Users
    qint64 insertUser(const DevUser& user);  // id 0: the next free id
    std::optional<DevUser> user(qint64 id);
    std::optional<DevUser> userByHandle(const QString& handle);
    std::optional<DevUser> userByHandleOrEmail(const QString& key);
    void setForbidden(qint64 userId, bool forbidden);
    // A deleted account keeps its rows (its messages stay readable to others) but can never
    // hold a session again.
    void markDeleted(qint64 userId, qint64 at);
    bool isDeleted(qint64 userId);

    // Sessions, keyed by the SHA-256 of the token: the token itself is never stored.
    void insertSession(const QByteArray& tokenHash, qint64 userId, qint64 createdAt);
    std::optional<qint64> sessionUser(const QByteArray& tokenHash);
    void revokeSession(const QByteArray& tokenHash, qint64 at);
    void revokeSessionsOf(qint64 userId, qint64 at);

    // Rooms and members
    qint64 insertRoom(const DevRoom& room);  // id 0: the next free id
    std::optional<DevRoom> room(qint64 id);
    QList<DevRoom> roomsOf(qint64 userId);
    std::optional<qint64> directRoomBetween(qint64 a, qint64 b);
    void addMember(const DevMember& member);
    std::optional<DevMember> member(qint64 roomId, qint64 userId);
    QList<DevMember> members(qint64 roomId);
    QList<qint64> memberIds(qint64 roomId);
    qint64 memberCount(qint64 roomId);
    void setLastRead(qint64 roomId, qint64 userId, qint64 messageId);

    // Messages. Ids grow with time: the millisecond clock shifted left by 22 bits, so they pass
    // 2^53 and stay ordered across restarts.
    qint64 nextMessageId(qint64 nowMs);
    void insertMessage(const DevMessage& message);
    std::optional<DevMessage> message(qint64 id);
    std::optional<DevMessage> messageByClientId(qint64 senderId, const QString& clientMsgId);
    // The newest `limit` messages below `before` (all when none), oldest first, and whether
    // older ones exist.
    QList<DevMessage> page(qint64 roomId, std::optional<qint64> before, int limit, bool* hasMore);
    std::optional<DevMessage> latestMessage(qint64 roomId);
    std::optional<qint64> latestMessageId(qint64 roomId);
    // Messages after `sinceId` in the rooms of a user, oldest first, at most `limit`.
    QList<DevMessage> messagesAfter(qint64 userId, qint64 sinceId, int limit);
    QHash<qint64, DevUnread> unreadCounts(qint64 userId);
    DevUnread unreadCount(qint64 roomId, qint64 userId);
    // The largest message id handed out so far.
    qint64 lastMessageId() const { return _lastMessageId; }

    // Files; the bytes live in their own table so that listing files never loads them.
    void insertFile(const DevFile& file, const QByteArray& bytes);
    std::optional<DevFile> file(const QString& id);
    std::optional<QByteArray> fileBytes(const QString& id);
    void attachFile(const QString& fileId, qint64 messageId);
    // A video's separate play address: none, being converted (false) or ready (true).
    void setFilePlayReady(const QString& fileId, bool ready);
    std::optional<bool> filePlayReady(const QString& fileId);

    // Later changes of a message (edit, recall, reactions, to-do): members of its view laid
    // over the stored row.
    QJsonObject messageState(qint64 messageId);
    void setMessageState(qint64 messageId, const QJsonObject& state);

    // Pinned messages of a room, the newest pin first.
    QList<qint64> pins(qint64 roomId);
    void addPin(qint64 roomId, qint64 messageId, qint64 at);
    void removePin(qint64 roomId, qint64 messageId);

    // Room categories, in their order (sort, then id).
    QList<DevCategory> categories(qint64 userId);
    std::optional<DevCategory> category(qint64 id);
    qint64 insertCategory(const DevCategory& category);
    void updateCategory(const DevCategory& category);
    void deleteCategory(qint64 id);

    // For route files that keep tables of their own: a schema statement, and a prepared
    // statement run with its bound values (read its rows, then finish() it).
    void execute(const QString& sql) { exec(sql); }
    QSqlQuery& query(const QString& sql, const QVariantList& values = {}) { return run(sql, values); }
    // The first column of every row, as ids.
    QList<qint64> queryIds(const QString& sql, const QVariantList& values = {});

private:
    QSqlQuery& prepared(const QString& sql);
    QSqlQuery& run(const QString& sql, const QVariantList& values = {});
    void exec(const QString& sql);
    void createSchema();

    QString _connection;
    QHash<QString, std::shared_ptr<QSqlQuery>> _queries;
    qint64 _lastMessageId = 0;
    int _transactionDepth = 0;
};
