#include "devserver/chat/dev_friends.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/friends/models/mirt_friend_models.h"

#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

void devEnsureFriendTables(DevStore& store) {
    // One row per pair, the smaller id first.
    store.execute(u"CREATE TABLE IF NOT EXISTS friendships ("
                  u"user_a INTEGER NOT NULL REFERENCES users(id), user_b INTEGER NOT NULL REFERENCES users(id), "
                  u"since INTEGER NOT NULL, PRIMARY KEY (user_a, user_b), CHECK (user_a < user_b))"_s);
    store.execute(u"CREATE TABLE IF NOT EXISTS friend_requests ("
                  u"id INTEGER PRIMARY KEY, from_id INTEGER NOT NULL REFERENCES users(id), "
                  u"to_id INTEGER NOT NULL REFERENCES users(id), ctime INTEGER NOT NULL, "
                  u"UNIQUE (from_id, to_id))"_s);
}

void devInsertFriendship(DevStore& store, qint64 a, qint64 b, qint64 sinceMs) {
    store.query(u"INSERT INTO friendships(user_a, user_b, since) VALUES(?, ?, ?) "
                u"ON CONFLICT(user_a, user_b) DO NOTHING"_s,
                {std::min(a, b), std::max(a, b), sinceMs});
}

void devInsertFriendRequest(DevStore& store, qint64 fromId, qint64 toId, qint64 atMs) {
    store.query(u"INSERT INTO friend_requests(from_id, to_id, ctime) VALUES(?, ?, ?) "
                u"ON CONFLICT(from_id, to_id) DO NOTHING"_s,
                {fromId, toId, atMs});
}

DevFriends::DevFriends(DevStore& store, DevViews& views, DevSocketHub& hub)
    : _store(store), _views(views), _hub(hub) {
    devEnsureFriendTables(_store);
}

void DevFriends::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends"_s, this, &DevFriends::friends);
    devCallerRoute(router, auth, "GET", u"/api/mirt/friends/requests"_s, this, &DevFriends::requests);
    devCallerRoute(router, auth, "DELETE", u"/api/mirt/friends/{userId}"_s, this, &DevFriends::remove);
}

DevResponse DevFriends::friends(const DevCaller& caller, const DevRequest&) {
    auto& q = _store.query(u"SELECT CASE WHEN user_a = ? THEN user_b ELSE user_a END FROM friendships "
                           u"WHERE user_a = ? OR user_b = ?"_s,
                           {caller.userId, caller.userId, caller.userId});
    QList<qint64> ids;
    while (q.next()) ids.append(q.value(0).toLongLong());
    q.finish();
    QList<MirtFriendView> out;
    for (const qint64 id : ids) {
        const auto row = _store.user(id);
        if (!row) continue;
        const MirtUserView user = _views.user(*row);
        out.append(MirtFriendView{user.id, user.name, user.avatar, user.state, user.statusText, user.online,
                                  row->access == u"staff"_s});
    }
    std::stable_sort(out.begin(), out.end(), [](const MirtFriendView& a, const MirtFriendView& b) {
        return a.name == b.name ? a.id < b.id : a.name < b.name;
    });
    return devDataList(out);
}

DevResponse DevFriends::requests(const DevCaller& caller, const DevRequest&) {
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
    auto& q = _store.query(u"DELETE FROM friendships WHERE user_a = ? AND user_b = ?"_s,
                           {std::min(caller.userId, userId), std::max(caller.userId, userId)});
    const int removed = q.numRowsAffected();
    q.finish();
    if (removed <= 0) throw DevHttpError(404, u"對方不是你的好友"_s, u"mirt-not-friend"_s);
    const QByteArray frame = MirtServerMessage(MirtWsFriendUpdate{}).encode();
    _hub.sendToUsers({caller.userId, userId}, frame);
    return DevResponse::data(QCborMap());
}
