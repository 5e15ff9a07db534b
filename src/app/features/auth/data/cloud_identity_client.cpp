/*
 * Signs users in at Google's identity REST service and remembers the last one in memory. Both
 * public sign-ins only shape a JSON body and pass it to call, which adds the key, posts the
 * request, waits for the reply and sorts the outcome into no answer, a refusal or a user. Failures
 * leave as SocialAuthError, with service codes translated by codeOf, and do not touch the
 * remembered user.
 */
#include "features/auth/data/cloud_identity_client.h"

#include "features/auth/data/social_auth_service.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using namespace Qt::StringLiterals;

namespace {

// Qt applies this to a stretch without any bytes moving, not to the whole duration of the request.
constexpr int kTransferTimeoutMs = 30'000;

SocialAuthError identityError(const QString& code, const QString& message) {
    return SocialAuthError(SocialAuthError::Provider::cloudIdentity, code, message);
}

// The service answers {"error": {"message": "CODE : details"}}; the codes the app tells apart.
QString codeOf(const QString& serviceMessage) {
    // "INVALID_PASSWORD : details" is cut to "INVALID_PASSWORD" and gives "wrong-password"; a
    // message without the separator is taken whole. Codes outside the table, and an empty message,
    // become "internal-error".
    const QString code = serviceMessage.section(u" : "_s, 0, 0).trimmed();
    static const QHash<QString, QString> codes = {
        {u"EMAIL_NOT_FOUND"_s, u"user-not-found"_s},
        {u"INVALID_PASSWORD"_s, u"wrong-password"_s},
        {u"INVALID_LOGIN_CREDENTIALS"_s, u"invalid-credential"_s},
        {u"INVALID_IDP_RESPONSE"_s, u"invalid-credential"_s},
        {u"INVALID_EMAIL"_s, u"invalid-email"_s},
        {u"USER_DISABLED"_s, u"user-disabled"_s},
        {u"TOO_MANY_ATTEMPTS_TRY_LATER"_s, u"too-many-requests"_s},
    };
    return codes.value(code, u"internal-error"_s);
}

}  // namespace

QUrl CloudIdentityClient::defaultBaseUrl() {
    return QUrl(u"https://identitytoolkit.googleapis.com/v1/"_s);
}

CloudIdentityClient::CloudIdentityClient(QString apiKey, QUrl baseUrl)
    : _apiKey(std::move(apiKey)),
      _baseUrl(std::move(baseUrl)),
      _network(std::make_unique<QNetworkAccessManager>()) {}

CloudIdentityClient::~CloudIdentityClient() = default;

QCoro::Task<CloudIdentityUser> CloudIdentityClient::signInWithPassword(QString email,
                                                                      QString password) {
    return call(u"accounts:signInWithPassword"_s,
                QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
}

QCoro::Task<CloudIdentityUser> CloudIdentityClient::signInWithIdp(QString providerId,
                                                                 QString idToken) {
    // The credential is a query string nested in the JSON body, of the form
    // providerId=google.com&id_token=..., not separate JSON fields.
    QUrlQuery credential;
    credential.addQueryItem(u"providerId"_s, providerId);
    credential.addQueryItem(u"id_token"_s, idToken);
    return call(u"accounts:signInWithIdp"_s,
                QJsonObject{{u"postBody"_s, credential.toString(QUrl::FullyEncoded)},
                            {u"requestUri"_s, u"http://localhost"_s},
                            {u"returnIdpCredential"_s, true}});
}

QCoro::Task<CloudIdentityUser> CloudIdentityClient::call(QString method, QJsonObject body) {
    body.insert(u"returnSecureToken"_s, true);
    // Appended as a path: "accounts:…" would read as a scheme if resolved as an address.
    QUrl url = _baseUrl;
    // The base path has to end in a slash: "/v1/" plus "accounts:signInWithIdp" gives
    // "/v1/accounts:signInWithIdp", while "/v1" would run into the method name.
    url.setPath(_baseUrl.path() + method);
    QUrlQuery query;
    query.addQueryItem(u"key"_s, _apiKey);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setTransferTimeout(kTransferTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(
        _network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    co_await qCoro(reply.get(), &QNetworkReply::finished);

    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Parsed before the status is checked because refusals carry JSON too. A body that is not JSON
    // yields an empty object: a refusal then maps to "internal-error", and a 2xx answer gives a
    // user with an empty idToken.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // The status decides here rather than reply->error(), which Qt also sets for HTTP refusals
    // such as 400 and so cannot tell them from a lost connection.
    if (!status.isValid()) {
        // No answer at all: the network or the time-out. The text names the call only: the
        // address carries the key.
        throw identityError(u"network-request-failed"_s,
                            u"%1: no answer (network error %2)"_s.arg(method).arg(int(reply->error())));
    }
    if (status.toInt() < 200 || status.toInt() > 299) {
        const QString message = answer.value(u"error"_s).toObject().value(u"message"_s).toString();
        throw identityError(codeOf(message), u"%1 %2 (%3)"_s.arg(method).arg(status.toInt()).arg(message));
    }
    CloudIdentityUser user;
    user.idToken = answer.value(u"idToken"_s).toString();
    _currentUser = user;  // callers hold the client for the whole call
    co_return user;
}
