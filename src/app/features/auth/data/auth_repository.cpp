/*
 * Sends the app's sign-in, profile, logout and account-deletion requests through the shared API
 * client and turns the answers into typed values. Each method takes its options from selfHandled
 * and awaits one client call; where the answer matters, dataObject first insists on a JSON object
 * under "data". Logout and account deletion discard the body, so only a failed call makes them
 * fail. The repository holds no state besides the client pointer.
 */
#include "features/auth/data/auth_repository.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "foundation/records/json_error.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

ApiOptions selfHandled(std::optional<CancelToken> cancel, std::optional<QString> bearer = {}) {
    ApiOptions options;
    options.flags.insert(u"skipAuthHandlers"_s, true);
    // Without a bearer no Authorization header is set here, which leaves the token to the client.
    // A present but empty string still produces the header.
    if (bearer) options.headers.set(u"Authorization"_s, u"Bearer "_s + *bearer);
    options.cancelToken = std::move(cancel);
    return options;
}

QJsonObject dataObject(const ApiResponse& response, const QString& operation) {
    // toObject() gives an empty object for a body of another type, so the lookup cannot fail; the
    // check below then rejects both a bare array and {"data": []}.
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    if (!response.data.isObject() || !data.isObject()) {
        throw MirtJsonError(operation, u"data"_s, u"the answer's \"data\" is not an object"_s);
    }
    return data.toObject();
}

QJsonValue idTokenBody(const QString& idToken) {
    QJsonObject body;
    body.insert(u"idToken"_s, idToken);
    return body;
}

QString sessionTokenOf(const ApiResponse& response) {
    const QJsonValue token = dataObject(response, u"exchangeFirebaseToken"_s).value(u"token"_s);
    // toString() would turn a missing or numeric token into an empty string, so the type is
    // checked first. An empty text still passes.
    if (!token.isString()) {
        throw MirtJsonError(u"exchangeFirebaseToken"_s, u"token"_s, u"not a text"_s);
    }
    return token.toString();
}

}  // namespace

AuthRepository::AuthRepository(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<MirtMeRes> AuthRepository::fetchMirtMe(std::optional<QString> token,
                                                   std::optional<CancelToken> cancel) {
    // This copy lives in the coroutine and keeps the client alive while the request is pending,
    // even if the repository goes away.
    auto client = _client;
    auto options = selfHandled(std::move(cancel), std::move(token));
    const auto response = co_await client->get(u"/api/mirt/me"_s, std::move(options));
    co_return MirtMeRes::fromJson(dataObject(response, u"fetchMirtMe"_s));
}

QCoro::Task<void> AuthRepository::logout(QString token, std::optional<CancelToken> cancel) {
    auto client = _client;
    ApiOptions options = selfHandled(std::move(cancel), std::move(token));
    options.sendTimeoutMs = 3000;
    options.receiveTimeoutMs = 3000;
    co_await client->post(u"/api/auth/logout"_s, {}, std::move(options));
}

QCoro::Task<QString> AuthRepository::exchangeFirebaseToken(QString idToken,
                                                           std::optional<CancelToken> cancel) {
    auto client = _client;
    auto options = selfHandled(std::move(cancel));
    const auto response = co_await client->post(u"/api/auth/firebase/mobile"_s,
                                                idTokenBody(idToken), std::move(options));
    co_return sessionTokenOf(response);
}

QCoro::Task<void> AuthRepository::deleteAccount(std::optional<CancelToken> cancel) {
    auto client = _client;
    auto options = selfHandled(std::move(cancel));
    co_await client->del(u"/api/auth/account"_s, {}, std::move(options));
}

const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider(
    u"authRepositoryProvider"_s,
    [](Ref ref) { return std::make_shared<AuthRepository>(ref.watch(apiClientProvider)); });
