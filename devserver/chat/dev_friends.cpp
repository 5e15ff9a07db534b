/*
 * Keeps friendships, pending requests and personal friend codes in SQL tables and serves the
 * routes that work on them. A code leads to its owner in lookup and send; a request then ends by
 * accept, reject or withdraw, or turns into a friendship at once when the other side had asked
 * too. After such a change, both users are sent frames that carry no details, so clients have to
 * fetch the lists again. Lookup and send share one attempt count per user, held in memory. The
 * free functions need just a store, so other code can use them without a DevFriends object.
 */
#include "devserver/chat/dev_friends.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/friends/models/mirt_friend_models.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

// Can be called repeatedly, since existing tables are left alone.
void devEnsureFriendTables(DevStore& store) {
    // One row per pair, the smaller id first.
    store.execute(u"CREATE TABLE IF NOT EXISTS friendships ("
                  u"user_a INTEGER NOT NULL REFERENCES users(id), user_b INTEGER NOT NULL REFERENCES users(id), "
                  u"since INTEGER NOT NULL, PRIMARY KEY (user_a, user_b), CHECK (user_a < user_b))"_s);
    // Uniqueness is per direction, so the table itself would accept requests both ways between two
    // users; send turns that case into a friendship.
    store.execute(u"CREATE TABLE IF NOT EXISTS friend_requests ("
                  u"id INTEGER PRIMARY KEY, from_id INTEGER NOT NULL REFERENCES users(id), "
                  u"to_id INTEGER NOT NULL REFERENCES users(id), ctime INTEGER NOT NULL, "
                  u"UNIQUE (from_id, to_id))"_s);
    // One code per user, and no code shared by two users.
    store.execute(u"CREATE TABLE IF NOT EXISTS friend_codes ("
                  u"user_id INTEGER PRIMARY KEY REFERENCES users(id), code TEXT NOT NULL UNIQUE)"_s);
    // Codes given up by a reset: never handed out again, so an old QR cannot reach a new owner.
    store.execute(u"CREATE TABLE IF NOT EXISTS retired_friend_codes (code TEXT PRIMARY KEY)"_s);
}

// The order of a and b does not matter: 9 and 4 are stored as 4 and 9. The two must differ, or the
// table's CHECK rejects the row. An existing friendship keeps its original since. The tables must
// already exist.
void devInsertFriendship(DevStore& store, qint64 a, qint64 b, qint64 sinceMs) {
    store.query(u"INSERT INTO friendships(user_a, user_b, since) VALUES(?, ?, ?) "
                u"ON CONFLICT(user_a, user_b) DO NOTHING"_s,
                {std::min(a, b), std::max(a, b), sinceMs});
}

// Direction matters here. A repeated request changes nothing, so the first id and time stay.
void devInsertFriendRequest(DevStore& store, qint64 fromId, qint64 toId, qint64 atMs) {
    store.query(u"INSERT INTO friend_requests(from_id, to_id, ctime) VALUES(?, ?, ?) "
                u"ON CONFLICT(from_id, to_id) DO NOTHING"_s,
                {fromId, toId, atMs});
}

namespace {

// Leaves out I, L, O, 0 and 1, which are easily mistaken for one another. The 31 characters must
// match the bound in freshCode.
const QString kDevFriendAlphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789"_s;

}  // namespace

DevFriends::DevFriends(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock, Options options)
    : _store(store), _views(views), _hub(hub), _clock(clock), _options(std::move(options)) {
    // The routes query these tables directly, so they must exist before the first request.
    devEnsureFriendTables(_store);
}

void DevFriends::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends"_s, this, &DevFriends::friends);
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends/requests"_s, this, &DevFriends::requests);
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends/code"_s, this, &DevFriends::myCode);
    devCallerRoute(router, auth, "POST", u"/api/mirt/friends/code/reset"_s, this, &DevFriends::resetCode);
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends/lookup"_s, this, &DevFriends::lookup);
    devCallerRoute(router, auth, "POST", u"/api/mirt/friends/requests"_s, this, &DevFriends::send);
    devCallerRoute(router, auth, "POST", u"/api/mirt/friends/requests/{id}/accept"_s, this, &DevFriends::accept);
    devCallerRoute(router, auth, "POST", u"/api/mirt/friends/requests/{id}/reject"_s, this, &DevFriends::reject);
    devCallerRoute(router, auth, "DELETE", u"/api/mirt/friends/requests/{id}"_s, this, &DevFriends::withdraw);
    devCallerRoute(router, auth, "DELETE", u"/api/mirt/friends/{userId}"_s, this, &DevFriends::remove);
}

// Lets the rate limit be changed while the server runs.
void DevFriends::registerControlRoutes(DevRouter& router) {
    router.add("POST", u"/_dev/friends/rate-limit"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        const qint64 limit = devRequiredInteger(body, u"limit"_s);
        const qint64 window = devOptionalInteger(body, u"windowMs"_s).value_or(kDefaultRateWindowMs);
        // A limit of 0 would make spendAttempt read the first entry of an empty list.
        if (limit < 1 || window < 1) throw devBadRequest(u"limit and windowMs must be positive"_s);
        // Capped before the cast so that the value fits an int.
        _rateLimit = static_cast<int>(std::min<qint64>(limit, 1'000'000));
        _rateWindowMs = window;
        // Earlier attempts are forgotten for all users, so the new limit starts from a clean
        // count.
        _attempts.clear();
        return DevResponse::data(QCborMap());
    });
}

// Deletes requests in either direction, and tells both users only if there was something to
// delete.
void DevFriends::dropRequestsBetween(qint64 a, qint64 b) {
    auto& q = _store.query(u"DELETE FROM friend_requests WHERE (from_id = ? AND to_id = ?) OR (from_id = ? AND to_id = ?)"_s,
                           {a, b, b, a});
    // The count is read before finish() ends the query.
    const int dropped = q.numRowsAffected();
    q.finish();
    if (dropped > 0) tell(a, b, false);
}

// Sliding window: keeps the times of recent attempts per user and throws 429 when the limit is
// reached, otherwise records this attempt.
void DevFriends::spendAttempt(qint64 userId) {
    const qint64 now = _clock.nowMs();
    auto& times = _attempts[userId];
    times.erase(std::remove_if(times.begin(), times.end(), [&](qint64 t) { return t <= now - _rateWindowMs; }),
                times.end());
    if (times.size() >= _rateLimit) {
        DevHttpError error(429, u"操作太頻繁，請稍後再試"_s, u"mirt-rate-limited"_s);
        // Times are appended in order, so the first is the oldest and the next to expire. The wait
        // is rounded up to whole seconds, at least 1: 1500 ms left gives (1500 + 999) / 1000 = 2.
        const qint64 waitMs = times.first() + _rateWindowMs - now;
        error.headers.append({"retry-after", QByteArray::number(std::max<qint64>(1, (waitMs + 999) / 1000))});
        throw error;
    }
    // Reached only by accepted attempts; refused ones are not recorded and so do not lengthen the
    // wait.
    times.append(now);
}

// Draws eight random characters until the code is neither in use nor retired. It does not store
// the code; the caller must.
QString DevFriends::freshCode() {
    for (;;) {
        QString code;
        for (int i = 0; i < 8; ++i) {
            code += kDevFriendAlphabet.at(static_cast<qsizetype>(QRandomGenerator::system()->bounded(31)));
        }
        auto& q = _store.query(u"SELECT 1 FROM friend_codes WHERE code = ? UNION ALL "
                               u"SELECT 1 FROM retired_friend_codes WHERE code = ?"_s,
                               {code, code});
        const bool taken = q.next();
        q.finish();
        if (!taken) return code;
    }
}

// Creates the code the first time it is needed, so a user has no row until then.
QString DevFriends::codeOf(qint64 userId) {
    auto& q = _store.query(u"SELECT code FROM friend_codes WHERE user_id = ?"_s, {userId});
    if (q.next()) {
        const QString code = q.value(0).toString();
        q.finish();
        return code;
    }
    q.finish();
    const QString code = freshCode();
    _store.query(u"INSERT INTO friend_codes(user_id, code) VALUES(?, ?)"_s, {userId, code});
    return code;
}

// Resolves typed text to the user behind the code, or throws. For example, " ab2c defg " is read
// as "AB2CDEFG".
qint64 DevFriends::ownerOf(const DevCaller& caller, const QString& text) {
    // Blanks and case are forgiven as the client forgives them; anything else is no code.
    QString code;
    for (const QChar c : text) {
        if (!c.isSpace()) code += c.toUpper();
    }
    // Text of the wrong length or with characters outside the alphabet skips the query and gets
    // the same 404 as an unknown code.
    const bool shaped = code.size() == 8 && std::all_of(code.begin(), code.end(), [](QChar c) {
                            return kDevFriendAlphabet.contains(c);
                        });
    qint64 owner = 0;
    if (shaped) {
        auto& q = _store.query(u"SELECT user_id FROM friend_codes WHERE code = ?"_s, {code});
        if (q.next()) owner = q.value(0).toLongLong();
        q.finish();
    }
    // 0 stands for no match. A code whose user can no longer be loaded is answered the same way,
    // so callers may rely on the user existing.
    if (owner == 0 || !_store.user(owner)) throw DevHttpError(404, u"找不到此好友碼"_s, u"mirt-friend-code-not-found"_s);
    if (owner == caller.userId) throw DevHttpError(400, u"這是你自己的好友碼"_s, u"mirt-friend-code-own"_s);
    return owner;
}

// Creates the tables itself, because it may be called with a store for which no DevFriends was
// constructed.
bool devAreFriends(DevStore& store, qint64 a, qint64 b) {
    devEnsureFriendTables(store);
    auto& q = store.query(u"SELECT 1 FROM friendships WHERE user_a = ? AND user_b = ?"_s,
                          {std::min(a, b), std::max(a, b)});
    const bool found = q.next();
    q.finish();
    return found;
}

void devEnsureMayInvite(DevStore& store, const DevCaller& caller, qint64 userId) {
    // Staff may invite anyone; other callers need a friendship with the invited user.
    if (caller.user.access == u"staff"_s || devAreFriends(store, caller.userId, userId)) return;
    throw DevHttpError(403, u"只能邀請你的好友加入群組"_s, u"mirt-not-friend"_s);
}

bool DevFriends::areFriends(qint64 a, qint64 b) { return devAreFriends(_store, a, b); }

// Looks in one direction only; callers swap the arguments to find a request the other way.
std::optional<qint64> DevFriends::requestFrom(qint64 from, qint64 to) {
    auto& q = _store.query(u"SELECT id FROM friend_requests WHERE from_id = ? AND to_id = ?"_s, {from, to});
    std::optional<qint64> id;
    if (q.next()) id = q.value(0).toLongLong();
    q.finish();
    return id;
}

// Stores the friendship and clears requests in both directions, so none stays pending between
// friends. It sends nothing; callers follow it with tell.
void DevFriends::befriend(qint64 a, qint64 b) {
    devInsertFriendship(_store, a, b, _clock.nowMs());
    _store.query(u"DELETE FROM friend_requests WHERE (from_id = ? AND to_id = ?) OR (from_id = ? AND to_id = ?)"_s,
                 {a, b, b, a});
}

// Both sides get the request frame each time; the friendship frame is added only when a friendship
// was made.
void DevFriends::tell(qint64 a, qint64 b, bool friendship) {
    _hub.sendToUsers({a, b}, MirtServerMessage(MirtWsFriendRequest{}).encode());
    if (friendship) _hub.sendToUsers({a, b}, MirtServerMessage(MirtWsFriendUpdate{}).encode());
}

DevResponse DevFriends::myCode(const DevCaller& caller, const DevRequest&) {
    const QString code = codeOf(caller.userId);
    // Without a linkBase function the link is just the path.
    const QString base = _options.linkBase ? _options.linkBase() : QString();
    return devData(MirtFriendCodeRes{code, base + u"/mirt/friend/"_s + code});
}

DevResponse DevFriends::resetCode(const DevCaller& caller, const DevRequest&) {
    // codeOf creates a code if the user has none yet, so the UPDATE below always finds a row.
    const QString old = codeOf(caller.userId);
    // Retired before the new code is drawn, so freshCode cannot return the old one.
    _store.query(u"INSERT INTO retired_friend_codes(code) VALUES(?) ON CONFLICT(code) DO NOTHING"_s, {old});
    const QString code = freshCode();
    _store.query(u"UPDATE friend_codes SET code = ? WHERE user_id = ?"_s, {code, caller.userId});
    const QString base = _options.linkBase ? _options.linkBase() : QString();
    return devData(MirtFriendCodeRes{code, base + u"/mirt/friend/"_s + code});
}

DevResponse DevFriends::lookup(const DevCaller& caller, const DevRequest& request) {
    // Spent before the code is resolved, so wrong codes count against the limit as well.
    spendAttempt(caller.userId);
    const qint64 owner = ownerOf(caller, request.queryValue(u"code"_s));
    const auto row = _store.user(owner);
    MirtFriendLookupRes res;
    res.id = owner;
    // Read without a test because ownerOf has already made sure the user exists.
    res.name = row->name;
    res.avatar = _views.user(*row).avatar;
    // Friendship is tested first, then the caller's own request, then one from the other side. If
    // none applies, relation keeps its default.
    if (areFriends(caller.userId, owner)) {
        res.relation = MirtFriendRelation::friend_;
    } else if (const auto out = requestFrom(caller.userId, owner)) {
        res.relation = MirtFriendRelation::outgoing;
        res.requestId = out;
    } else if (const auto in = requestFrom(owner, caller.userId)) {
        res.relation = MirtFriendRelation::incoming;
        res.requestId = in;
    }
    return devData(res);
}

DevResponse DevFriends::send(const DevCaller& caller, const DevRequest& request) {
    spendAttempt(caller.userId);
    const QJsonObject body = devJsonBody(request);
    const qint64 owner = ownerOf(caller, devRequiredText(body, u"code"_s));
    // Asking an existing friend is not an error; the answer says so and nothing is written.
    if (areFriends(caller.userId, owner)) return devData(MirtFriendRequestResult{MirtFriendRelation::friend_, {}});
    // Someone the addressee blocked may not ask again.
    auto& blocked = _store.query(u"SELECT 1 FROM blocks WHERE user_id = ? AND blocked_id = ?"_s, {owner, caller.userId});
    const bool refused = blocked.next();
    blocked.finish();
    // Checked before the crossing request below, so a blocked caller cannot become a friend that
    // way either.
    if (refused) throw DevHttpError(403, u"無法送出好友邀請"_s, u"mirt-friend-blocked"_s);
    if (requestFrom(owner, caller.userId)) {
        // Both asked: friends at once.
        befriend(caller.userId, owner);
        tell(caller.userId, owner, true);
        return devData(MirtFriendRequestResult{MirtFriendRelation::friend_, {}});
    }
    devInsertFriendRequest(_store, caller.userId, owner, _clock.nowMs());
    // Read back by pair because the insert may have done nothing: sending twice returns the id of
    // the first request.
    const auto id = requestFrom(caller.userId, owner);
    tell(caller.userId, owner, false);
    return devData(MirtFriendRequestResult{MirtFriendRelation::outgoing, id});
}

DevResponse DevFriends::accept(const DevCaller& caller, const DevRequest& request) {
    const qint64 id = devParseId(request.params.at(0), u"id"_s);
    // Matching to_id means only the addressee can accept. A request meant for someone else looks
    // the same as one already gone.
    auto& q = _store.query(u"SELECT from_id FROM friend_requests WHERE id = ? AND to_id = ?"_s, {id, caller.userId});
    const std::optional<qint64> from = q.next() ? std::optional(q.value(0).toLongLong()) : std::nullopt;
    q.finish();
    if (!from) throw DevHttpError(404, u"這筆邀請已失效"_s, u"mirt-friend-request-gone"_s);
    // Clears this request along with any other between the two users.
    befriend(caller.userId, *from);
    tell(caller.userId, *from, true);
    return DevResponse::data(QCborMap());
}

DevResponse DevFriends::reject(const DevCaller& caller, const DevRequest& request) {
    const qint64 id = devParseId(request.params.at(0), u"id"_s);
    // Only the addressee can reject; the sender is looked up here because the row is deleted
    // before both are told.
    auto& q = _store.query(u"SELECT from_id FROM friend_requests WHERE id = ? AND to_id = ?"_s, {id, caller.userId});
    const std::optional<qint64> from = q.next() ? std::optional(q.value(0).toLongLong()) : std::nullopt;
    q.finish();
    if (!from) throw DevHttpError(404, u"這筆邀請已失效"_s, u"mirt-friend-request-gone"_s);
    _store.query(u"DELETE FROM friend_requests WHERE id = ?"_s, {id});
    tell(caller.userId, *from, false);
    return DevResponse::data(QCborMap());
}

DevResponse DevFriends::withdraw(const DevCaller& caller, const DevRequest& request) {
    const qint64 id = devParseId(request.params.at(0), u"id"_s);
    // The mirror of reject: the caller must be the sender, and the addressee is looked up to be
    // told.
    auto& q = _store.query(u"SELECT to_id FROM friend_requests WHERE id = ? AND from_id = ?"_s, {id, caller.userId});
    const std::optional<qint64> to = q.next() ? std::optional(q.value(0).toLongLong()) : std::nullopt;
    q.finish();
    if (!to) throw DevHttpError(404, u"這筆邀請已失效"_s, u"mirt-friend-request-gone"_s);
    _store.query(u"DELETE FROM friend_requests WHERE id = ?"_s, {id});
    tell(caller.userId, *to, false);
    return DevResponse::data(QCborMap());
}

DevResponse DevFriends::friends(const DevCaller& caller, const DevRequest&) {
    // A user may stand in either column, as pairs are ordered by id, so the CASE picks the other
    // side.
    auto& q = _store.query(u"SELECT CASE WHEN user_a = ? THEN user_b ELSE user_a END FROM friendships "
                           u"WHERE user_a = ? OR user_b = ?"_s,
                           {caller.userId, caller.userId, caller.userId});
    QList<qint64> ids;
    while (q.next()) ids.append(q.value(0).toLongLong());
    // The ids are collected and the query finished before the loop below makes further store
    // calls.
    q.finish();
    QList<MirtFriendView> out;
    for (const qint64 id : ids) {
        const auto row = _store.user(id);
        // A friend whose user row cannot be loaded is left out of the list.
        if (!row) continue;
        const MirtUserView user = _views.user(*row);
        out.append(MirtFriendView{user.id, user.name, user.avatar, user.state, user.statusText, user.online,
                                  row->access == u"staff"_s});
    }
    std::stable_sort(out.begin(), out.end(), [](const MirtFriendView& a, const MirtFriendView& b) {
        // Equal names are ordered by id, which keeps the list in the same order between calls.
        return a.name == b.name ? a.id < b.id : a.name < b.name;
    });
    return devDataList(out);
}

DevResponse DevFriends::requests(const DevCaller& caller, const DevRequest&) {
    // Newest first; requests made in the same millisecond are ordered by the higher id.
    auto& q = _store.query(u"SELECT id, from_id, to_id, ctime FROM friend_requests WHERE from_id = ? OR to_id = ? "
                           u"ORDER BY ctime DESC, id DESC"_s,
                           {caller.userId, caller.userId});
    struct Row {
        qint64 id, from, to, ctime;
    };
    QList<Row> rows;
    while (q.next()) {
        rows.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                     q.value(3).toLongLong()});
    }
    q.finish();
    QList<MirtFriendRequestView> out;
    for (const auto& r : rows) {
        // The peer is the other side: the sender of an incoming request, the addressee of an
        // outgoing one.
        const bool incoming = r.to == caller.userId;
        const auto peer = _store.user(incoming ? r.from : r.to);
        if (!peer) continue;
        MirtFriendRequestView view;
        view.id = r.id;
        view.user = MirtFriendPeer{peer->id, peer->name, _views.user(*peer).avatar};
        view.direction = incoming ? MirtFriendRequestDirection::incoming : MirtFriendRequestDirection::outgoing;
        view.ctime = devIsoTime(r.ctime);
        out.append(view);
    }
    return devDataList(out);
}

DevResponse DevFriends::remove(const DevCaller& caller, const DevRequest& request) {
    const qint64 userId = devParseId(request.params.at(0), u"userId"_s);
    // The ids are ordered as devInsertFriendship stored them; otherwise half of the pairs would
    // not be found.
    auto& q = _store.query(u"DELETE FROM friendships WHERE user_a = ? AND user_b = ?"_s,
                           {std::min(caller.userId, userId), std::max(caller.userId, userId)});
    const int removed = q.numRowsAffected();
    q.finish();
    // No deleted row means there was no friendship, and nobody is told.
    if (removed <= 0) throw DevHttpError(404, u"對方不是你的好友"_s, u"mirt-not-friend"_s);
    // Only the friendship frame is sent, since no request changed.
    const QByteArray frame = MirtServerMessage(MirtWsFriendUpdate{}).encode();
    _hub.sendToUsers({caller.userId, userId}, frame);
    return DevResponse::data(QCborMap());
}
