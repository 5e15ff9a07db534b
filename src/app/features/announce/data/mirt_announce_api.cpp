/*
 * Turns announcement calls into HTTP requests and the JSON answers into model values. A method
 * builds an ApiRequest, sends it through announceFetch and unwraps the answer's "data" object;
 * list reads that object as a whole, while the POST methods read its "announcement" member.
 * Nothing is caught here, so the client's errors and the ApiError for a malformed body both reach
 * whoever awaits the task. The shared client is the only state.
 */
#include "features/announce/data/mirt_announce_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

const QString kAnnouncePath = u"/api/mirt/announcements"_s;

// The answer's "data" object, copied.
QJsonObject announceData(const ApiResponse& response) {
    // A body that is not an object becomes a null value here, so it fails the same check as a
    // missing or non-object "data".
    const QJsonValue data = response.data.isObject() ? response.data.toObject().value(u"data"_s) : QJsonValue();
    if (!data.isObject()) {
        throw ApiError(ApiErrorKind::badResponse, response.request, response, u"伺服器回應格式錯誤"_s);
    }
    return data.toObject();
}

MirtAnnounceView announceOne(const ApiResponse& response) {
    const QJsonValue one = announceData(response).value(u"announcement"_s);
    if (!one.isObject()) {
        throw ApiError(ApiErrorKind::badResponse, response.request, response, u"缺少 announcement"_s);
    }
    return MirtAnnounceView::fromJson(one.toObject());
}

// The path is a suffix to the base path: empty for create, "/7/approve" for a decision on
// announcement 7.
ApiRequest announcePost(const QString& path) {
    ApiRequest request;
    request.method = "POST";
    request.path = kAnnouncePath + path;
    request.flags.insert(u"skipRateLimitRetry"_s, true);
    return request;
}

QString announceIdPath(qint64 id, const QString& action) { return u"/"_s + QString::number(id) + u"/"_s + action; }

// Takes the client by value, so the coroutine frame keeps it alive until the answer arrives, even
// if the MirtAnnounceApi is replaced meanwhile.
QCoro::Task<ApiResponse> announceFetch(std::shared_ptr<ApiClient> client, ApiRequest request) {
    auto task = client->fetch(std::move(request));
    co_return co_await std::move(task);
}

}  // namespace

MirtAnnounceApi::MirtAnnounceApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

// QCoro tasks start at once, so _client is read before the first suspension; nothing after the
// co_await may use a member, since the provider can have dropped this object by then.
QCoro::Task<MirtAnnounceListRes> MirtAnnounceApi::list(MirtAnnounceScope scope, bool probe) {
    ApiRequest request;
    request.method = "GET";
    request.path = kAnnouncePath;
    request.query.insert(u"scope"_s, mirtAnnounceScopeKey(scope));
    if (probe) request.flags.insert(u"skipAuthHandlers"_s, true);
    auto task = announceFetch(_client, std::move(request));
    const ApiResponse response = co_await std::move(task);
    co_return MirtAnnounceListRes::fromJson(announceData(response));
}

QCoro::Task<MirtAnnounceView> MirtAnnounceApi::create(MirtAnnounceCreateReq req) {
    ApiRequest request = announcePost({});
    request.body = QJsonValue(req.toJson());
    auto task = announceFetch(_client, std::move(request));
    const ApiResponse response = co_await std::move(task);
    co_return announceOne(response);
}

QCoro::Task<MirtAnnounceView> MirtAnnounceApi::approve(qint64 id) {
    auto task = announceFetch(_client, announcePost(announceIdPath(id, u"approve"_s)));
    const ApiResponse response = co_await std::move(task);
    co_return announceOne(response);
}

QCoro::Task<MirtAnnounceView> MirtAnnounceApi::reject(qint64 id, QString reason) {
    ApiRequest request = announcePost(announceIdPath(id, u"reject"_s));
    const QString trimmed = reason.trimmed();
    QJsonObject body;
    // "  spam " is sent as {"reason":"spam"}.
    if (!trimmed.isEmpty()) body.insert(u"reason"_s, trimmed);
    request.body = QJsonValue(body);
    auto task = announceFetch(_client, std::move(request));
    const ApiResponse response = co_await std::move(task);
    co_return announceOne(response);
}

QCoro::Task<MirtAnnounceView> MirtAnnounceApi::cancel(qint64 id) {
    auto task = announceFetch(_client, announcePost(announceIdPath(id, u"cancel"_s)));
    const ApiResponse response = co_await std::move(task);
    co_return announceOne(response);
}

const Provider<std::shared_ptr<MirtAnnounceApi>> mirtAnnounceApiProvider(
    u"mirtAnnounceApiProvider"_s,
    [](Ref ref) { return std::make_shared<MirtAnnounceApi>(ref.watch(apiClientProvider)); });
