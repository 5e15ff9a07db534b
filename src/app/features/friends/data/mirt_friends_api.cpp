/*
 * Turns each friends operation into one HTTP request and reads the typed result out of the "data"
 * member of the answer. friendsRequest() builds the request, friendsFetch() sends it, and
 * friendsListOf() or friendsObjectOf() checks the shape before a record is read. Wrong shapes end
 * in friendsBadAnswer(), so callers get an ApiError from the awaited task. The operations without
 * a result wait for the request and drop the answer.
 */
#include "features/friends/data/mirt_friends_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

const QString kFriendsPath = u"/api/mirt/friends"_s;

// Being noreturn, it lets the readers below call it in a branch and go on as if the check had
// passed. The request and response travel with the error.
[[noreturn]] void friendsBadAnswer(const ApiResponse& response) {
    throw ApiError(ApiErrorKind::badResponse, response.request, response, u"伺服器回應格式錯誤"_s);
}

// A record the reader refuses is a bad answer like any other wrong shape.
template <class T>
T friendsRead(const QJsonValue& json, const ApiResponse& response) {
    // Just MirtJsonError is translated; any other exception passes through as it is.
    try {
        return T::fromJson(json);
    } catch (const MirtJsonError&) {
        friendsBadAnswer(response);
    }
}

template <class T>
QList<T> friendsListOf(const ApiResponse& response) {
    if (!response.data.isObject()) friendsBadAnswer(response);
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    // A missing or null "data" is an empty list, while another non-array such as {"data": {}} is a
    // bad answer. The root itself must be an object even when there is nothing to list.
    if (data.isNull() || data.isUndefined()) return {};
    if (!data.isArray()) friendsBadAnswer(response);
    QList<T> out;
    const QJsonArray entries = data.toArray();
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        // Checked for each entry, so the list is returned whole or not at all.
        if (!entry.isObject()) friendsBadAnswer(response);
        out.append(friendsRead<T>(entry, response));
    }
    return out;
}

template <class T>
T friendsObjectOf(const ApiResponse& response) {
    if (!response.data.isObject()) friendsBadAnswer(response);
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    // Stricter than the list reader: a missing or null "data" isn't an object and fails here, as
    // there is no empty record to return.
    if (!data.isObject()) friendsBadAnswer(response);
    return friendsRead<T>(data, response);
}

ApiRequest friendsRequest(QByteArray method, QString path, bool skipRateLimitRetry = false) {
    ApiRequest request;
    request.method = std::move(method);
    // The path is what follows the common prefix and brings its own slash: "/code" gives
    // /api/mirt/friends/code, and an empty path gives the friends list itself.
    request.path = kFriendsPath + path;
    // The flag is added just when asked for; otherwise the request carries no entry for it.
    if (skipRateLimitRetry) request.flags.insert(u"skipRateLimitRetry"_s, true);
    return request;
}

// Takes the client by value, so the coroutine holds a share of it and the client stays alive until
// the answer is in, even if the API object is replaced meanwhile.
QCoro::Task<ApiResponse> friendsFetch(std::shared_ptr<ApiClient> client, ApiRequest request) {
    auto task = client->fetch(std::move(request));
    co_return co_await std::move(task);
}

QString friendsId(qint64 id) { return QString::number(id); }

}  // namespace

MirtFriendsApi::MirtFriendsApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<QList<MirtFriendView>> MirtFriendsApi::friends() {
    auto task = friendsFetch(_client, friendsRequest("GET", {}));
    // From here on the method uses locals alone, not members; the other operations follow the same
    // pattern.
    const ApiResponse response = co_await std::move(task);
    co_return friendsListOf<MirtFriendView>(response);
}

QCoro::Task<QList<MirtFriendRequestView>> MirtFriendsApi::requests() {
    auto task = friendsFetch(_client, friendsRequest("GET", u"/requests"_s));
    const ApiResponse response = co_await std::move(task);
    co_return friendsListOf<MirtFriendRequestView>(response);
}

QCoro::Task<MirtFriendLookupRes> MirtFriendsApi::lookup(QString code) {
    // The true asks the client not to retry when rate limited; sendRequest() does the same, the
    // other operations leave it false.
    ApiRequest request = friendsRequest("GET", u"/lookup"_s, true);
    request.query.insert(u"code"_s, code);
    auto task = friendsFetch(_client, std::move(request));
    const ApiResponse response = co_await std::move(task);
    co_return friendsObjectOf<MirtFriendLookupRes>(response);
}

QCoro::Task<MirtFriendRequestResult> MirtFriendsApi::sendRequest(QString code) {
    // Shares its path with requests(); the method tells them apart, and the code goes in the JSON
    // body instead of the query.
    ApiRequest request = friendsRequest("POST", u"/requests"_s, true);
    request.body = QJsonValue(QJsonObject{{u"code"_s, code}});
    auto task = friendsFetch(_client, std::move(request));
    const ApiResponse response = co_await std::move(task);
    co_return friendsObjectOf<MirtFriendRequestResult>(response);
}

QCoro::Task<void> MirtFriendsApi::acceptRequest(qint64 requestId) {
    // Request 7 is accepted with a POST to /api/mirt/friends/requests/7/accept. An exception from
    // the fetch still reaches the caller through the await.
    auto task = friendsFetch(_client, friendsRequest("POST", u"/requests/"_s + friendsId(requestId) + u"/accept"_s));
    co_await std::move(task);
}

QCoro::Task<void> MirtFriendsApi::rejectRequest(qint64 requestId) {
    auto task = friendsFetch(_client, friendsRequest("POST", u"/requests/"_s + friendsId(requestId) + u"/reject"_s));
    co_await std::move(task);
}

QCoro::Task<void> MirtFriendsApi::cancelRequest(qint64 requestId) {
    // Addresses the request itself, with no action after the id: the DELETE method is what says
    // cancel.
    auto task = friendsFetch(_client, friendsRequest("DELETE", u"/requests/"_s + friendsId(requestId)));
    co_await std::move(task);
}

QCoro::Task<void> MirtFriendsApi::removeFriend(qint64 userId) {
    // Takes the friend's user id, not a request id, directly under the prefix: user 42 is
    // /api/mirt/friends/42.
    auto task = friendsFetch(_client, friendsRequest("DELETE", u"/"_s + friendsId(userId)));
    co_await std::move(task);
}

QCoro::Task<MirtFriendCodeRes> MirtFriendsApi::myCode() {
    auto task = friendsFetch(_client, friendsRequest("GET", u"/code"_s));
    const ApiResponse response = co_await std::move(task);
    co_return friendsObjectOf<MirtFriendCodeRes>(response);
}

QCoro::Task<MirtFriendCodeRes> MirtFriendsApi::resetCode() {
    // The answer is read as the same record as in myCode(), so a caller has the code after the
    // reset without asking again.
    auto task = friendsFetch(_client, friendsRequest("POST", u"/code/reset"_s));
    const ApiResponse response = co_await std::move(task);
    co_return friendsObjectOf<MirtFriendCodeRes>(response);
}

const Provider<std::shared_ptr<MirtFriendsApi>> mirtFriendsApiProvider(
    u"mirtFriendsApiProvider"_s,
    [](Ref ref) { return std::make_shared<MirtFriendsApi>(ref.watch(apiClientProvider)); });
