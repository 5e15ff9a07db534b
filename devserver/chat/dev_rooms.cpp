/*
 * Changes a chat room after its creation and adds the stored room extras to views. Each handler
 * resolves the room and the caller's rights through memberRoom or managedGroup, checks the whole
 * body before it writes, stores through DevStore, then lets sendRoom push fresh views to online
 * members. The overlay methods go the other way and read room_settings, room_boards and room_links
 * into a view. The constructor creates those tables, so it has to run before a handler or an
 * overlay.
 */
#include "devserver/chat/dev_rooms.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/chat/dev_chat_actions.h"
#include "devserver/chat/dev_friends.h"
#include "devserver/chat/dev_routes.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/socket/frames.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtSql/QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMaxNickname = 40;
// A room picture kept as an upload of this server: its address is signed when it is shown.
const QString kUploadedAvatar = u"devfile:"_s;

// Without a value the result is a null QVariant typed as QString, which QtSql binds as SQL NULL,
// so a cleared setting is stored as NULL.
QVariant nullableText(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

// A member that may be left out, set, or null; anything else is a 400 naming it.
enum class Presence { absent, null, value };
// The contains test has to come first: value() gives Undefined for a missing key and its isNull()
// is false, so an omitted member would otherwise count as a value. {} gives absent, {"avatar":
// null} gives null, and {"avatar": 5} gives value, leaving the type for the caller to check.
Presence presence(const QJsonObject& o, const QString& key) {
    if (!o.contains(key)) return Presence::absent;
    return o.value(key).isNull() ? Presence::null : Presence::value;
}

bool isManager(const QString& role) { return role == u"owner"_s || role == u"admin"_s; }

// The picture type that the bytes themselves carry, as a real server checks an upload against its
// declared type; empty for none of the three.
QString devPictureTypeOf(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF")) return u"image/jpeg"_s;
    if (bytes.startsWith("\x89PNG")) return u"image/png"_s;
    // RIFF is a container shared with formats such as WAV, so the form type at offset 8 decides.
    // Bytes 4 to 7 hold a length and are skipped, which is why 12 bytes are needed.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return u"image/webp"_s;
    return {};
}

}  // namespace

// IF NOT EXISTS lets the seed and the DevRooms constructor both call this in either order. The
// primary key allows one row for each room and user, and is the conflict target of the upsert in
// updateMine.
void devEnsureRoomSettings(DevStore& store) {
    store.execute(u"CREATE TABLE IF NOT EXISTS room_settings ("
                  u"room_id INTEGER NOT NULL REFERENCES rooms(id), user_id INTEGER NOT NULL, "
                  u"muted_until TEXT, pinned_at TEXT, hidden INTEGER NOT NULL DEFAULT 0, nickname TEXT, "
                  u"category_id INTEGER, notify_mode TEXT, PRIMARY KEY (room_id, user_id))"_s);
}

namespace {
void ensureRoomLinks(DevStore& store) {
    store.execute(u"CREATE TABLE IF NOT EXISTS room_links ("
                  u"room_id INTEGER PRIMARY KEY REFERENCES rooms(id), official_org TEXT, "
                  u"external_members TEXT NOT NULL)"_s);
}
}  // namespace

// Creates the table itself, as it can run before a DevRooms exists. INSERT OR REPLACE swaps the
// whole row, so a second call without an organisation drops the one stored before.
void devPutRoomLinks(DevStore& store, qint64 roomId, const std::optional<QString>& officialOrg,
                     const QList<MirtExternalMember>& externalMembers) {
    ensureRoomLinks(store);
    QJsonArray external;
    for (const auto& m : externalMembers) external.append(m.toJson().toJsonObject());
    store.query(u"INSERT OR REPLACE INTO room_links(room_id, official_org, external_members) VALUES (?, ?, ?)"_s,
                {roomId, nullableText(officialOrg),
                 QString::fromUtf8(QJsonDocument(external).toJson(QJsonDocument::Compact))})
        .finish();
}

// Only references are kept, so all four objects must outlive this one.
DevRooms::DevRooms(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock)
    : _store(store), _views(views), _hub(hub), _clock(clock) {
    devEnsureRoomSettings(_store);
    ensureRoomLinks(_store);
    _store.execute(u"CREATE TABLE IF NOT EXISTS room_boards ("
                   u"room_id INTEGER PRIMARY KEY REFERENCES rooms(id), board_id INTEGER NOT NULL)"_s);
}

// Handlers read path parameters by position, {roomId} at 0 and {userId} at 1, so the order of the
// placeholders in a path matters.
void DevRooms::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) { devCallerRoute(router, auth, method, path, this, fn); };
    route("PATCH", u"/api/mirt/rooms/{roomId}"_s, &DevRooms::update);
    route("PATCH", u"/api/mirt/rooms/{roomId}/me"_s, &DevRooms::updateMine);
    route("POST", u"/api/mirt/rooms/{roomId}/members"_s, &DevRooms::addMembers);
    route("DELETE", u"/api/mirt/rooms/{roomId}/members/{userId}"_s, &DevRooms::removeMember);
    route("POST", u"/api/mirt/rooms/{roomId}/avatar"_s, &DevRooms::uploadAvatar);
    route("POST", u"/api/mirt/rooms/{roomId}/avatar-from-member"_s, &DevRooms::avatarFromMember);
}

void DevRooms::overlay(MirtRoomView& room, qint64 userId) {
    // An upload is stored as the marker followed by the file id: "devfile:ab12" becomes the
    // address that fileUrl gives for ab12. Other avatars pass through unchanged.
    if (room.avatar && room.avatar->startsWith(kUploadedAvatar)) {
        room.avatar = _views.fileUrl(room.avatar->mid(kUploadedAvatar.size()));
    }
    {
        auto& q = _store.query(u"SELECT board_id FROM room_boards WHERE room_id = ?"_s, {room.id});
        if (q.next()) room.boardId = q.value(0).toLongLong();
        q.finish();
    }
    if (room.type == MirtRoomType::quillow) room.bridge = MirtRoomBridge{};
    {
        auto& q = _store.query(u"SELECT official_org FROM room_links WHERE room_id = ?"_s, {room.id});
        if (q.next() && !q.value(0).isNull()) room.official = MirtRoomOfficial{q.value(0).toString()};
        q.finish();
    }
    auto& q = _store.query(u"SELECT muted_until, pinned_at, hidden, nickname, category_id, notify_mode "
                           u"FROM room_settings WHERE room_id = ? AND user_id = ?"_s,
                           {room.id, userId});
    // A user without a settings row leaves the view as it arrived. With a row, a NULL mute, pin or
    // nickname overwrites the view's value, while a NULL category or notify mode leaves it.
    if (q.next()) {
        const auto text = [&q](int i) {
            return q.value(i).isNull() ? std::nullopt : std::optional<QString>(q.value(i).toString());
        };
        room.mutedUntil = text(0);
        room.pinnedAt = text(1);
        room.hidden = q.value(2).toBool();
        room.nickname = text(3);
        if (!q.value(4).isNull()) room.categoryId = q.value(4).toLongLong();
        if (const auto mode = text(5)) room.notifyMode = mirtEnumFromWire<MirtNotifyMode>(*mode);
    }
    q.finish();
}

// Appends to the list in the detail, so applying it twice would double the members. Without a
// links row the text is empty, fromJson gives a null document and nothing is added.
void DevRooms::overlay(MirtRoomDetailRes& detail) {
    auto& q = _store.query(u"SELECT external_members FROM room_links WHERE room_id = ?"_s, {detail.room.id});
    const QString text = q.next() ? q.value(0).toString() : QString();
    q.finish();
    for (const auto& v : QJsonDocument::fromJson(text.toUtf8()).array()) {
        detail.externalMembers.append(MirtExternalMember::fromJson(v));
    }
}

// An unknown room is a 404 and a room the caller is not in a 403. Once this returns, the caller's
// member row exists, which managedGroup and removeMember rely on when they dereference it.
DevRoom DevRooms::memberRoom(const DevCaller& caller, const DevRequest& request) {
    const qint64 roomId = devParseId(request.params.at(0), u"roomId"_s);
    const auto room = _store.room(roomId);
    if (!room) throw DevHttpError(404, u"找不到聊天室"_s, u"mirt-room-not-found"_s);
    if (!_store.member(roomId, caller.userId)) {
        throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
    }
    return *room;
}

DevRoom DevRooms::managedGroup(const DevCaller& caller, const DevRequest& request, bool unarchiving) {
    const DevRoom room = memberRoom(caller, request);
    if (room.type != u"group"_s) throw devBadRequest(u"只有群組可以修改這個設定"_s);
    if (!isManager(_store.member(room.id, caller.userId)->role)) {
        throw DevHttpError(403, u"只有群組管理員可以這麼做"_s, u"mirt-not-admin"_s);
    }
    // Checked last, so a caller without the rights gets the 403 whatever the archive state.
    // Unarchiving skips it, since an archived group could not be reopened otherwise.
    if (!unarchiving) devEnsureNotArchived(room, _clock.nowMs());
    return room;
}

// Reads the room again, so it must run after the change is stored. The view is built for each user
// because mute, pin and nickname differ between members, and offline users are skipped before that
// work.
void DevRooms::sendRoom(qint64 roomId, const QList<qint64>& userIds) {
    const auto room = _store.room(roomId);
    if (!room) return;
    for (const qint64 userId : userIds) {
        if (_hub.isOnline(userId)) {
            _hub.sendToUser(userId, devframes::room(roomId, _views.room(*room, userId), false));
        }
    }
}

// Requires an existing room, which each handler has established through memberRoom or
// managedGroup.
DevResponse DevRooms::answer(qint64 roomId, qint64 userId) {
    return devData(_views.room(*_store.room(roomId), userId));
}

// Edits a copy of the stored room and writes it back in one UPDATE, so members left out of the
// body keep their values. The copy comes from the store and not from a view, so an uploaded
// picture keeps its marker and is not replaced by a signed address.
DevResponse DevRooms::update(const DevCaller& caller, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    // Clearing the archive time alone is how a manager unarchives; every other change waits.
    const bool unarchiving = body.size() == 1 && body.contains(u"archiveAt"_s) && body.value(u"archiveAt"_s).isNull();
    // {"archiveAt": null} alone skips the archive check; {"archiveAt": null, "name": "x"} has two
    // members and does not.
    DevRoom room = managedGroup(caller, request, unarchiving);
    if (const auto name = devOptionalText(body, u"name"_s)) {
        const QString trimmed = name->trimmed();
        if (trimmed.isEmpty()) throw devBadRequest(u"群組名稱不可空白"_s);
        if (trimmed.toUcs4().size() > kDevMaxGroupName) throw devBadRequest(u"群組名稱不可超過 100 字"_s);
        room.name = trimmed;
    }
    switch (presence(body, u"avatar"_s)) {
        case Presence::absent: break;
        case Presence::null: room.avatar.reset(); break;
        case Presence::value: {
            const QString avatar = devRequiredText(body, u"avatar"_s);
            if (!avatar.startsWith(u"https://"_s) && !avatar.startsWith(u"http://"_s)) {
                throw devBadRequest(u"頭像網址格式錯誤"_s);
            }
            room.avatar = avatar;
            break;
        }
    }
    // Two levels keep three cases apart: no outer value leaves the board alone, an outer value
    // holding nothing unlinks it, and one holding 7 links board 7.
    std::optional<std::optional<qint64>> board;
    switch (presence(body, u"boardId"_s)) {
        case Presence::absent: break;
        case Presence::null: board.emplace(std::nullopt); break;
        case Presence::value: board.emplace(devRequiredInteger(body, u"boardId"_s)); break;
    }
    if (const auto temporary = devOptionalBool(body, u"temporary"_s)) room.temporary = *temporary;
    switch (presence(body, u"archiveAt"_s)) {
        case Presence::absent: break;
        case Presence::null: room.archiveAt.reset(); break;
        case Presence::value: {
            const QString at = devRequiredText(body, u"archiveAt"_s);
            if (!mirtParseTime(at)) throw devBadRequest(u"archiveAt 不是有效的時間"_s);
            room.archiveAt = at;
            break;
        }
    }
    // Only a temporary group keeps an archive time. As this runs after both members are read,
    // {"temporary": false} clears a stored time, and an archiveAt sent for a group that is not
    // temporary is dropped without an error.
    if (!room.temporary) room.archiveAt.reset();
    _store.transaction([&] {
        _store.query(u"UPDATE rooms SET name = ?, avatar = ?, temporary = ?, archive_at = ? WHERE id = ?"_s,
                     {room.name, nullableText(room.avatar), room.temporary ? 1 : 0,
                      nullableText(room.archiveAt), room.id});
        if (board && *board) {
            _store.query(u"INSERT INTO room_boards(room_id, board_id) VALUES(?, ?) "
                         u"ON CONFLICT(room_id) DO UPDATE SET board_id = excluded.board_id"_s,
                         {room.id, **board});
        } else if (board) {
            _store.query(u"DELETE FROM room_boards WHERE room_id = ?"_s, {room.id});
        }
    });
    sendRoom(room.id, _store.memberIds(room.id));
    return answer(room.id, caller.userId);
}

// Starts from the caller's current view, changes what the body names and writes the full row back.
// Being a member is enough, since no shared property of the room is touched.
DevResponse DevRooms::updateMine(const DevCaller& caller, const DevRequest& request) {
    const DevRoom room = memberRoom(caller, request);
    const QJsonObject body = devJsonBody(request);
    MirtRoomView current = _views.room(room, caller.userId);
    auto mutedUntil = current.mutedUntil;
    auto pinnedAt = current.pinnedAt;
    bool hidden = current.hidden.value_or(false);
    auto nickname = current.nickname;
    auto categoryId = current.categoryId;
    std::optional<QString> notifyMode;
    if (current.notifyMode) notifyMode = mirtWireText(*current.notifyMode);

    switch (presence(body, u"mutedUntil"_s)) {
        case Presence::absent: break;
        case Presence::null: mutedUntil.reset(); break;
        case Presence::value: {
            const QString until = devRequiredText(body, u"mutedUntil"_s);
            if (until != u"forever"_s && !mirtParseTime(until)) {
                throw devBadRequest(u"mutedUntil 必須是 forever 或時間"_s);
            }
            mutedUntil = until == u"forever"_s ? kDevMutedForever : until;
            break;
        }
    }
    // Pinning a room that is already pinned keeps its first pin time; the clock is read only when
    // there is none.
    if (const auto pinned = devOptionalBool(body, u"pinned"_s)) {
        if (!*pinned) {
            pinnedAt.reset();
        } else if (!pinnedAt) {
            pinnedAt = devIsoTime(_clock.nowMs());
        }
    }
    if (const auto hide = devOptionalBool(body, u"hidden"_s)) hidden = *hide;
    switch (presence(body, u"nickname"_s)) {
        case Presence::absent: break;
        case Presence::null: nickname.reset(); break;
        case Presence::value: {
            // Length is counted in code points after trimming, and a name of blanks alone clears
            // the nickname as null does.
            const QString name = devRequiredText(body, u"nickname"_s).trimmed();
            if (name.toUcs4().size() > kMaxNickname) throw devBadRequest(u"暱稱不可超過 40 字"_s);
            nickname = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            break;
        }
    }
    switch (presence(body, u"categoryId"_s)) {
        case Presence::absent: break;
        case Presence::null: categoryId.reset(); break;
        case Presence::value: {
            const qint64 id = devRequiredInteger(body, u"categoryId"_s);
            const auto category = _store.category(id);
            // Another user's category gets the same 404 as a missing one, so the answer does not
            // tell them apart.
            if (!category || category->userId != caller.userId) {
                throw DevHttpError(404, u"找不到分類"_s, u"mirt-category-not-found"_s);
            }
            categoryId = id;
            break;
        }
    }
    switch (presence(body, u"notifyMode"_s)) {
        case Presence::absent: break;
        case Presence::null: notifyMode.reset(); break;
        case Presence::value: {
            const QString mode = devRequiredText(body, u"notifyMode"_s);
            if (!mirtEnumFromWire<MirtNotifyMode>(mode)) throw devBadRequest(u"notifyMode 必須是 all 或 mention"_s);
            notifyMode = mode;
            break;
        }
    }
    // One upsert covers the first change and later ones. It writes all six settings, so the locals
    // above must hold current values even for members the body left out.
    _store.query(u"INSERT INTO room_settings(room_id, user_id, muted_until, pinned_at, hidden, nickname, "
                 u"category_id, notify_mode) VALUES(?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(room_id, user_id) "
                 u"DO UPDATE SET muted_until = excluded.muted_until, pinned_at = excluded.pinned_at, "
                 u"hidden = excluded.hidden, nickname = excluded.nickname, "
                 u"category_id = excluded.category_id, notify_mode = excluded.notify_mode"_s,
                 {room.id, caller.userId, nullableText(mutedUntil), nullableText(pinnedAt), hidden ? 1 : 0,
                  nullableText(nickname),
                  categoryId ? QVariant(*categoryId) : QVariant(QMetaType::fromType<qint64>()),
                  nullableText(notifyMode)});
    // Only the caller's own view changed.
    sendRoom(room.id, {caller.userId});
    return answer(room.id, caller.userId);
}

// Every id is checked before the first is stored, so one bad id adds nobody. People already in the
// group are passed over without an error and do not count towards the limit.
DevResponse DevRooms::addMembers(const DevCaller& caller, const DevRequest& request) {
    const DevRoom room = managedGroup(caller, request);
    const QJsonObject body = devJsonBody(request);
    const QJsonValue list = body.value(u"userIds"_s);
    if (!list.isArray() || list.toArray().isEmpty()) throw devBadRequest(u"欄位格式錯誤：userIds"_s);
    QList<qint64> added;
    for (const auto& v : list.toArray()) {
        // toInteger gives -1 for a text or a fraction, so "7" and 2.5 both end in the 400.
        const qint64 id = v.toInteger(-1);
        if (!v.isDouble() || id <= 0 || static_cast<double>(id) != v.toDouble()) {
            throw devBadRequest(u"欄位格式錯誤：userIds"_s);
        }
        if (!_store.user(id) || _store.isDeleted(id)) {
            throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
        }
        // Repeated ids count once: with 7 not yet in the group, [7, 7] adds one member.
        if (!_store.member(room.id, id) && !added.contains(id)) {
            devEnsureMayInvite(_store, caller, id);
            added.append(id);
        }
    }
    if (_store.memberIds(room.id).size() + added.size() > kDevMaxGroupMembers) {
        throw devBadRequest(u"群組成員已達上限 %1 人"_s.arg(kDevMaxGroupMembers));
    }
    _store.transaction([&] {
        for (const qint64 id : added) _store.addMember(DevMember{room.id, id, u"member"_s, 0});
    });
    sendRoom(room.id, _store.memberIds(room.id));
    return answer(room.id, caller.userId);
}

DevResponse DevRooms::removeMember(const DevCaller& caller, const DevRequest& request) {
    const DevRoom room = memberRoom(caller, request);
    const qint64 userId = devParseId(request.params.at(1), u"userId"_s);
    if (room.type == u"quillow"_s) throw DevHttpError(403, u"成員由 Quillow 管理"_s, u"mirt-not-admin"_s);
    if (room.type != u"group"_s) throw devBadRequest(u"私人對話不能移除成員"_s);
    const auto target = _store.member(room.id, userId);
    if (!target) throw DevHttpError(404, u"這位使用者不是成員"_s, u"mirt-member-not-found"_s);
    // Anyone may leave; removing another takes a manager, and the owner stays.
    if (userId != caller.userId) {
        const QString callerRole = _store.member(room.id, caller.userId)->role;
        if (!isManager(callerRole)) {
            throw DevHttpError(403, u"只有群組管理員可以這麼做"_s, u"mirt-not-admin"_s);
        }
        if (target->role == u"owner"_s) throw DevHttpError(403, u"不能移除群組擁有者"_s, u"mirt-not-admin"_s);
        // Only the owner removes an admin.
        if (target->role == u"admin"_s && callerRole != u"owner"_s) {
            throw DevHttpError(403, u"只有群組擁有者可以移除管理員"_s, u"mirt-not-admin"_s);
        }
    }
    _store.transaction([&] {
        _store.query(u"DELETE FROM members WHERE room_id = ? AND user_id = ?"_s, {room.id, userId});
        // The settings go with the membership, so a person added again later starts without the
        // old mute, pin or nickname.
        _store.query(u"DELETE FROM room_settings WHERE room_id = ? AND user_id = ?"_s, {room.id, userId});
        // A leaving owner hands the group to an admin, else to the longest-standing member.
        if (target->role == u"owner"_s) {
            // Removing another owner was refused above, so here the owner is leaving, and the
            // delete has already run, so the query cannot pick the leaver. With a member at rowid
            // 3 and an admin at rowid 7 the admin takes over; with nobody left there is no heir
            // and no role changes.
            auto& q = _store.query(u"SELECT user_id FROM members WHERE room_id = ? "
                                   u"ORDER BY CASE role WHEN 'admin' THEN 0 ELSE 1 END, rowid LIMIT 1"_s,
                                   {room.id});
            const std::optional<qint64> heir = q.next() ? std::optional(q.value(0).toLongLong()) : std::nullopt;
            q.finish();
            if (heir) {
                _store.query(u"UPDATE members SET role = 'owner' WHERE room_id = ? AND user_id = ?"_s, {room.id, *heir});
            }
        }
    });
    // The removed user is no longer in memberIds, so sendRoom below would not reach them; they get
    // their own frame, without a view.
    _hub.sendToUser(userId, devframes::room(room.id, std::nullopt, true));
    sendRoom(room.id, _store.memberIds(room.id));
    return DevResponse::data(QCborMap());
}

void DevRooms::setAvatar(qint64 roomId, const std::optional<QString>& avatar) {
    _store.query(u"UPDATE rooms SET avatar = ? WHERE id = ?"_s, {nullableText(avatar), roomId});
    sendRoom(roomId, _store.memberIds(roomId));
}

DevResponse DevRooms::uploadAvatar(const DevCaller& caller, const DevRequest& request) {
    const DevRoom room = managedGroup(caller, request);
    // Parameters are cut off and case is ignored, so "Image/PNG; q=1" reads as image/png.
    const QString mime = QString::fromLatin1(request.header("content-type")).section(u';', 0, 0).trimmed().toLower();
    if (request.body.isEmpty()) throw devBadRequest(u"圖片是空的"_s);
    if (mime != u"image/jpeg"_s && mime != u"image/png"_s && mime != u"image/webp"_s) {
        throw DevHttpError(415, u"頭像只支援 JPEG、PNG、WebP 格式"_s, u"mirt-unsupported-type"_s);
    }
    if (request.body.size() > kDevRoomAvatarMaxBytes) {
        throw DevHttpError(413, u"頭像圖片不可超過 5MB"_s, u"mirt-file-too-large"_s);
    }
    // The declared type is one of the three by now, so unrecognised bytes, which give an empty
    // type, fail here as well as PNG bytes declared as JPEG.
    if (devPictureTypeOf(request.body) != mime) {
        throw DevHttpError(415, u"圖片內容與格式不符"_s, u"mirt-unsupported-type"_s);
    }
    DevFile file;
    file.id = devRandomToken(16);
    file.ownerId = caller.userId;
    file.roomId = room.id;
    file.kind = u"image"_s;
    file.name = u"avatar"_s;
    file.mime = mime;
    file.size = request.body.size();
    file.createdAt = _clock.nowMs();
    // The file and the room's reference to it are stored in one transaction, so the room does not
    // end up naming a file that was not saved.
    _store.transaction([&] {
        _store.insertFile(file, request.body);
        setAvatar(room.id, kUploadedAvatar + file.id);
    });
    return answer(room.id, caller.userId);
}

DevResponse DevRooms::avatarFromMember(const DevCaller& caller, const DevRequest& request) {
    const DevRoom room = managedGroup(caller, request);
    const qint64 userId = devRequiredInteger(devJsonBody(request), u"userId"_s);
    if (!_store.member(room.id, userId)) {
        throw DevHttpError(404, u"這位使用者不是成員"_s, u"mirt-member-not-found"_s);
    }
    const auto user = _store.user(userId);
    if (!user || !user->avatar) throw devBadRequest(u"這位成員沒有頭像"_s);
    // The avatar text is copied into the room, so a later change of the member's own picture does
    // not alter the room's.
    setAvatar(room.id, user->avatar);
    return answer(room.id, caller.userId);
}
