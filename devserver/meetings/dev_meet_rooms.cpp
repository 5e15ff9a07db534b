/*
 * Serves the HTTP routes for meetings of kind "room": listing them, booking them and setting their
 * topic, and tells members over the socket hub when someone enters. Each route authenticates the
 * caller first, and the routes for a single room go through memberRoom(), which settles 404 and
 * 403 before the request itself is examined. Rooms are ordinary meeting records, while bookings
 * have a table of their own, with times in epoch milliseconds. Failures are thrown as
 * DevHttpError, and the current time comes from the injected clock.
 */
#include "devserver/meetings/dev_meet_rooms.h"

#include "devserver/http/dev_router.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_store.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kRoomMinute = 60'000;
// How far in the past a booking may start, 300,000 ms, so that a meeting already under way can
// still be booked.
constexpr qint64 kRoomBookingGraceMs = 5 * kRoomMinute;
// 7,776,000,000 ms, more than 32 bits hold. The same span limits how far ahead book() accepts a
// start and how far roomJson() looks for the next booking.
constexpr qint64 kRoomBookingAheadMs = 90LL * 24 * 60 * kRoomMinute;

DevHttpError roomNotFound() { return DevHttpError(404, u"找不到這間會議室"_s, u"mirt-meet-room-not-found"_s); }

qint64 roomTimeMember(const QJsonObject& body, const QString& key) {
    const auto t = mirtParseTime(devRequiredText(body, key));
    if (!t) throw devBadRequest(u"欄位格式錯誤："_s + key);
    return t->toMSecsSinceEpoch();
}

qint64 roomQueryTime(const DevRequest& request, const QString& key) {
    const auto t = mirtParseTime(request.queryValue(key));
    if (!t) throw devBadRequest(u"欄位格式錯誤："_s + key);
    return t->toMSecsSinceEpoch();
}

// Reads columns by position, so every SELECT passed here must list id, room_code, user_id, title,
// start_ms, end_ms in that order. The rows are copied out before finish() releases the query.
QList<DevMeetBooking> bookingRows(QSqlQuery& q) {
    QList<DevMeetBooking> out;
    while (q.next()) {
        out.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(), q.value(3).toString(),
                    q.value(4).toLongLong(), q.value(5).toLongLong()});
    }
    q.finish();
    return out;
}

}  // namespace

// Can run on every start: an existing table is left as it is. That also means a column added here
// would not reach a database that already has the table.
void devEnsureMeetRoomTables(DevStore& store) {
    store.execute(
        u"CREATE TABLE IF NOT EXISTS meet_bookings (id INTEGER PRIMARY KEY AUTOINCREMENT, room_code TEXT NOT NULL, "
        u"user_id INTEGER NOT NULL, title TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL)"_s);
}

// Ignores `b.id` and returns the id the database assigned. It does not look for overlaps; book()
// does that beforehand.
qint64 devInsertMeetBooking(DevStore& store, const DevMeetBooking& b) {
    auto& q = store.query(u"INSERT INTO meet_bookings(room_code, user_id, title, start_ms, end_ms) VALUES(?, ?, ?, ?, ?)"_s,
                          {b.roomCode, b.userId, b.title, b.startMs, b.endMs});
    const qint64 id = q.lastInsertId().toLongLong();
    q.finish();
    return id;
}

DevMeetRooms::DevMeetRooms(DevStore& store, DevSocketHub& hub, MirtClock& clock, PresentNames present,
                           std::function<QString()> webUrl)
    : _store(store), _hub(hub), _clock(clock), _present(std::move(present)), _webUrl(std::move(webUrl)) {
    // The tables are created here so that they exist before a route can query them.
    devEnsureMeetingTables(_store);
    devEnsureMeetRoomTables(_store);
}

// The handlers capture `this`, so this object must outlive the router's use of them; `auth` is
// copied into each. Path parameters are read by position: 0 is the code and 1 the booking id.
void DevMeetRooms::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const QString base = u"/api/mirt/meet-rooms"_s;
    router.add("GET", base, [this, auth](const DevRequest& r) { return list(auth(r)); });
    router.add("GET", base + u"/{code}/bookings"_s,
               [this, auth](const DevRequest& r) { return bookings(auth(r), r.params.at(0), r); });
    router.add("POST", base + u"/{code}/bookings"_s,
               [this, auth](const DevRequest& r) { return book(auth(r), r.params.at(0), r); });
    router.add("DELETE", base + u"/{code}/bookings/{id}"_s,
               [this, auth](const DevRequest& r) { return cancel(auth(r), r.params.at(0), r.params.at(1)); });
    router.add("PUT", base + u"/{code}/topic"_s,
               [this, auth](const DevRequest& r) { return setTopic(auth(r), r.params.at(0), r); });
}

// Announces an entry with details taken from the request body. Unlike entered(), it takes its
// recipients from "targets" instead of the member list, and checks the code only for its form, so
// no such room needs to exist.
void DevMeetRooms::registerControlRoutes(DevRouter& control) {
    control.add("POST", u"/_dev/meet-room-enter"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        MirtMeetRoomEnterEvent event;
        // Normalised before the form check, so " ABCDE12345 " is accepted as "abcde12345".
        event.code = devRequiredText(body, u"code"_s).trimmed().toLower();
        static const QRegularExpression codeRe(u"^[a-z0-9]{10}$"_s);
        if (!codeRe.match(event.code).hasMatch()) throw devBadRequest(u"code 必須是十個小寫英數字"_s);
        event.roomName = devOptionalText(body, u"roomName"_s).value_or(QString());
        event.name = devOptionalText(body, u"name"_s).value_or(QString());
        event.userId = devOptionalInteger(body, u"userId"_s);
        event.guest = devOptionalBool(body, u"guest"_s).value_or(false);
        event.at = devIsoTime(_clock.nowMs());
        const QJsonValue targets = body.value(u"targets"_s);
        if (!targets.isArray()) throw devBadRequest(u"欄位格式錯誤：targets"_s);
        QList<qint64> to;
        for (const auto& t : targets.toArray()) {
            std::optional<DevUser> user;
            // A string is looked up as a handle or email and a number as a user id; another type
            // finds no user. One unknown target fails the whole request, and as sending comes
            // after the loop, nobody is notified.
            if (t.isString()) user = _store.userByHandleOrEmail(t.toString());
            if (t.isDouble()) user = _store.user(t.toInteger());
            if (!user) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
            // A user named twice, say by handle and by id, is counted once, and users who turned
            // notices off are skipped. "sent" can therefore be lower than the number of targets.
            if (!to.contains(user->id) && notifyOn(user->id)) to.append(user->id);
        }
        if (!to.isEmpty()) _hub.sendToUsers(to, MirtServerMessage(MirtWsMeetRoomEnter{event}).encode());
        QCborMap out;
        out.insert(u"sent"_s, to.size());
        return DevResponse::data(out);
    });
}

DevMeeting DevMeetRooms::room(const QString& code) {
    const auto m = devMeetingByCode(_store, code);
    // A meeting of another kind gets the same 404 as an unknown code, so the answer does not
    // reveal that the code exists.
    if (!m || m->kind != u"room"_s) throw roomNotFound();
    return *m;
}

// Collects the host, the invitees and the members of the linked room, each id once. Host 1,
// invitees 1 and 2, and linked members 2 and 3 give 1, 2, 3. The list is built anew on each call,
// so a change in any source takes effect at once.
QList<qint64> DevMeetRooms::members(const DevMeeting& room) {
    QList<qint64> ids{room.hostId};
    for (const qint64 id : room.invitees) {
        if (!ids.contains(id)) ids.append(id);
    }
    if (room.roomId) {
        for (const qint64 id : _store.memberIds(*room.roomId)) {
            if (!ids.contains(id)) ids.append(id);
        }
    }
    return ids;
}

bool DevMeetRooms::isMember(const DevMeeting& room, qint64 userId) { return members(room).contains(userId); }

// Returns the loaded record as a copy; a handler that changes it has to store it again, as
// setTopic() does.
DevMeeting DevMeetRooms::memberRoom(const DevCaller& caller, const QString& code) {
    DevMeeting m = room(code);
    if (!isMember(m, caller.userId)) {
        throw DevHttpError(403, u"你不在這間會議室的使用名單中"_s, u"mirt-meet-room-forbidden"_s);
    }
    return m;
}

// Finds bookings that overlap the range, including those only partly inside it. Both comparisons
// are strict, so a booking from 10:00 to 11:00 does not overlap a range starting at 11:00.
// roomJson() depends on the order by start time.
QList<DevMeetBooking> DevMeetRooms::bookingsOf(const QString& code, qint64 fromMs, qint64 toMs) {
    auto& q = _store.query(
        u"SELECT id, room_code, user_id, title, start_ms, end_ms FROM meet_bookings "
        u"WHERE room_code = ? AND end_ms > ? AND start_ms < ? ORDER BY start_ms, id"_s,
        {code, fromMs, toMs});
    return bookingRows(q);
}

// The name is looked up on each call and is empty if the user no longer exists. "mine" and
// "canCancel" depend on the caller, so the result must not be shared between users.
QJsonObject DevMeetRooms::bookingJson(const DevMeetBooking& b, const DevCaller& caller) {
    const auto user = _store.user(b.userId);
    const bool mine = b.userId == caller.userId;
    return QJsonObject{{u"id"_s, b.id},
                       {u"roomCode"_s, b.roomCode},
                       {u"userId"_s, b.userId},
                       {u"userName"_s, user ? user->name : QString()},
                       {u"title"_s, b.title},
                       {u"startAt"_s, devIsoTime(b.startMs)},
                       {u"endAt"_s, devIsoTime(b.endMs)},
                       {u"mine"_s, mine},
                       {u"canCancel"_s, mine && b.endMs > _clock.nowMs()}};
}

QJsonObject DevMeetRooms::roomJson(const DevMeeting& m, const DevCaller& caller) {
    const qint64 now = _clock.nowMs();
    const bool live = m.status == u"live"_s;
    // Presence is asked for only while the room is live and a callback was supplied; otherwise the
    // list is empty and "liveCount" is 0.
    const QStringList present = live && _present ? _present(m.code) : QStringList();
    std::optional<DevMeetBooking> current;
    std::optional<DevMeetBooking> next;
    // The query drops bookings that have already ended, so one with a start at or before now is in
    // progress. As rows come in start order, the first later one is the next. At 10:30, with
    // bookings at 10:00–11:00, 11:00–12:00 and 14:00–15:00, the first is current, the second is
    // next and the third is ignored.
    for (const auto& b : bookingsOf(m.code, now, now + kRoomBookingAheadMs)) {
        if (b.startMs <= now && !current) {
            current = b;
        } else if (b.startMs > now && !next) {
            next = b;
        }
    }
    const auto topic = m.currentTitle;
    // A topic set by hand wins over the title of the booking in progress; with neither, the title
    // is null. "topic" below carries only the hand-set value, so a client can tell the two apart.
    const std::optional<QString> currentTitle = topic ? topic : current ? std::optional(current->title) : std::nullopt;
    const bool staff = caller.user.access == u"staff"_s;
    return QJsonObject{
        {u"id"_s, m.id},
        {u"code"_s, m.code},
        {u"name"_s, m.title},
        {u"descr"_s, QJsonValue::Null},
        {u"sort"_s, m.id},
        {u"allowGuest"_s, m.allowGuest},
        {u"canBook"_s, staff},
        {u"onAir"_s, live},
        {u"liveCount"_s, present.size()},
        {u"participants"_s, QJsonArray::fromStringList(present)},
        {u"currentTitle"_s, currentTitle ? QJsonValue(*currentTitle) : QJsonValue::Null},
        {u"currentBooking"_s, current ? QJsonValue(bookingJson(*current, caller)) : QJsonValue::Null},
        {u"startedAt"_s, live && m.startedAt ? QJsonValue(devIsoTime(*m.startedAt)) : QJsonValue::Null},
        {u"url"_s, (_webUrl ? _webUrl() : QString()) + u"/meet/"_s + m.code},
        {u"isHost"_s, m.hostId == caller.userId},
        {u"canManage"_s, m.hostId == caller.userId},
        {u"topic"_s, topic ? QJsonValue(*topic) : QJsonValue::Null},
        {u"nextBooking"_s, next ? QJsonValue(bookingJson(*next, caller)) : QJsonValue::Null},
        {u"recordingCount"_s, 0},
        {u"minutesCount"_s, 0},
    };
}

// Membership is worked out for every room in the store, and rooms the caller may not use are left
// out without an error. The sort by id agrees with the "sort" value each room carries.
DevResponse DevMeetRooms::list(const DevCaller& caller) {
    QList<DevMeeting> rooms;
    for (const auto& m : devAllMeetings(_store)) {
        if (m.kind == u"room"_s && isMember(m, caller.userId)) rooms.append(m);
    }
    std::sort(rooms.begin(), rooms.end(), [](const DevMeeting& a, const DevMeeting& b) { return a.id < b.id; });
    QJsonArray out;
    for (const auto& m : rooms) out.append(roomJson(m, caller));
    return DevResponse::data(QCborValue::fromJsonValue(out));
}

DevResponse DevMeetRooms::bookings(const DevCaller& caller, const QString& code, const DevRequest& request) {
    // Membership is checked before the query is read, so a non-member gets 403 even when the times
    // are malformed.
    const DevMeeting m = memberRoom(caller, code);
    const qint64 from = roomQueryTime(request, u"from"_s);
    const qint64 to = roomQueryTime(request, u"to"_s);
    if (to <= from) throw devBadRequest(u"查詢區間錯誤"_s);
    QJsonArray out;
    for (const auto& b : bookingsOf(m.code, from, to)) out.append(bookingJson(b, caller));
    return DevResponse::data(QCborValue::fromJsonValue(out));
}

// Being a member is not enough to book; the caller must also have staff access, the same test that
// sets "canBook" in roomJson().
DevResponse DevMeetRooms::book(const DevCaller& caller, const QString& code, const DevRequest& request) {
    const DevMeeting m = memberRoom(caller, code);
    if (caller.user.access != u"staff"_s) {
        throw DevHttpError(403, u"只有正式成員可以預約會議室"_s, u"mirt-meet-room-staff-only"_s);
    }
    const QJsonObject body = devJsonBody(request);
    // Trimmed before the checks, so a title of spaces counts as empty and outer spaces do not use
    // up the 100 characters.
    const QString title = mirtTrimmed(devRequiredText(body, u"title"_s)).toString();
    if (title.isEmpty()) throw devBadRequest(u"請輸入預約標題"_s);
    if (title.size() > 100) throw devBadRequest(u"標題最多 100 字"_s);
    const qint64 start = roomTimeMember(body, u"startAt"_s);
    const qint64 end = roomTimeMember(body, u"endAt"_s);
    const qint64 now = _clock.nowMs();
    // Tested before the length, because a reversed range has a negative length and would otherwise
    // be reported as too short. The limits after it are inclusive: exactly 5 minutes and exactly
    // 12 hours both pass.
    if (end <= start) throw devBadRequest(u"結束時間必須晚於開始時間"_s);
    if (end - start < 5 * kRoomMinute) throw devBadRequest(u"預約至少 5 分鐘"_s);
    if (end - start > 720 * kRoomMinute) throw devBadRequest(u"單筆預約最長 12 小時"_s);
    if (end <= now) throw devBadRequest(u"結束時間已經過了"_s);
    // At 10:00 a start of 9:55 is accepted and 9:54 refused.
    if (start < now - kRoomBookingGraceMs) throw devBadRequest(u"開始時間不可早於現在"_s);
    if (start > now + kRoomBookingAheadMs) throw devBadRequest(u"最遠只能預約 90 天內"_s);
    // Uses the strict overlap of bookingsOf(), so back-to-back bookings are allowed: with
    // 10:00–11:00 taken, 11:00–12:00 is free and 10:59–12:00 gives 409.
    if (!bookingsOf(m.code, start, end).isEmpty()) {
        throw DevHttpError(409, u"這個時段與既有預約重疊"_s, u"mirt-meet-booking-conflict"_s);
    }
    // The id is a placeholder until the insert returns the real one, which the answer needs for a
    // later cancel.
    DevMeetBooking b{0, m.code, caller.userId, title, start, end};
    b.id = devInsertMeetBooking(_store, b);
    return DevResponse::data(QCborValue::fromJsonValue(bookingJson(b, caller)), 201);
}

DevResponse DevMeetRooms::cancel(const DevCaller& caller, const QString& code, const QString& idText) {
    const DevMeeting m = memberRoom(caller, code);
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    // Text that is not a number searches for id -1, which no automatically assigned id matches,
    // and so ends in the 404 below. Matching the room code too means that a booking of another
    // room is also not found.
    auto& q = _store.query(
        u"SELECT id, room_code, user_id, title, start_ms, end_ms FROM meet_bookings WHERE id = ? AND room_code = ?"_s,
        {ok ? id : -1, m.code});
    const auto rows = bookingRows(q);
    if (rows.isEmpty()) throw DevHttpError(404, u"找不到這筆預約"_s, u"mirt-meet-booking-not-found"_s);
    // Only the user who booked may cancel; the room's host gets the 403 as well.
    if (rows.first().userId != caller.userId) {
        throw DevHttpError(403, u"只有預約的人可以取消"_s, u"mirt-meet-booking-forbidden"_s);
    }
    _store.query(u"DELETE FROM meet_bookings WHERE id = ?"_s, {id}).finish();
    return DevResponse::data(QCborMap());
}

// Open to any member of the room, not just the host. A missing, null or blank topic clears the
// current one, after which roomJson() falls back to the title of the booking in progress.
DevResponse DevMeetRooms::setTopic(const DevCaller& caller, const QString& code, const DevRequest& request) {
    DevMeeting m = memberRoom(caller, code);
    const QJsonObject body = devJsonBody(request);
    const QJsonValue topic = body.value(u"topic"_s);
    if (!topic.isString() && !topic.isNull() && !topic.isUndefined()) throw devBadRequest(u"欄位格式錯誤：topic"_s);
    const QString text = mirtTrimmed(topic.toString()).toString();
    if (text.size() > 100) throw devBadRequest(u"主題最多 100 字"_s);
    m.currentTitle = text.isEmpty() ? std::nullopt : std::optional(text);
    // `m` is a copy, so the change lasts only once it is put back. The answer is built from the
    // same updated copy.
    devPutMeeting(_store, m);
    return DevResponse::data(QCborValue::fromJsonValue(roomJson(m, caller)));
}

// Notices are on by default: a user without a row counts as enabled, and only a stored false turns
// them off.
bool DevMeetRooms::notifyOn(qint64 userId) {
    auto& q = _store.query(u"SELECT enabled FROM meet_room_notify WHERE user_id = ?"_s, {userId});
    const bool on = q.next() ? q.value(0).toBool() : true;
    q.finish();
    return on;
}

// Tells a room's members that someone came in. An unknown code or another kind of meeting is
// ignored without an error, unlike in room(). No caller means a guest, sent with an empty name and
// no user id.
void DevMeetRooms::entered(const QString& code, const std::optional<DevCaller>& caller) {
    const auto m = devMeetingByCode(_store, code);
    if (!m || m->kind != u"room"_s) return;
    MirtMeetRoomEnterEvent event;
    event.code = m->code;
    event.roomName = m->title;
    event.name = caller ? caller->user.name : QString();
    if (caller) event.userId = caller->userId;
    event.guest = !caller;
    event.at = devIsoTime(_clock.nowMs());
    QList<qint64> to;
    for (const qint64 id : members(*m)) {
        // The person entering is not told of their own entry. For a guest there is nobody to leave
        // out, so every member with notices on is told.
        if ((!caller || id != caller->userId) && notifyOn(id)) to.append(id);
    }
    if (!to.isEmpty()) _hub.sendToUsers(to, MirtServerMessage(MirtWsMeetRoomEnter{event}).encode());
}
