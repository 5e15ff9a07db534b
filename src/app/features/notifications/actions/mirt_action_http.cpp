/*
 * Posts a JSON body with a bearer token to one back end and returns the raw response bytes.
 * _baseUrl both configures the client and is the origin that post checks each path against.
 */
#include "features/notifications/actions/mirt_action_http.h"

#include "core/network/api_client.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

namespace {

ApiClientSettings actionHttpSettings(const QUrl& baseUrl) {
    ApiClientSettings s;
    s.baseUrl = baseUrl;
    s.connectTimeoutMs = 15'000;
    s.receiveTimeoutMs = 15'000;
    return s;
}

}  // namespace

MirtActionHttp::MirtActionHttp(QUrl baseUrl) : MirtActionHttp(std::move(baseUrl), MirtClock::system()) {}

// The client's settings are built from the _baseUrl member, so it must be declared before _client.
MirtActionHttp::MirtActionHttp(QUrl baseUrl, MirtClock& clock)
    : _baseUrl(std::move(baseUrl)), _client(std::make_unique<ApiClient>(actionHttpSettings(_baseUrl), clock)) {}

MirtActionHttp::~MirtActionHttp() = default;

// Parameters are taken by value so the coroutine owns them while suspended.
QCoro::Task<QByteArray> MirtActionHttp::post(QString path, QJsonObject body, QString token) {
    // The token is for the back end alone: a path that resolves elsewhere never gets it.
    if (!mirtSameOrigin(_client->resolve(path, {}), _baseUrl)) {
        throw MirtError(u"the action's address leaves the back end"_s);
    }
    ApiOptions options;
    options.headers.set(u"Authorization"_s, u"Bearer "_s + token);
    // The origin check covers only the first address, so the request also asks for no redirects.
    options.flags.insert(u"noRedirects"_s, true);
    options.responseType = ApiResponseType::bytes;
    auto posting = _client->post(std::move(path), QJsonValue(std::move(body)), std::move(options));
    const ApiResponse response = co_await std::move(posting);
    co_return response.bytes;
}
