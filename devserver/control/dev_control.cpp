/*
 * Serves the /_dev routes and keeps the two queues behind them: faults waiting for requests, and a
 * record of requests already taken in. The constructor fills a router with handlers, and handle
 * checks the caller before it dispatches to one of them. The handlers reach the store, sessions,
 * chat and socket hub by reference, so those must outlive this object. For ordinary requests the
 * server calls takeFault before answering and record once the status is known. Values under the
 * listed secret names are masked while an entry is built, so /_dev/requests can return entries as
 * they are stored.
 */
#include "devserver/control/dev_control.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/chat/dev_chat.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_store.h"
#include "features/chat/models/mirt_message.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kKeptRequests = 2000;
// A larger body is recorded as null; bodySize still gives its real length.
constexpr qsizetype kKeptBodyBytes = 64 * 1024;

// Header values and query items that carry secrets are recorded as "***".
QString scrubbedHeader(const QByteArray& name, const QByteArray& value) {
    // Names are compared in lower case, the form in which the server's onRequest stores them.
    if (name == "authorization") {
        // The scheme stays readable for tests: "Bearer abc" becomes "Bearer ***". A value with no
        // blank is masked whole.
        const qsizetype blank = value.indexOf(' ');
        return blank > 0 ? QString::fromLatin1(value.left(blank)) + u" ***"_s : u"***"_s;
    }
    if (name == "x-qr-secret" || name == "x-dev-token" || name == "cookie") return u"***"_s;
    return QString::fromLatin1(value);
}

// A JSON body with the values of secret-bearing members replaced by "***".
QCborValue scrubbedBody(const QByteArray& body) {
    static const QStringList secretKeys = {u"idToken"_s, u"token"_s, u"password"_s, u"pollSecret"_s,
                                           u"ticket"_s, u"passcode"_s, u"device"_s};
    const auto doc = QJsonDocument::fromJson(body);
    // An empty body is no object either and is recorded as an empty string.
    if (!doc.isObject()) return QString::fromUtf8(body);
    QJsonObject o = doc.object();
    for (const auto& key : secretKeys) {
        // The check keeps the record from showing a member that the client never sent.
        if (o.contains(key)) o.insert(key, u"***"_s);
    }
    // The text is written anew from the parsed object, so spacing and member order can differ from
    // what arrived.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString scrubbedQuery(const QUrlQuery& query) {
    QUrlQuery out;
    // Names are compared after decoding, so an escaped spelling of "token" is matched too. Order
    // and repeated items are kept.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        const bool secret = key == u"sig"_s || key == u"ticket"_s || key == u"token"_s;
        out.addQueryItem(key, secret ? u"***"_s : value);
    }
    return out.toString(QUrl::FullyDecoded);
}

}  // namespace

DevControl::DevControl(QString token, DevStore& store, DevSessions& sessions, DevChat& chat,
                       DevSocketHub& hub, MirtClock& clock)
    : _token(std::move(token)), _store(store), _sessions(sessions), _chat(chat), _hub(hub), _clock(clock) {
    registerRoutes();
}

// Refusals here and in the handlers leave as DevHttpError; the server's respond turns them into
// answers.
DevResponse DevControl::handle(const DevRequest& request) {
    if (!request.peer.isLoopback()) {
        throw DevHttpError(403, u"控制介面只接受本機連線"_s, u"mirt-dev-loopback-only"_s);
    }
    // Hashes of the two tokens are compared, not the tokens themselves.
    if (!devSameBytes(devSecretHash(QString::fromLatin1(request.header("x-dev-token"))),
                      devSecretHash(_token))) {
        throw DevHttpError(403, u"控制介面需要啟動時印出的 token"_s, u"mirt-dev-token"_s);
    }
    return _router.dispatch(request);
}

// A JSON string is looked up as handle or e-mail, a number as id. Any other type, a missing member
// included, leaves user empty and ends in the same 404 as an unknown user.
qint64 DevControl::userIdOf(const QJsonValue& value) {
    std::optional<DevUser> user;
    if (value.isString()) user = _store.userByHandleOrEmail(value.toString());
    if (value.isDouble()) user = _store.user(value.toInteger());
    if (!user) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
    return user->id;
}

void DevControl::registerRoutes() {
    // A message from another user, as if that user had sent it.
    _router.add("POST", u"/_dev/messages"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        const qint64 roomId = devRequiredInteger(body, u"roomId"_s);
        const qint64 from = userIdOf(body.value(u"from"_s));
        const auto message = _chat.post(roomId, from, devRequiredText(body, u"text"_s),
                                        devOptionalText(body, u"clientMsgId"_s));
        QCborMap out;
        out.insert(u"message"_s, message.toJson());
        return DevResponse::data(out);
    });

    _router.add("POST", u"/_dev/sockets/drop"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        // 1001 is WebSocket's "going away", the code an endpoint sends when it shuts down.
        const qint64 code = devOptionalInteger(body, u"code"_s).value_or(1001);
        // Checked on the 64-bit value, so the cast to int below loses nothing.
        if (code < 1000 || code > 4999) throw DevHttpError(400, u"code 必須介於 1000 到 4999"_s);
        const int closed = _hub.closeAll(static_cast<int>(code),
                                         devOptionalText(body, u"reason"_s).value_or(u"dropped"_s));
        QCborMap out;
        out.insert(u"closed"_s, closed);
        return DevResponse::data(out);
    });

    _router.add("POST", u"/_dev/faults"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        Fault f;
        f.remaining = static_cast<int>(devOptionalInteger(body, u"count"_s).value_or(1));
        f.status = static_cast<int>(devOptionalInteger(body, u"status"_s).value_or(0));
        f.delayMs = devOptionalInteger(body, u"delayMs"_s).value_or(0);
        f.message = devOptionalText(body, u"message"_s).value_or(QString());
        f.code = devOptionalText(body, u"code"_s).value_or(QString());
        f.pathPrefix = devOptionalText(body, u"path"_s).value_or(QString());
        // takeFault compares methods byte for byte with the request's, which are upper case.
        f.method = devOptionalText(body, u"method"_s).value_or(QString()).toUpper().toLatin1();
        if (const auto retryAfter = devOptionalText(body, u"retryAfter"_s)) f.retryAfter = retryAfter->toLatin1();
        if (f.remaining < 1) throw DevHttpError(400, u"count 至少為 1"_s);
        if (f.status != 0 && (f.status < 400 || f.status > 599)) {
            throw DevHttpError(400, u"status 必須介於 400 到 599"_s);
        }
        if (f.delayMs < 0 || f.delayMs > 600000) throw DevHttpError(400, u"delayMs 必須介於 0 到 600000"_s);
        // Such a fault would be used up by a request without any effect on it. {"delayMs": 500}
        // alone is fine: the request waits half a second and is then answered normally.
        if (f.status == 0 && f.delayMs == 0) throw DevHttpError(400, u"需要 status 或 delayMs"_s);
        // Reached only after every check has passed, so a refused call queues nothing. New faults
        // go to the back, and takeFault searches from the front, so older ones win.
        _faults.push_back(f);
        QCborMap out;
        out.insert(u"queued"_s, f.remaining);
        return DevResponse::data(out);
    });
    // Requests already waiting out a delay keep their own copy of the fault and are not released
    // by this.
    _router.add("DELETE", u"/_dev/faults"_s, [this](const DevRequest&) {
        _faults.clear();
        return DevResponse::data(QCborMap());
    });

    // Oldest first. The server does not record control requests, so reading the list does not
    // change it.
    _router.add("GET", u"/_dev/requests"_s, [this](const DevRequest&) {
        QCborArray list;
        for (const auto& entry : _requests) list.append(entry);
        return DevResponse::data(list);
    });
    _router.add("DELETE", u"/_dev/requests"_s, [this](const DevRequest&) {
        _requests.clear();
        return DevResponse::data(QCborMap());
    });

    // A session for a user without the QR round trip.
    _router.add("POST", u"/_dev/sessions"_s, [this](const DevRequest& r) {
        const qint64 userId = userIdOf(devJsonBody(r).value(u"user"_s));
        // A token for a deleted account would be useless, since the server's authenticate answers
        // 401 for it.
        if (_store.isDeleted(userId)) {
            throw DevHttpError(409, u"此帳號已刪除"_s, u"mirt-account-deleted"_s);
        }
        QCborMap out;
        out.insert(u"userId"_s, userId);
        out.insert(u"token"_s, _sessions.issue(userId));
        return DevResponse::data(out);
    });

    // A server frame (a JSON object with its "type") to the user's sockets, as the service
    // would send it; for frames the development server has no action of its own for yet.
    _router.add("POST", u"/_dev/users/{user}/frames"_s, [this](const DevRequest& r) {
        const QString key = r.params.at(0);
        // The path gives only text, so what parses wholly as a number is taken as an id: "42"
        // looks up id 42, "42abc" a handle.
        bool numeric = false;
        const qint64 asNumber = key.toLongLong(&numeric);
        const qint64 userId = userIdOf(numeric ? QJsonValue(asNumber) : QJsonValue(key));
        const QJsonObject frame = devJsonBody(r);
        // Called for its check alone; the value is sent as part of the frame.
        devRequiredText(frame, u"type"_s);
        _hub.sendToUser(userId, QJsonDocument(frame).toJson(QJsonDocument::Compact));
        return DevResponse::data(QCborMap());
    });

    _router.add("POST", u"/_dev/users/{user}/access"_s, [this](const DevRequest& r) {
        const QString key = r.params.at(0);
        bool numeric = false;
        const qint64 asNumber = key.toLongLong(&numeric);
        const qint64 userId = userIdOf(numeric ? QJsonValue(asNumber) : QJsonValue(key));
        const bool forbidden = devRequiredBool(devJsonBody(r), u"forbidden"_s);
        // Stored before the sockets close, so a client that reconnects at once already meets the
        // new state. Giving access back closes nothing.
        _store.setForbidden(userId, forbidden);
        if (forbidden) _hub.closeUser(userId, devclose::kForbidden, u"forbidden"_s);
        return DevResponse::data(QCborMap());
    });
}

// Takes the first queued fault whose filters fit and uses up one of its counts. With count 2, the
// first match leaves 1 and the second removes the fault. Faults further back are not touched.
std::optional<DevControl::Fault> DevControl::takeFault(const DevRequest& request) {
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) continue;
        if (!it->pathPrefix.isEmpty() && !request.path.startsWith(it->pathPrefix)) continue;
        // Copied first, because the erase below may destroy the element.
        Fault fault = *it;
        if (--it->remaining <= 0) _faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// The server passes status 0 for a request it dropped without handling.
void DevControl::record(const DevRequest& request, int status) {
    QCborMap entry;
    entry.insert(u"method"_s, QString::fromLatin1(request.method));
    entry.insert(u"path"_s, request.path);
    entry.insert(u"query"_s, scrubbedQuery(request.query));
    entry.insert(u"status"_s, status);
    entry.insert(u"at"_s, devIsoTime(_clock.nowMs()));
    QCborMap headers;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        headers.insert(QString::fromLatin1(it.key()), scrubbedHeader(it.key(), it.value()));
    }
    entry.insert(u"headers"_s, headers);
    // Matched by prefix, so "application/json; charset=utf-8" counts as text. Other types, such as
    // images, are recorded with a null body.
    const bool textual = request.header("content-type").startsWith("application/json") ||
                         request.header("content-type").startsWith("text/");
    entry.insert(u"body"_s, textual && request.body.size() <= kKeptBodyBytes
                                ? scrubbedBody(request.body)
                                : QCborValue(nullptr));
    entry.insert(u"bodySize"_s, request.body.size());
    // The newest entry is at the back; once there are more than 2000, the oldest leaves from the
    // front.
    _requests.push_back(entry);
    while (static_cast<qsizetype>(_requests.size()) > kKeptRequests) _requests.pop_front();
}
