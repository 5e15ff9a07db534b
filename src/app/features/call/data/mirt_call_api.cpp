/*
 * Sends the call requests to the server and turns the answers into call models. Each method awaits
 * a single request and does not catch its failures. Start and join share one strict reading of the
 * answer, active treats an absent call as a normal result, and leave and decline ignore the body.
 */
#include "features/call/data/mirt_call_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "foundation/records/json_error.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

ApiOptions callOptions(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    return options;
}

// Id 42 with "join" gives /api/mirt/calls/42/join.
QString callPath(qint64 id, const QString& action) {
    return u"/api/mirt/calls/%1/"_s.arg(id) + action;
}

// The answer must be an object ("伺服器回應格式錯誤" otherwise); its "data" an object too.
MirtCallJoinRes callJoinResOf(const ApiResponse& response) {
    // An object body is read directly, so a missing "data" comes out undefined and fails the check
    // below; any other body is left to mirtApiData.
    const QJsonValue data = response.data.isObject() ? response.data.toObject().value(u"data"_s)
                                                     : mirtApiData(response);
    if (!data.isObject()) {
        throw MirtJsonError(u"MirtCallJoinRes"_s, {}, u"the answer's \"data\" is not an object"_s);
    }
    return MirtCallJoinRes::fromJson(data);
}

}  // namespace

MirtCallApi::MirtCallApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<std::optional<MirtCallView>> MirtCallApi::active(qint64 roomId,
                                                             std::optional<CancelToken> cancel) {
    // The local copy lives in the coroutine frame, so the client outlasts the request even if this
    // object is destroyed while the method is suspended; the other methods do the same.
    auto client = _client;
    auto request = client->get(u"/api/mirt/rooms/%1/calls/active"_s.arg(roomId), callOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    // Only a body that is no object is malformed; a missing, null or other "data" is no call.
    if (!response.data.isObject()) mirtApiData(response);
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    if (!data.isObject()) co_return std::nullopt;
    co_return MirtCallView::fromJson(data);
}

QCoro::Task<MirtCallJoinRes> MirtCallApi::start(qint64 roomId, MirtCallKind kind,
                                                std::optional<CancelToken> cancel) {
    auto client = _client;
    const QJsonObject body{{u"kind"_s, mirtWireText(kind)}};
    auto request = client->post(u"/api/mirt/rooms/%1/calls"_s.arg(roomId), QJsonValue(body),
                                callOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return callJoinResOf(response);
}

QCoro::Task<MirtCallJoinRes> MirtCallApi::join(qint64 id, std::optional<CancelToken> cancel) {
    auto client = _client;
    auto request = client->post(callPath(id, u"join"_s), {}, callOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return callJoinResOf(response);
}

QCoro::Task<void> MirtCallApi::leave(qint64 id, std::optional<CancelToken> cancel) {
    auto client = _client;
    auto request = client->post(callPath(id, u"leave"_s), {}, callOptions(std::move(cancel)));
    // Awaiting is what brings a failed request to the caller; mirtCallQuietly can wrap the task
    // where a failure does not matter.
    co_await std::move(request);
}

QCoro::Task<void> MirtCallApi::decline(qint64 id, std::optional<CancelToken> cancel) {
    auto client = _client;
    auto request = client->post(callPath(id, u"decline"_s), {}, callOptions(std::move(cancel)));
    co_await std::move(request);
}

// A new API client gives a new MirtCallApi, which in turn rebuilds the call controller that
// watches this provider.
const Provider<std::shared_ptr<MirtCallApi>> mirtCallApiProvider(
    u"mirtCallApiProvider"_s, [](Ref ref) { return std::make_shared<MirtCallApi>(ref.watch(apiClientProvider)); });
