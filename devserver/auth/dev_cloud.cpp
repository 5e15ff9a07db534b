/*
 * Signs accounts in with one shared password, collects crash reports, and trades its own ID tokens
 * for session tokens. Routes registered here run inside answer(), which turns a thrown
 * CloudRefusal into the cloud side's JSON error. A password sign-in leaves the hash of an ID token
 * in _idTokens, and exchange() looks it up there before asking DevSessions for a session, so the
 * sign-in has to come first. exchange() reports failures as DevHttpError instead. ID tokens and
 * reports are held in memory and end with this object.
 */
#include "devserver/auth/dev_cloud.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/http/dev_router.h"
#include "devserver/store/dev_store.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_text.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// 262,144 bytes; a body of exactly this size is still accepted.
constexpr qsizetype kMaxBodyBytes = 256 * 1024;
constexpr qsizetype kKeptReports = 500;

// The identity service's error shape: {"error": {"code", "message": "CODE[ : details]",
// "errors": [...]}}; the client reads the code before " : ".
DevResponse cloudError(int status, const QString& message) {
    QCborMap detail;
    detail.insert(u"message"_s, message);
    detail.insert(u"domain"_s, u"global"_s);
    detail.insert(u"reason"_s, u"invalid"_s);
    QCborMap error;
    error.insert(u"code"_s, status);
    error.insert(u"message"_s, message);
    error.insert(u"errors"_s, QCborArray{detail});
    QCborMap body;
    body.insert(u"error"_s, error);
    DevResponse r;
    r.status = status;
    r.body = mirtJsonText(QCborValue(body));
    return r;
}

// Thrown with a finished response inside, so helpers deep in a handler can end the request without
// passing an error up through each return value.
struct CloudRefusal {
    DevResponse response;
};

// Both keys are hashed before the comparison, so devSameBytes gets two values of equal length and
// its early exit on size says nothing about the length of the configured key.
void checkKey(const DevRequest& request, const QString& apiKey) {
    const QString given = request.queryValue(u"key"_s);
    if (given.isEmpty() || !devSameBytes(devSecretHash(given), devSecretHash(apiKey))) {
        throw CloudRefusal{cloudError(400, u"API key not valid. Please pass a valid API key."_s)};
    }
}

QJsonObject jsonObjectBody(const DevRequest& request) {
    // The size is checked before parsing, so an oversized body costs no parser work.
    if (request.body.size() > kMaxBodyBytes) throw CloudRefusal{cloudError(413, u"PAYLOAD_TOO_LARGE"_s)};
    QJsonParseError parsed;
    const auto doc = QJsonDocument::fromJson(request.body, &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
        throw CloudRefusal{cloudError(400, u"INVALID_JSON : the body is not a JSON object"_s)};
    }
    return doc.object();
}

// An answer of the cloud side, or its refusal in the cloud side's own shape.
template <class Fn>
DevResponse answer(Fn&& fn) {
    try {
        // Just CloudRefusal is caught here; a DevHttpError or another exception passes on to
        // whoever called the route.
        return fn();
    } catch (const CloudRefusal& refusal) {
        return refusal.response;
    }
}

DevResponse jsonAnswer(const QCborMap& body) {
    DevResponse r;
    r.body = mirtJsonText(QCborValue(body));
    return r;
}

}  // namespace

DevCloud::DevCloud(Options options, DevStore& store, DevSessions& sessions, MirtClock& clock)
    : _options(std::move(options)), _store(store), _sessions(sessions), _clock(clock) {}

void DevCloud::registerRoutes(DevRouter& router) {
    router.add("POST", u"/identity/v1/accounts:signInWithPassword"_s,
               [this](const DevRequest& r) { return answer([&] { return signInWithPassword(r); }); });
    router.add("POST", u"/identity/v1/accounts:signInWithIdp"_s,
               [this](const DevRequest& r) { return answer([&] { return signInWithIdp(r); }); });
    router.add("POST", u"/collector/v1/reports"_s,
               [this](const DevRequest& r) { return answer([&] { return collect(r); }); });
}

// The checks run from the outside in: project key, body, address, password, then the account's
// state. The first one that fails decides the error code the client sees.
DevResponse DevCloud::signInWithPassword(const DevRequest& request) {
    checkKey(request, _options.apiKey);
    const QJsonObject body = jsonObjectBody(request);
    const QJsonValue email = body.value(u"email"_s);
    const QJsonValue password = body.value(u"password"_s);
    if (!email.isString() || email.toString().isEmpty()) throw CloudRefusal{cloudError(400, u"INVALID_EMAIL"_s)};
    const QString address = email.toString();
    const qsizetype at = address.indexOf(u'@');
    // An index of -1 (no @) and 0 (nothing before it) both fail the first test, and an @ at the
    // end fails the second. "a@b" passes with at = 1 and size 3; "a@" fails because 1 is size - 1.
    if (at <= 0 || at == address.size() - 1 || address.contains(u' ')) {
        throw CloudRefusal{cloudError(400, u"INVALID_EMAIL"_s)};
    }
    if (!password.isString() || password.toString().isEmpty()) {
        throw CloudRefusal{cloudError(400, u"MISSING_PASSWORD"_s)};
    }
    // Accounts are found by e-mail only, ignoring case as the service does (the team's
    // addresses are kept in lower case); a wrong password and an unknown address answer alike.
    auto user = _store.userByHandleOrEmail(address.toLower());
    // The lookup also matches handles, so a user found that way is dropped unless the stored
    // e-mail is the address given.
    if (user && user->email.compare(address, Qt::CaseInsensitive) != 0) user.reset();
    if (!user || !devSameBytes(devSecretHash(password.toString()), devSecretHash(_options.password))) {
        throw CloudRefusal{cloudError(400, u"INVALID_LOGIN_CREDENTIALS"_s)};
    }
    // Tested after the password, so a caller with a wrong password gets INVALID_LOGIN_CREDENTIALS
    // for a deleted account too.
    if (_store.isDeleted(user->id)) throw CloudRefusal{cloudError(400, u"USER_DISABLED"_s)};

    const qint64 now = _clock.nowMs();
    // Expired entries are swept at each successful sign-in, which keeps the map from growing with
    // tokens that exchange() would refuse anyway.
    _idTokens.removeIf([now](const auto& entry) { return entry.value().expiresAtMs <= now; });
    const QString idToken = devRandomToken(32);
    // The map is keyed by the token's hash; the plain token exists just in the answer. exchange()
    // must hash the same way to find it.
    _idTokens.insert(devSecretHash(idToken), IdToken{user->id, now + _options.idTokenTtlMs});
    QCborMap out;
    out.insert(u"kind"_s, u"identitytoolkit#VerifyPasswordResponse"_s);
    out.insert(u"localId"_s, u"dev-%1"_s.arg(user->id));
    out.insert(u"email"_s, user->email);
    out.insert(u"displayName"_s, user->name);
    out.insert(u"idToken"_s, idToken);
    out.insert(u"registered"_s, true);
    out.insert(u"refreshToken"_s, devRandomToken(32));
    // Sent as text and in whole seconds: the default of 3,600,000 ms becomes "3600".
    out.insert(u"expiresIn"_s, QString::number(_options.idTokenTtlMs / 1000));
    return jsonAnswer(out);
}

DevResponse DevCloud::signInWithIdp(const DevRequest& request) {
    checkKey(request, _options.apiKey);
    const QJsonObject body = jsonObjectBody(request);
    if (!body.value(u"requestUri"_s).isString()) throw CloudRefusal{cloudError(400, u"MISSING_REQUEST_URI"_s)};
    if (!body.value(u"postBody"_s).isString()) throw CloudRefusal{cloudError(400, u"MISSING_POSTBODY"_s)};
    // No outside provider stands behind the development server, so no provider token is valid.
    throw CloudRefusal{cloudError(400, u"INVALID_IDP_RESPONSE : 開發伺服器無法驗證外部身分提供者"_s)};
}

DevResponse DevCloud::collect(const DevRequest& request) {
    checkKey(request, _options.apiKey);
    const QJsonObject body = jsonObjectBody(request);
    // A missing kind, or one that is not text, reads as an empty string and is refused by the test
    // below.
    const QString kind = body.value(u"kind"_s).toString();
    if (kind != u"error"_s && kind != u"frameworkError"_s) {
        throw CloudRefusal{cloudError(400, u"INVALID_ARGUMENT : kind must be error or frameworkError"_s)};
    }
    if (!body.value(u"fatal"_s).isBool()) throw CloudRefusal{cloudError(400, u"INVALID_ARGUMENT : fatal"_s)};
    // The deque keeps the newest kKeptReports entries: when the 501st arrives, the first is
    // dropped, and the rest stay in order of arrival.
    _reports.push_back(QCborValue::fromJsonValue(body));
    while (static_cast<qsizetype>(_reports.size()) > kKeptReports) _reports.pop_front();
    DevResponse r = jsonAnswer(QCborMap());
    r.status = 202;
    return r;
}

DevResponse DevCloud::exchange(const DevRequest& request) {
    const QString idToken = devRequiredText(devJsonBody(request), u"idToken"_s);
    // The entry is looked up but not removed, so an ID token can be exchanged again until it
    // expires. The account is checked once more because it may have been deleted since the
    // sign-in.
    const auto it = _idTokens.constFind(devSecretHash(idToken));
    if (it == _idTokens.cend() || it->expiresAtMs <= _clock.nowMs() || _store.isDeleted(it->userId)) {
        throw DevHttpError(401, u"雲端登入憑證無效或已過期"_s, u"mirt-invalid-id-token"_s);
    }
    QCborMap out;
    out.insert(u"token"_s, _sessions.issue(it->userId));
    return DevResponse::data(out);
}

QCborArray DevCloud::reports() const {
    QCborArray list;
    for (const auto& report : _reports) list.append(report);
    return list;
}
