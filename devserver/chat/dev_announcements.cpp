/*
 * Takes announcements from submission through review to delivery as chat messages with a to-do
 * attached. A row is stored as pending; approve(), or create() with publishNow, passes it to
 * deliverAndMark(), which posts to the chosen rooms and to a per-user official room, then records
 * sent or failed. reject() and cancel() close a pending row without delivery. Each change is saved
 * first and then signalled by tell() to the submitter and the admins. The tables are created in
 * the constructor, before any handler can query them.
 */
#include "devserver/chat/dev_announcements.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_views.h"
#include "devserver/chat/dev_rooms.h"
#include "features/announce/models/mirt_announce.h"
#include "features/announce/models/mirt_announce_meta.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCborMap>
#include <QtCore/QCborValue>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtSql/QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

// Compared with QString::size(), so it counts UTF-16 units: a character outside the basic plane
// counts as two.
constexpr int kMaxReason = 500;
constexpr int kListLimit = 200;

// Id lists are stored in one text column as compact JSON, for example [3,7]; announceIdsOf() reads
// the same form back, and an empty list is "[]".
QString announceIdsText(const QList<qint64>& ids) {
    QJsonArray array;
    for (const qint64 id : ids) array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<qint64> announceIdsOf(const QString& text) {
    QList<qint64> out;
    for (const auto& v : QJsonDocument::fromJson(text.toUtf8()).array()) out.append(v.toInteger());
    return out;
}

// A list of distinct integer ids, absent reading as empty.
QList<qint64> announceBodyIds(const QJsonObject& body, const QString& key) {
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isArray()) throw devBadRequest(key + u" 格式錯誤"_s);
    QList<qint64> out;
    QSet<qint64> seen;
    for (const auto& entry : value.toArray()) {
        const double d = entry.toDouble(-1);
        // JSON numbers arrive as doubles. Text falls out by type, 0 and negatives by range, 1.5 by
        // the floor test. The upper bound lies below 2^53, so an accepted id converts to qint64
        // exactly.
        if (!entry.isDouble() || d < 1 || d != std::floor(d) || d > 9.0e15) throw devBadRequest(key + u" 格式錯誤"_s);
        const auto id = static_cast<qint64>(d);
        // Repeats are dropped and the first order kept: [4,4,9] gives [4,9]. A repeated id would
        // otherwise deliver the same announcement twice.
        if (!seen.contains(id)) out.append(id);
        seen.insert(id);
    }
    return out;
}

// A typed null variant is bound as SQL NULL, which load() turns back into an empty optional.
QVariant announceNullable(const std::optional<qint64>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qint64>());
}

QVariant announceNullableText(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

DevHttpError announceNotAdmin() {
    return DevHttpError(403, u"只有公告管理員可以審核公告"_s, u"mirt-announce-not-admin"_s);
}

}  // namespace

DevAnnouncements::DevAnnouncements(DevStore& store, DevViews& views, DevChat& chat, DevSocketHub& hub,
                                   MirtClock& clock)
    : _store(store), _views(views), _chat(chat), _hub(hub), _clock(clock) {
    _store.execute(u"CREATE TABLE IF NOT EXISTS announcements ("
                   u"id INTEGER PRIMARY KEY AUTOINCREMENT, org TEXT NOT NULL, text TEXT NOT NULL, "
                   u"room_ids TEXT NOT NULL, user_ids TEXT NOT NULL, status TEXT NOT NULL, "
                   u"submitter_id INTEGER NOT NULL, reviewer_id INTEGER, reason TEXT, "
                   u"created_at INTEGER NOT NULL, reviewed_at INTEGER, sent_at INTEGER)"_s);
    // The primary key allows one official room for each pair of organisation and user. The UNIQUE
    // room_id lets checkCanSend() recognise such a room from its id alone.
    _store.execute(u"CREATE TABLE IF NOT EXISTS announce_rooms ("
                   u"org TEXT NOT NULL, user_id INTEGER NOT NULL, room_id INTEGER NOT NULL UNIQUE, "
                   u"PRIMARY KEY (org, user_id))"_s);
}

bool DevAnnouncements::isAdmin(const DevUser& user) {
    // Both conditions are needed: the feature flag has no effect on an account whose access is not
    // staff, and a missing flag reads as false.
    return user.access == u"staff"_s && user.features.value(u"announceAdmin"_s).toBool();
}

void DevAnnouncements::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path, auto fn) {
        devCallerRoute(router, auth, method, path, this, fn);
    };
    route("GET", u"/api/mirt/announcements"_s, &DevAnnouncements::list);
    route("POST", u"/api/mirt/announcements"_s, &DevAnnouncements::create);
    route("POST", u"/api/mirt/announcements/{id}/approve"_s, &DevAnnouncements::approve);
    route("POST", u"/api/mirt/announcements/{id}/reject"_s, &DevAnnouncements::reject);
    route("POST", u"/api/mirt/announcements/{id}/cancel"_s, &DevAnnouncements::cancel);
}

void DevAnnouncements::registerControlRoutes(DevRouter& router) {
    router.add("POST", u"/_dev/announcements/fail-next"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        // Without a reason the optional still holds an empty string, and that arms the failure
        // just the same; deliverAndMark() tests whether it is set, not what it says.
        _failNext = devOptionalText(body, u"reason"_s).value_or(QString());
        return DevResponse::data(QCborMap());
    });
}

// The caller is not looked at, so admins are refused in an official room as well. Other rooms pass
// without an exception.
void DevAnnouncements::checkCanSend(const DevCaller&, const DevRoom& room) {
    auto& q = _store.query(u"SELECT 1 FROM announce_rooms WHERE room_id = ?"_s, {room.id});
    const bool official = q.next();
    // The result is read into a local and the query finished before the throw, so the statement is
    // not left active.
    q.finish();
    if (official) throw DevHttpError(403, u"這是機構的公告聊天室，無法回覆"_s, u"mirt-forbidden-room"_s);
}

void DevAnnouncements::requireAdmin(const DevCaller& caller) {
    if (!isAdmin(caller.user)) throw announceNotAdmin();
}

DevResponse DevAnnouncements::list(const DevCaller& caller, const DevRequest& request) {
    const QString scope = request.queryValue(u"scope"_s);
    QList<qint64> ids;
    qint64 pending = 0;
    // The review list holds announcements in every state, not just pending ones, which is why the
    // pending count is queried separately.
    if (scope == u"review"_s) {
        requireAdmin(caller);
        ids = _store.queryIds(u"SELECT id FROM announcements ORDER BY id DESC LIMIT ?"_s, {kListLimit});
        auto& q = _store.query(u"SELECT COUNT(*) FROM announcements WHERE status = 'pending'"_s);
        q.next();
        // Counted over the whole table, so it can be larger than the number of pending entries in
        // a list cut off at kListLimit.
        pending = q.value(0).toLongLong();
        q.finish();
    } else if (scope == u"mine"_s) {
        ids = _store.queryIds(u"SELECT id FROM announcements WHERE submitter_id = ? ORDER BY id DESC LIMIT ?"_s,
                              {caller.userId, kListLimit});
        auto& q = _store.query(u"SELECT COUNT(*) FROM announcements WHERE status = 'pending' AND submitter_id = ?"_s,
                               {caller.userId});
        q.next();
        pending = q.value(0).toLongLong();
        q.finish();
    } else {
        throw devBadRequest(u"scope 格式錯誤"_s);
    }
    QJsonArray list;
    // The ids are read completely first, because load() and json() run queries of their own for
    // each entry.
    for (const qint64 id : ids) list.append(json(load(id)));
    const QJsonObject data{{u"announcements"_s, list}, {u"pendingCount"_s, pending}};
    return DevResponse::data(QCborValue::fromJsonValue(data));
}

DevResponse DevAnnouncements::create(const DevCaller& caller, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    Row row;
    row.org = devRequiredText(body, u"org"_s);
    row.text = devRequiredText(body, u"text"_s).trimmed();
    row.roomIds = announceBodyIds(body, u"roomIds"_s);
    row.userIds = announceBodyIds(body, u"userIds"_s);
    const bool publishNow = devOptionalBool(body, u"publishNow"_s).value_or(false);
    // The text was trimmed above, so one made of blanks reaches the validation as empty. Both
    // counts are taken after repeats were removed.
    if (const auto problem = mirtAnnounceValidate(row.org, int(row.roomIds.size()), row.text, int(row.userIds.size()))) {
        throw devBadRequest(*problem);
    }
    // Checked before anything is stored: a refused publishNow does not leave a pending
    // announcement behind.
    if (publishNow) requireAdmin(caller);
    // A room must be one the submitter may reach and an announcement may go to.
    for (const qint64 roomId : std::as_const(row.roomIds)) {
        const auto room = _store.room(roomId);
        // An unknown room and one the submitter is not in get the same answer, so it does not
        // reveal which ids exist.
        if (!room || !_store.member(roomId, caller.userId)) {
            throw DevHttpError(403, u"不能對這個群組發公告"_s, u"mirt-forbidden-room"_s);
        }
        // The shared eligibility rule filters a list, so it is asked with this one room; an empty
        // result means the room does not qualify.
        if (mirtAnnounceEligibleRooms({_views.room(*room, caller.userId)}).isEmpty()) {
            throw DevHttpError(400, u"不能對這個群組發公告"_s, u"mirt-bad-request"_s);
        }
    }
    // All targets are checked before the row is saved, so one bad id refuses the whole request
    // without a trace.
    for (const qint64 userId : std::as_const(row.userIds)) {
        if (!_store.user(userId) || _store.isDeleted(userId)) throw devBadRequest(u"找不到私訊對象"_s);
    }
    row.status = u"pending"_s;
    row.submitterId = caller.userId;
    row.createdAt = _clock.nowMs();
    // The insert and the reading of its row id share one transaction. The id has to be set before
    // delivery: the message meta carries it, and save() would insert a second row while it is 0.
    _store.transaction([&] {
        save(row);
        auto& q = _store.query(u"SELECT last_insert_rowid()"_s);
        q.next();
        row.id = q.value(0).toLongLong();
        q.finish();
    });
    // The row is already stored as pending at this point; delivery then updates it to sent or
    // failed, with the submitter recorded as reviewer.
    if (publishNow) deliverAndMark(row, caller.userId);
    tell(row);
    return one(row);
}

DevResponse DevAnnouncements::approve(const DevCaller& caller, const DevRequest& request) {
    requireAdmin(caller);
    Row row = load(request);
    // A failed announcement may be approved again, which makes approval the way to retry. Sent,
    // rejected and cancelled ones are final.
    if (row.status != u"pending"_s && row.status != u"failed"_s) {
        throw DevHttpError(409, u"這則公告已經處理過了"_s, u"mirt-announce-state"_s);
    }
    deliverAndMark(row, caller.userId);
    tell(row);
    return one(row);
}

DevResponse DevAnnouncements::reject(const DevCaller& caller, const DevRequest& request) {
    requireAdmin(caller);
    const QJsonObject body = devJsonBody(request);
    const QString reason = devOptionalText(body, u"reason"_s).value_or(QString()).trimmed();
    // The length is tested before the row is loaded, so an overlong reason gets 400 even when the
    // announcement does not exist.
    if (reason.size() > kMaxReason) throw devBadRequest(u"退回原因過長"_s);
    Row row = load(request);
    // Narrower than approve(): a failed announcement can be retried but not rejected.
    if (row.status != u"pending"_s) throw DevHttpError(409, u"這則公告已經處理過了"_s, u"mirt-announce-state"_s);
    row.status = u"rejected"_s;
    row.reviewerId = caller.userId;
    row.reviewedAt = _clock.nowMs();
    // A blank reason is stored as NULL, and json() then leaves the member out.
    row.reason = reason.isEmpty() ? std::nullopt : std::optional<QString>(reason);
    save(row);
    tell(row);
    return one(row);
}

DevResponse DevAnnouncements::cancel(const DevCaller& caller, const DevRequest& request) {
    Row row = load(request);
    // Ownership is tested before the state. An admin who did not submit the announcement is
    // refused here and has to use reject().
    if (row.submitterId != caller.userId) {
        throw DevHttpError(403, u"只有送審人可以撤回公告"_s, u"mirt-announce-not-submitter"_s);
    }
    if (row.status != u"pending"_s) throw DevHttpError(409, u"這則公告已經處理過了"_s, u"mirt-announce-state"_s);
    // Reviewer and review time stay unset, since nobody reviewed it.
    row.status = u"cancelled"_s;
    save(row);
    tell(row);
    return one(row);
}

DevAnnouncements::Row DevAnnouncements::load(const DevRequest& request) {
    // The first path parameter is the {id} of the approve, reject and cancel routes.
    return load(devParseId(request.params.value(0), u"id"_s));
}

DevAnnouncements::Row DevAnnouncements::load(qint64 id) {
    auto& q = _store.query(u"SELECT id, org, text, room_ids, user_ids, status, submitter_id, reviewer_id, reason, "
                           u"created_at, reviewed_at, sent_at FROM announcements WHERE id = ?"_s,
                           {id});
    if (!q.next()) {
        // Finished on this path too, so a missing row does not leave the statement active.
        q.finish();
        throw DevHttpError(404, u"找不到這則公告"_s, u"mirt-announce-not-found"_s);
    }
    Row row;
    row.id = q.value(0).toLongLong();
    row.org = q.value(1).toString();
    row.text = q.value(2).toString();
    row.roomIds = announceIdsOf(q.value(3).toString());
    row.userIds = announceIdsOf(q.value(4).toString());
    row.status = q.value(5).toString();
    row.submitterId = q.value(6).toLongLong();
    // NULL has to be tested first: toLongLong() would turn it into 0, and json() would then show a
    // reviewer with id 0.
    if (!q.value(7).isNull()) row.reviewerId = q.value(7).toLongLong();
    if (!q.value(8).isNull()) row.reason = q.value(8).toString();
    row.createdAt = q.value(9).toLongLong();
    if (!q.value(10).isNull()) row.reviewedAt = q.value(10).toLongLong();
    if (!q.value(11).isNull()) row.sentAt = q.value(11).toLongLong();
    q.finish();
    return row;
}

void DevAnnouncements::save(const Row& row) {
    // The order must match the column lists of both statements below; the UPDATE takes the id as
    // one more value at the end. Adding a column means changing this list, both statements and
    // load().
    const QVariantList values{row.org, row.text, announceIdsText(row.roomIds), announceIdsText(row.userIds),
                              row.status, row.submitterId, announceNullable(row.reviewerId),
                              announceNullableText(row.reason), row.createdAt, announceNullable(row.reviewedAt),
                              announceNullable(row.sentAt)};
    // An id of 0 marks a row not yet stored, as AUTOINCREMENT ids start at 1. The new id is not
    // written back, because the row is const here; create() fetches it.
    if (row.id == 0) {
        _store.query(u"INSERT INTO announcements(org, text, room_ids, user_ids, status, submitter_id, reviewer_id, "
                     u"reason, created_at, reviewed_at, sent_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                     values)
            .finish();
    } else {
        _store.query(u"UPDATE announcements SET org = ?, text = ?, room_ids = ?, user_ids = ?, status = ?, "
                     u"submitter_id = ?, reviewer_id = ?, reason = ?, created_at = ?, reviewed_at = ?, sent_at = ? "
                     u"WHERE id = ?"_s,
                     values + QVariantList{row.id})
            .finish();
    }
}

// Expects a row that is already stored, changes it in place and saves it, so callers can pass the
// same row to tell() and one(). Callers check the state and the rights beforehand.
void DevAnnouncements::deliverAndMark(Row& row, qint64 reviewerId) {
    const qint64 now = _clock.nowMs();
    row.reviewerId = reviewerId;
    row.reviewedAt = now;
    // The forced failure comes before any delivery, so nobody receives the message. It is used up
    // here: approving the same announcement again goes through. The reviewer and the time are kept
    // even for a failure.
    if (_failNext) {
        row.status = u"failed"_s;
        row.reason = *_failNext;
        _failNext.reset();
        save(row);
        return;
    }
    const QJsonObject meta{{u"announce"_s, QJsonObject{{u"id"_s, row.id}, {u"org"_s, row.org}}}};
    const QString setAt = devIsoTime(now);
    for (const qint64 roomId : std::as_const(row.roomIds)) {
        const auto room = _store.room(roomId);
        if (!room) continue;  // gone since: the others still get it
        // Every member is a recipient and ticks it off alone.
        QJsonArray assignees;
        // Members are read at delivery, not at submission, so someone who joined while the
        // announcement waited for review is included, and someone who left is not.
        for (const qint64 memberId : _store.memberIds(roomId)) {
            const auto member = _store.user(memberId);
            assignees.append(QJsonObject{{u"id"_s, memberId}, {u"name"_s, member ? member->name : QString()}});
        }
        const QJsonObject todo{{u"setAt"_s, setAt}, {u"setBy"_s, row.submitterId}, {u"assignees"_s, assignees},
                               {u"doneMode"_s, u"all"_s}};
        _chat.deliver(roomId, row.submitterId, row.text, meta, {{u"todo"_s, todo}, {u"todoVer"_s, 1}});
    }
    for (const qint64 userId : std::as_const(row.userIds)) {
        const auto user = _store.user(userId);
        // A user who can no longer be found is skipped, like a missing room, and the remaining
        // recipients are still served.
        if (!user) continue;
        // Direct recipients get the message in their own official room, so each sees a to-do with
        // one assignee and none of the other recipients.
        const qint64 roomId = officialRoomFor(row.org, userId);
        const QJsonObject todo{{u"setAt"_s, setAt},
                               {u"setBy"_s, row.submitterId},
                               {u"assignees"_s, QJsonArray{QJsonObject{{u"id"_s, userId}, {u"name"_s, user->name}}}},
                               {u"doneMode"_s, u"all"_s}};
        _chat.deliver(roomId, row.submitterId, row.text, meta, {{u"todo"_s, todo}, {u"todoVer"_s, 1}});
    }
    // Reached even when some targets were skipped: sent means the run finished, not that each
    // listed room or user got the message.
    row.status = u"sent"_s;
    // Clears the reason an earlier failed attempt left, so a successful retry does not show it.
    row.reason.reset();
    row.sentAt = now;
    save(row);
}

// Returns the existing room for this organisation and user or creates it on first need, so later
// announcements land in the same conversation.
qint64 DevAnnouncements::officialRoomFor(const QString& org, qint64 userId) {
    auto& q = _store.query(u"SELECT room_id FROM announce_rooms WHERE org = ? AND user_id = ?"_s, {org, userId});
    if (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        q.finish();
        return id;
    }
    q.finish();
    qint64 roomId = 0;
    // Room, membership, links and the announce_rooms entry belong together. A room without that
    // entry would accept replies in checkCanSend(), and the next announcement would create another
    // room.
    _store.transaction([&] {
        DevRoom room;
        room.type = u"group"_s;
        // An organisation without a known name gives the room its raw key as a name.
        room.name = mirtAnnounceOrgName(org).value_or(org);
        room.createdAt = _clock.nowMs();
        roomId = _store.insertRoom(room);
        DevMember member;
        member.roomId = roomId;
        // The recipient is the one member added; the submitter appears as the sender of the
        // message without joining the room.
        member.userId = userId;
        _store.addMember(member);
        devPutRoomLinks(_store, roomId, org, {});
        _store.query(u"INSERT INTO announce_rooms(org, user_id, room_id) VALUES(?, ?, ?)"_s, {org, userId, roomId})
            .finish();
    });
    // Called after the transaction, when the room and its member are already stored for whoever
    // looks them up.
    _chat.announceRoom(roomId);
    return roomId;
}

void DevAnnouncements::tell(const Row& row) {
    // Starts with the submitter; the contains() test below then keeps a submitter who is also an
    // admin from being told twice.
    QList<qint64> to{row.submitterId};
    auto& q = _store.query(u"SELECT id FROM users WHERE access = 'staff'"_s);
    QList<qint64> staff;
    while (q.next()) staff.append(q.value(0).toLongLong());
    // The staff ids are collected and the query finished before the loop below runs further
    // lookups through the store.
    q.finish();
    for (const qint64 id : std::as_const(staff)) {
        const auto user = _store.user(id);
        // The SQL narrows the search to staff; the announceAdmin flag is tested on the loaded
        // user, so isAdmin() stays the one place that defines an admin.
        if (user && isAdmin(*user) && !to.contains(id)) to.append(id);
    }
    // The message is sent without any data from the row, so a client has to fetch the list to
    // learn what changed.
    _hub.sendToUsers(to, MirtServerMessage(MirtWsAnnounce{}).encode());
}

// Names are looked up when the answer is built, so a renamed room or user shows its current name.
// One that no longer exists keeps its id and gets an empty name.
QJsonObject DevAnnouncements::json(const Row& row) {
    const auto target = [this](qint64 userId) {
        const auto user = _store.user(userId);
        return QJsonObject{{u"id"_s, userId}, {u"name"_s, user ? user->name : QString()}};
    };
    QJsonArray rooms;
    for (const qint64 id : row.roomIds) {
        const auto room = _store.room(id);
        rooms.append(QJsonObject{{u"id"_s, id}, {u"name"_s, room ? room->name : QString()}});
    }
    QJsonArray users;
    for (const qint64 id : row.userIds) users.append(target(id));
    QJsonObject o{{u"id"_s, row.id},
                  {u"org"_s, row.org},
                  {u"orgName"_s, mirtAnnounceOrgName(row.org).value_or(QString())},
                  {u"text"_s, row.text},
                  {u"rooms"_s, rooms},
                  {u"users"_s, users},
                  {u"status"_s, row.status},
                  {u"submitter"_s, target(row.submitterId)},
                  {u"createdAt"_s, devIsoTime(row.createdAt)}};
    // Unset values are left out instead of being sent as null: a pending announcement has no
    // reviewer, reason, reviewedAt or sentAt member.
    if (row.reviewerId) o.insert(u"reviewer"_s, target(*row.reviewerId));
    if (row.reason) o.insert(u"reason"_s, *row.reason);
    if (row.reviewedAt) o.insert(u"reviewedAt"_s, devIsoTime(*row.reviewedAt));
    if (row.sentAt) o.insert(u"sentAt"_s, devIsoTime(*row.sentAt));
    return o;
}

DevResponse DevAnnouncements::one(const Row& row) {
    return DevResponse::data(QCborValue::fromJsonValue(QJsonObject{{u"announcement"_s, json(row)}}));
}
