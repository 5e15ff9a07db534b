/*
 * Serves what users do around their chats: blocking, the staff directory, status and notification
 * choices, message reports, search and to-dos. Handlers validate the request, then read or write
 * through DevStore, and DevViews turns the stored rows into what is answered. Blocks also act
 * outside their own routes, as checkCanSend and the overlay methods apply them to sending, room
 * details and the profile. Search and to-dos select candidate ids in SQL and make the final
 * decision on the built view.
 */
#include "devserver/chat/dev_social.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/store/dev_views.h"
#include "features/auth/models/mirt_profile.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCborMap>
#include <QtCore/QSet>
#include <QtSql/QSqlQuery>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMaxStatusText = 40;  // code points
constexpr int kMaxReportNote = 500;
// Both the default and the largest number of hits for one search.
constexpr qint64 kMaxSearchLimit = 50;

// Copies the first column of all rows and finishes the query before returning, so callers can run
// further queries while they loop over the ids.
QList<qint64> ids(QSqlQuery& q) {
    QList<qint64> out;
    while (q.next()) out.append(q.value(0).toLongLong());
    q.finish();
    return out;
}

}  // namespace

// The key of blocks is the ordered pair, so A blocking B and B blocking A are two rows. Reports
// have their own id, so the same user can report one message more than once.
DevSocial::DevSocial(DevStore& store, DevViews& views, MirtClock& clock)
    : _store(store), _views(views), _clock(clock) {
    _store.execute(u"CREATE TABLE IF NOT EXISTS blocks ("
                   u"user_id INTEGER NOT NULL REFERENCES users(id), blocked_id INTEGER NOT NULL "
                   u"REFERENCES users(id), blocked_at INTEGER NOT NULL, PRIMARY KEY (user_id, blocked_id))"_s);
    _store.execute(u"CREATE TABLE IF NOT EXISTS reports ("
                   u"id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, message_id INTEGER NOT NULL, "
                   u"reason TEXT NOT NULL, note TEXT, reported_at INTEGER NOT NULL)"_s);
    _store.execute(u"CREATE TABLE IF NOT EXISTS meet_room_notify ("
                   u"user_id INTEGER PRIMARY KEY REFERENCES users(id), enabled INTEGER NOT NULL)"_s);
}

void DevSocial::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) { devCallerRoute(router, auth, method, path, this, fn); };
    router.add("GET", u"/api/mirt/blocks"_s, [this, auth](const DevRequest& r) { return blocks(auth(r)); });
    router.add("PUT", u"/api/mirt/blocks/{userId}"_s, [this, auth](const DevRequest& r) {
        const auto caller = auth(r);
        return block(caller, r, true);
    });
    router.add("DELETE", u"/api/mirt/blocks/{userId}"_s, [this, auth](const DevRequest& r) {
        const auto caller = auth(r);
        return block(caller, r, false);
    });
    route("GET", u"/api/mirt/contacts"_s, &DevSocial::contacts);
    route("PUT", u"/api/mirt/status"_s, &DevSocial::setStatus);
    route("PUT", u"/api/mirt/me/notify"_s, &DevSocial::setNotifyMode);
    route("PUT", u"/api/mirt/me/meet-room-notify"_s, &DevSocial::setMeetRoomNotify);
    route("POST", u"/api/mirt/messages/{messageId}/report"_s, &DevSocial::report);
    route("GET", u"/api/mirt/search"_s, &DevSocial::search);
    router.add("GET", u"/api/mirt/todos"_s, [this, auth](const DevRequest& r) { return todos(auth(r)); });
}

// Looks in one direction only; directLocked asks both ways.
bool DevSocial::blocked(qint64 by, qint64 whom) {
    auto& q = _store.query(u"SELECT 1 FROM blocks WHERE user_id = ? AND blocked_id = ?"_s, {by, whom});
    const bool found = q.next();
    q.finish();
    return found;
}

// One block in either direction locks the conversation for both sides: if A blocked B, the result
// is true for A and for B. Rooms of other types are not affected by blocks.
bool DevSocial::directLocked(const DevRoom& room, qint64 userId) {
    if (room.type != u"direct"_s) return false;
    for (const qint64 peer : _store.memberIds(room.id)) {
        if (peer == userId) continue;
        if (blocked(userId, peer) || blocked(peer, userId)) return true;
    }
    return false;
}

void DevSocial::checkCanSend(const DevCaller& caller, const DevRoom& room) {
    if (directLocked(room, caller.userId)) {
        throw DevHttpError(403, u"你們目前不是好友，無法傳送訊息"_s, u"mirt-not-friend"_s);
    }
}

void DevSocial::overlay(MirtRoomDetailRes& detail, const DevRoom& room, qint64 userId) {
    detail.directLocked = directLocked(room, userId);
}

void DevSocial::overlay(MirtMeRes& me) {
    // A user who never made the choice has no row, and meetRoomNotify then keeps the value it
    // arrived with.
    auto& q = _store.query(u"SELECT enabled FROM meet_room_notify WHERE user_id = ?"_s, {me.user.id});
    if (q.next()) me.meetRoomNotify = q.value(0).toBool();
    q.finish();
    // The client's blocked set starts from the profile.
    me.blockedUserIds = ids(_store.query(
        u"SELECT blocked_id FROM blocks WHERE user_id = ? ORDER BY blocked_at, blocked_id"_s, {me.user.id}));
}

DevResponse DevSocial::blocks(const DevCaller& caller) {
    auto& q = _store.query(u"SELECT blocked_id FROM blocks WHERE user_id = ? ORDER BY blocked_at, blocked_id"_s,
                           {caller.userId});
    QList<MirtUserView> users;
    // Ids come in the order the blocks were made, and one whose user is not found is left out.
    for (const qint64 id : ids(q)) {
        if (const auto user = _store.user(id)) users.append(_views.user(*user));
    }
    return devDataListUnder(u"users", users);
}

// Both directions can be repeated without an error. A second PUT keeps the first blocked_at but
// calls _onBlock again, and a DELETE without a block removes nothing and still answers with
// success.
DevResponse DevSocial::block(const DevCaller& caller, const DevRequest& request, bool on) {
    const qint64 userId = devParseId(request.params.at(0), u"userId"_s);
    if (userId == caller.userId) throw devBadRequest(u"不能封鎖自己"_s);
    if (!_store.user(userId)) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
    if (on) {
        _store.query(u"INSERT INTO blocks(user_id, blocked_id, blocked_at) VALUES(?, ?, ?) "
                     u"ON CONFLICT(user_id, blocked_id) DO NOTHING"_s,
                     {caller.userId, userId, _clock.nowMs()});
        if (_onBlock) _onBlock(caller.userId, userId);
    } else {
        _store.query(u"DELETE FROM blocks WHERE user_id = ? AND blocked_id = ?"_s, {caller.userId, userId});
    }
    return DevResponse::data(QCborMap());
}

DevResponse DevSocial::contacts(const DevCaller& caller, const DevRequest& request) {
    // The staff directory is not for outside people.
    if (caller.user.access != u"staff"_s) throw DevHttpError(403, u"只有員工可以查看通訊錄"_s, u"mirt-staff-only"_s);
    const QString needle = request.queryValue(u"q"_s).trimmed();
    // Guests are outside people: they never stand in the staff directory.
    auto& q = _store.query(u"SELECT id FROM users WHERE id <> ? AND access = 'staff' AND id NOT IN "
                           u"(SELECT user_id FROM deleted_users) ORDER BY name, id"_s,
                           {caller.userId});
    QList<MirtUserView> out;
    for (const qint64 id : ids(q)) {
        const auto user = _store.user(id);
        if (!user) continue;
        // A person is kept when the name, email or handle contains the text, whatever the case. An
        // empty text skips the test and lists the whole directory.
        if (!needle.isEmpty() && !user->name.contains(needle, Qt::CaseInsensitive) &&
            !user->email.contains(needle, Qt::CaseInsensitive) &&
            !user->handle.contains(needle, Qt::CaseInsensitive)) {
            continue;
        }
        out.append(_views.user(*user));
    }
    return devDataList(out);
}

DevResponse DevSocial::setStatus(const DevCaller& caller, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    const QString state = devRequiredText(body, u"state"_s);
    if (!mirtEnumFromWire<MirtUserState>(state)) throw devBadRequest(u"state 格式錯誤"_s);
    // Without "text" the text stays; an empty one clears it.
    const auto given = devOptionalText(body, u"text"_s);
    if (given) {
        const QString text = given->trimmed();
        // Counted in code points after trimming, so an emoji made of two UTF-16 units counts once.
        if (text.toUcs4().size() > kMaxStatusText) throw devBadRequest(u"狀態文字過長"_s);
        // A null QString would be bound as SQL NULL, hence the isNull test.
        _store.query(u"UPDATE users SET state = ?, status_text = ? WHERE id = ?"_s, {state, text.isNull() ? u""_s : text, caller.userId});
    } else {
        _store.query(u"UPDATE users SET state = ? WHERE id = ?"_s, {state, caller.userId});
    }
    // The user is read again after the update, so the answer and the _onStatus callback both carry
    // the new state and text.
    const MirtUserView user = _views.user(*_store.user(caller.userId));
    if (_onStatus) _onStatus(user);
    return devData(user);
}

// Stored on the user's own row and so not tied to a room; DevRooms::updateMine keeps the mode
// chosen for a single room in room_settings.
DevResponse DevSocial::setNotifyMode(const DevCaller& caller, const DevRequest& request) {
    const QString mode = devRequiredText(devJsonBody(request), u"notifyMode"_s);
    if (!mirtEnumFromWire<MirtNotifyMode>(mode)) throw devBadRequest(u"notifyMode 必須是 all 或 mention"_s);
    _store.query(u"UPDATE users SET notify_mode = ? WHERE id = ?"_s, {mode, caller.userId});
    QCborMap data;
    data.insert(u"notifyMode"_s, mode);
    return DevResponse::data(data);
}

// The upsert makes the row on the first choice and overwrites it later, so there is at most one
// for each user.
DevResponse DevSocial::setMeetRoomNotify(const DevCaller& caller, const DevRequest& request) {
    const bool enabled = devRequiredBool(devJsonBody(request), u"enabled"_s);
    _store.query(u"INSERT INTO meet_room_notify(user_id, enabled) VALUES(?, ?) "
                 u"ON CONFLICT(user_id) DO UPDATE SET enabled = excluded.enabled"_s,
                 {caller.userId, enabled ? 1 : 0});
    QCborMap data;
    data.insert(u"enabled"_s, enabled);
    return DevResponse::data(data);
}

DevMessage DevSocial::visibleMessage(const DevCaller& caller, const QString& idText) {
    const auto id = parseMirtId(idText);
    // Ids are stored as qint64, so 9223372036854775808, one above its largest value, is a 400
    // here; the casts below depend on this test.
    if (!id || *id > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())) {
        throw devBadRequest(u"訊息編號格式錯誤"_s);
    }
    const auto message = _store.message(static_cast<qint64>(*id));
    // A message in a room the caller is not in gets the same 404 as a missing one, so the answer
    // does not reveal that it exists.
    if (!message || !_store.member(message->roomId, caller.userId)) {
        throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    }
    return *message;
}

DevResponse DevSocial::report(const DevCaller& caller, const DevRequest& request) {
    const DevMessage message = visibleMessage(caller, request.params.at(0));
    const QJsonObject body = devJsonBody(request);
    const QString reason = devRequiredText(body, u"reason"_s);
    if (!mirtEnumFromWire<MirtReportReason>(reason)) throw devBadRequest(u"reason 格式錯誤"_s);
    const auto note = devOptionalText(body, u"note"_s);
    // size() counts UTF-16 units and a code point takes at most two, so a note of 500 code points
    // always fits within the 1000 units allowed.
    if (note && note->size() > kMaxReportNote * 2) throw devBadRequest(u"note 過長"_s);
    _store.query(u"INSERT INTO reports(user_id, message_id, reason, note, reported_at) VALUES(?, ?, ?, ?, ?)"_s,
                 {caller.userId, message.id, reason,
                  note ? QVariant(*note) : QVariant(QMetaType::fromType<QString>()), _clock.nowMs()});
    return DevResponse::data(QCborMap());
}

DevResponse DevSocial::search(const DevCaller& caller, const DevRequest& request) {
    const QString needle = request.queryValue(u"q"_s).trimmed();
    if (needle.isEmpty()) throw devBadRequest(u"請輸入搜尋文字"_s);
    qint64 limit = kMaxSearchLimit;
    if (request.hasQuery(u"limit"_s)) {
        limit = devParseId(request.queryValue(u"limit"_s), u"limit"_s);
        if (limit < 1 || limit > kMaxSearchLimit) throw devBadRequest(u"limit 必須介於 1 到 50"_s);
    }
    // Zero stands for all of the caller's rooms; the query tests for it with "? = 0", which is why
    // roomId is bound twice.
    qint64 roomId = 0;
    if (request.hasQuery(u"roomId"_s)) {
        roomId = devParseId(request.queryValue(u"roomId"_s), u"roomId"_s);
        if (!_store.member(roomId, caller.userId)) {
            throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
        }
    }
    // The bound is exclusive, so before=100 finds ids up to 99 and a client can page by passing
    // the last id it received. A value too large for qint64 leaves the bound at its maximum, which
    // does not narrow the search.
    qint64 before = std::numeric_limits<qint64>::max();
    if (request.hasQuery(u"before"_s)) {
        const auto id = parseMirtId(request.queryValue(u"before"_s));
        if (!id) throw devBadRequest(u"before 不是有效的訊息編號"_s);
        if (*id < static_cast<MirtIdValue>(before)) before = static_cast<qint64>(*id);
    }
    // Stored texts narrow the search; edited ones are checked on their current view.
    auto& q = _store.query(
        u"SELECT m.id FROM messages m JOIN members mb ON mb.room_id = m.room_id AND mb.user_id = ? "
        u"WHERE m.kind = 'text' AND m.id < ? AND (? = 0 OR m.room_id = ?) AND "
        u"(instr(lower(m.text), lower(?)) > 0 OR m.id IN (SELECT message_id FROM message_state)) "
        u"ORDER BY m.id DESC"_s,
        {caller.userId, before, roomId, roomId, needle});
    MirtSearchRes res;
    for (const qint64 id : ids(q)) {
        // The limit counts hits that passed the check below, so it cannot be a LIMIT in the SQL:
        // candidates dropped there would leave the page short.
        if (res.messages.size() >= limit) break;
        const auto row = _store.message(id);
        if (!row) continue;
        const auto view = _views.message(*row);
        // The view has the last word: a message edited from "cat" to "dog" is found by "dog" and
        // no longer by "cat", and recalled messages are dropped.
        if (view.recalledAt || !view.text.contains(needle, Qt::CaseInsensitive)) continue;
        res.messages.append(view);
    }
    return devData(res);
}

DevResponse DevSocial::todos(const DevCaller& caller) {
    // To-dos in the caller's rooms that are the caller's: assigned to them, or set by them
    // without assignees. Newest first.
    auto& q = _store.query(u"SELECT s.message_id FROM message_state s JOIN messages m ON m.id = s.message_id "
                           u"JOIN members mb ON mb.room_id = m.room_id AND mb.user_id = ? "
                           u"ORDER BY s.message_id DESC"_s,
                           {caller.userId});
    MirtMyTodosRes res;
    QSet<qint64> rooms;
    for (const qint64 id : ids(q)) {
        const auto row = _store.message(id);
        if (!row) continue;
        const auto view = _views.message(*row);
        // message_state has rows for more than to-dos, edited messages among them, so the others
        // are skipped here.
        if (!view.isTodo()) continue;
        const auto& assignees = view.todo->assignees;
        // With assignees, only they see the to-do as theirs: one set by user 3 and assigned to
        // user 5 is listed for 5 and not for 3. Without assignees it belongs to user 3.
        const bool mine = assignees.isEmpty()
            ? view.todo->setBy == caller.userId
            : std::any_of(assignees.begin(), assignees.end(),
                          [&](const auto& a) { return a.id == caller.userId; });
        if (!mine) continue;
        (view.isTodoDone() ? res.done : res.open).append(view);
        // Each room is named once however many to-dos it has. The name comes from the caller's
        // view of the room, and the id is noted before the lookup, so a room that is not found is
        // not looked up again.
        if (!rooms.contains(view.roomId)) {
            rooms.insert(view.roomId);
            if (const auto room = _store.room(view.roomId)) {
                res.rooms.append(MirtTodoRoomName{room->id, _views.room(*room, caller.userId).name});
            }
        }
    }
    return devData(res);
}
