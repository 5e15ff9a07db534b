/*
 * Makes the server calls of a QR login: the signing-in device creates a login and polls it, the
 * scanning one reports the scan and then approves or rejects. Answers go through dataOf, which
 * takes out the "data" object or throws, and then through the model's fromJson; approve reads no
 * answer. Two free functions serve the callers: one takes the login id out of scanned text, the
 * other words common failures.
 */
#include "features/qr_login/data/mirt_qr_login_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "features/qr_login/data/qr_code_image.h"
#include "foundation/records/json_error.h"

#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

QString encodedId(const QString& id) {
    // Keeps an id within one path segment: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

ApiOptions withCancel(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    return options;
}

ApiOptions selfHandled(std::optional<CancelToken> cancel) {
    ApiOptions options = withCancel(std::move(cancel));
    // Used by create and poll; scan and approve go through withCancel alone and keep the session
    // handlers.
    options.flags.insert(u"skipAuthHandlers"_s, true);
    return options;
}

QJsonObject dataOf(const ApiResponse& response) {
    // toObject gives an empty object for any other JSON type, so this lookup is harmless before
    // the check; a missing "data" is undefined and throws below.
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    if (!response.data.isObject() || !data.isObject()) {
        throw MirtJsonError(u"MirtQrLoginApi"_s, u"data"_s, u"the answer's \"data\" is not an object"_s);
    }
    return data.toObject();
}

QJsonValue createBody(const QString& deviceName) {
    QJsonObject body;
    // An unknown name is left out of the body rather than sent as an empty string.
    if (!deviceName.isEmpty()) body.insert(u"deviceName"_s, deviceName);
    body.insert(u"platform"_s, u"macos"_s);
    return body;
}

QJsonValue approveBody(bool approve) {
    QJsonObject body;
    body.insert(u"approve"_s, approve);
    return body;
}

MirtQrPollRes readPoll(const ApiResponse& response) {
    try {
        return MirtQrPollRes::fromJson(dataOf(response));
    } catch (...) {
        // The answer may hold a login token although the rest did not read. It is taken from the
        // raw JSON and travels in the exception, so that the controller can revoke it. If fromJson
        // rejects {"status": 7, "token": "t"}, the error carries "t"; a token that is not a string
        // is ignored.
        std::optional<QString> token;
        const QJsonValue data = response.data.toObject().value(u"data"_s);
        if (response.data.isObject() && data.isObject()) {
            const QJsonValue raw = data.toObject().value(u"token"_s);
            if (raw.isString()) token = raw.toString();
        }
        throw MirtQrPollParseError(std::current_exception(), std::move(token));
    }
}

}  // namespace

MirtQrLoginApi::MirtQrLoginApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<MirtQrCreateRes> MirtQrLoginApi::create(QString deviceName,
                                                    std::optional<CancelToken> cancel) {
    // The local copy keeps the client alive during the wait even if this object goes away; no
    // member is used afterwards. The other calls do the same.
    auto client = _client;
    auto options = selfHandled(std::move(cancel));
    const auto response =
        co_await client->post(u"/api/mirt/qr-login"_s, createBody(deviceName), std::move(options));
    auto created = MirtQrCreateRes::fromJson(dataOf(response));
    // A login whose text no code can show is of no use: refused like an answer of the wrong shape.
    if (mirtQrCodeImage(created.qr).isNull()) {
        throw MirtJsonError(u"MirtQrCreateRes"_s, u"qr"_s, u"the text cannot become a QR code"_s);
    }
    co_return created;
}

QCoro::Task<MirtQrPollRes> MirtQrLoginApi::poll(QString id, QString pollSecret,
                                                std::optional<CancelToken> cancel) {
    auto client = _client;
    ApiOptions options = selfHandled(std::move(cancel));
    // The secret goes in a header and only the id in the path, so both values from create are
    // needed to poll.
    options.headers.set(u"x-qr-secret"_s, pollSecret);
    const auto response =
        co_await client->get(u"/api/mirt/qr-login/"_s + encodedId(id), std::move(options));
    co_return readPoll(response);
}

QCoro::Task<MirtQrScanRes> MirtQrLoginApi::scan(QString id, std::optional<CancelToken> cancel) {
    auto client = _client;
    auto options = withCancel(std::move(cancel));
    const auto response = co_await client->post(
        u"/api/mirt/qr-login/"_s + encodedId(id) + u"/scan"_s, {}, std::move(options));
    co_return MirtQrScanRes::fromJson(dataOf(response));
}

QCoro::Task<void> MirtQrLoginApi::approve(QString id, bool approve,
                                          std::optional<CancelToken> cancel) {
    auto client = _client;
    auto options = withCancel(std::move(cancel));
    // Approving and rejecting share this path and differ only in the body. Success means that the
    // call did not throw.
    co_await client->post(u"/api/mirt/qr-login/"_s + encodedId(id) + u"/approve"_s,
                          approveBody(approve), std::move(options));
}

const Provider<std::shared_ptr<MirtQrLoginApi>> mirtQrLoginApiProvider(
    u"mirtQrLoginApiProvider"_s,
    [](Ref ref) { return std::make_shared<MirtQrLoginApi>(ref.watch(apiClientProvider)); });

std::optional<QString> mirtQrIdFromContent(const std::optional<QString>& text) {
    static const QString prefix = u"velkin://qr-login/"_s;
    static const QRegularExpression idPattern(u"^[A-Za-z0-9_-]+$"_s);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (!trimmed.startsWith(prefix)) return std::nullopt;
    const QString rest = trimmed.mid(prefix.size());
    if (!idPattern.match(rest).hasMatch()) return std::nullopt;
    return rest;
}

std::optional<QString> qrCommonErrorMessage(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    if (!api) return std::nullopt;
    const auto status = api->statusCode();
    // Tested before the kind, so a rate limit has its own text however the error is classed. An
    // error without a status fails this comparison.
    if (status == 429) return u"操作太頻繁，請稍後再試"_s;
    switch (api->kind()) {
    case ApiErrorKind::connectionTimeout:
    case ApiErrorKind::sendTimeout:
    case ApiErrorKind::receiveTimeout:
    case ApiErrorKind::connectionError:
        // The error's own message wins over the general text when it has one.
        return api->message().isEmpty() ? u"無法連線到伺服器，請檢查網路後再試"_s : api->message();
    default:
        break;
    }
    // A 503 gets this text, while a 404 falls through to none and leaves the wording to the
    // caller.
    if (status && *status >= 500) return u"伺服器暫時無法使用，請稍後再試"_s;
    return std::nullopt;
}
