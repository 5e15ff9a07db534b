/*
 * Four hooks for the shared HTTP client. Two prepare a request before it is sent: one joins the
 * owner's cancel token to it, the other adds the bearer token for the app's own origin. The other
 * two act on a failure: a 429 may be waited out and sent again through the client, and the mapping
 * hook notifies the session callbacks, reports the error and gives it user text. The retry count
 * travels in the request's flags, so no hook keeps state for a single request.
 */
#include "core/network/interceptors.h"

#include "core/network/api_client.h"
#include "core/storage/token_storage.h"
#include "core/utils/error_reporter.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QUrlQuery>

#include <cmath>

using namespace Qt::StringLiterals;

// ---- lifetime ----

LifetimeInterceptor::LifetimeInterceptor(CancelToken lifetime) : _lifetime(std::move(lifetime)) {}

QCoro::Task<ApiRequest> LifetimeInterceptor::onRequest(ApiRequest request) {
    // A request without a token of its own takes the lifetime token alone; otherwise whichever of
    // the two fires first cancels it.
    request.cancelToken =
        request.cancelToken ? CancelToken::either(*request.cancelToken, _lifetime) : _lifetime;
    co_return request;
}

// ---- bearer ----

ApiInterceptor::ApiInterceptor(std::shared_ptr<TokenStorage> tokens, QUrl ownOrigin)
    : _tokens(std::move(tokens)), _origin(std::move(ownOrigin)) {}

QCoro::Task<ApiRequest> ApiInterceptor::onRequest(ApiRequest request) {
    // A header the caller set wins, and the token storage is then not read at all.
    if (request.headers.contains(u"Authorization"_s)) co_return request;
    // Checked before the token is fetched, so a request to a foreign origin leaves here unchanged.
    if (!mirtSameOrigin(request.uri, _origin)) co_return request;
    const auto token = co_await _tokens->getToken();
    // With no stored token, or an empty one, the request goes out without the header rather than
    // with a bare "Bearer ".
    if (token && !token->isEmpty()) request.headers.set(u"Authorization"_s, u"Bearer "_s + *token);
    co_return request;
}

// ---- 429 ----

RateLimitInterceptor::RateLimitInterceptor(ApiClient& client, MirtClock& clock)
    : _client(&client), _clock(clock) {}

namespace {

// The three date forms of HTTP/1.1: IMF-fixdate, the obsolete RFC 850 form and asctime.
std::optional<QDateTime> parseHttpDate(const QString& text) {
    // The weekday is dropped: Qt would check it against a two-digit year's wrong century.
    const auto simple = text.simplified();
    // "Sun, 06 Nov 1994 08:49:37 GMT" leaves "06 Nov 1994 08:49:37 GMT". simplified() has already
    // folded the double space asctime puts before a one-digit day, which the "MMM d" format relies
    // on.
    const auto blank = simple.indexOf(u' ');
    if (blank < 0) return std::nullopt;
    const auto rest = simple.mid(blank + 1);
    // The month names are English whatever the user's locale is.
    const auto c = QLocale::c();
    for (const auto& format : {u"dd MMM yyyy hh:mm:ss 'GMT'"_s, u"dd-MMM-yy hh:mm:ss 'GMT'"_s,
                               u"MMM d hh:mm:ss yyyy"_s}) {
        auto date = c.toDateTime(rest, format);
        if (!date.isValid()) continue;
        // Qt reads "yy" as 19yy, so "37" arrives as 1937 and becomes 2037, while "94" stays 1994.
        if (date.date().year() < 1970) date = date.addYears(100);  // two-digit years
        // The text was parsed as local time. This relabels the same clock reading as UTC without
        // shifting it; otherwise the wait would be off by the machine's UTC offset.
        date.setTimeSpec(Qt::UTC);
        return date;
    }
    return std::nullopt;
}

// For a JSON body. Only a non-empty string counts as an id; a number or null does not.
bool hasClientMsgId(const QJsonValue& value) {
    if (!value.isObject()) return false;
    const auto id = value.toObject().value(u"clientMsgId"_s);
    return id.isString() && !id.toString().isEmpty();
}

// The same rule for the request's query map, where the stored type must be QString itself.
bool hasClientMsgId(const QVariantMap& map) {
    const auto it = map.constFind(u"clientMsgId"_s);
    return it != map.cend() && it->metaType().id() == QMetaType::QString &&
           !it->toString().isEmpty();
}

}  // namespace

// Tries a number first, then a date. The result is never negative, and an unusable value falls
// back to defaultWaitMs.
qint64 RateLimitInterceptor::parseRetryAfter(const std::optional<QString>& value,
                                             const QDateTime& now) {
    if (!value) return defaultWaitMs;
    const auto text = value->trimmed();
    if (text.isEmpty()) return defaultWaitMs;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (isNumber) {
        if (std::isnan(seconds) || seconds < 0) return defaultWaitMs;
        // Capping before the cast keeps huge or infinite values within qint64. The cap is still
        // far above maxWaitMs, so onError does not retry after such an answer.
        if (seconds > 86'400) return 86'400'000;
        // Rounds up so the wait is not shorter than asked: "0.0005" gives 1 ms. The tiny
        // subtraction stops floating-point noise just above a whole number from adding a
        // millisecond; "1.5" gives 1500.
        return static_cast<qint64>(std::ceil(seconds * 1000.0 - 1e-9));
    }
    if (const auto date = parseHttpDate(text)) {
        // A date already past gives 0, which means an immediate retry.
        return std::max<qint64>(0, now.toUTC().msecsTo(date->toUTC()));
    }
    return defaultWaitMs;
}

bool RateLimitInterceptor::isRetryable(const ApiRequest& request) {
    // Comes before the method check, so even a GET with a streamed body is not repeated.
    if (request.hasStreamBody()) return false;
    const auto method = request.method.toUpper();
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return true;
    if (method != "POST") return false;
    // The id may be in the JSON body, in the query map or in the address itself; one of them is
    // enough. Methods such as PUT and DELETE have already been turned away.
    if (const auto* json = std::get_if<QJsonValue>(&request.body); json && hasClientMsgId(*json)) {
        return true;
    }
    return hasClientMsgId(request.query) ||
           QUrlQuery(request.uri).hasQueryItem(u"clientMsgId"_s);
}

QCoro::Task<HttpErrorOutcome> RateLimitInterceptor::onError(ApiError error) {
    const auto& request = error.request();
    // A missing flag reads as 0. Resends carry 1 and then 2, and 2 reaches maxRetries, so one
    // request is sent at most three times.
    const int attempt = request.flags.value(u"rateLimitAttempt"_s, 0).toInt();
    if (error.statusCode() != 429 || request.flag(u"skipRateLimitRetry"_s) ||
        attempt >= maxRetries || !isRetryable(request)) {
        co_return HttpErrorOutcome::next(std::move(error));
    }
    // Several values read like an unreadable one: 3 s.
    const auto values = error.response()->headers.values(u"retry-after"_s);
    const auto retryAfter =
        values.size() == 1 ? std::optional<QString>(values.first()) : std::nullopt;
    const qint64 wait = parseRetryAfter(retryAfter, _clock.now());
    // A longer wait is not shortened to the limit: the 429 goes on to the next hook at once.
    if (wait > maxWaitMs) co_return HttpErrorOutcome::next(std::move(error));

    const auto token = request.cancelToken;
    try {
        if (wait > 0) {
            if (token) {
                co_await _clock.sleep(wait, *token);
            } else {
                co_await _clock.sleep(wait);
            }
        }
    } catch (const MirtCancelledError&) {
        // Handled below: the token carries the cancellation.
    }
    // Checked whether the sleep threw or ran out, so a request cancelled during the wait is not
    // sent again. The next hook then sees a cancellation with the token's reason instead of the
    // 429.
    if (token && token->isCancelled()) {
        co_return HttpErrorOutcome::next(
            ApiError(ApiErrorKind::cancelled, request, std::nullopt, token->reason()));
    }
    // The QPointer turns null if the client was destroyed during the wait; the original 429 is
    // then passed on.
    if (!_client) co_return HttpErrorOutcome::next(std::move(error));

    ApiRequest again = request;
    again.flags.insert(u"rateLimitAttempt"_s, attempt + 1);
    std::optional<ApiResponse> response;
    std::optional<ApiError> failure;
    try {
        // The resend goes through fetch, so another 429 comes back to this hook with the raised
        // count, nested inside this call.
        response = co_await _client->fetch(std::move(again));
    } catch (const ApiError& e) {
        failure = e;  // already reported and mapped by its own pass through the hooks
    }
    if (response) co_return HttpErrorOutcome::resolve(std::move(*response));
    // Only an ApiError is caught above, so without a response failure is set. Rejecting skips the
    // remaining hooks, which would otherwise handle the same failure twice.
    co_return HttpErrorOutcome::reject(std::move(*failure));
}

// ---- mapping and reporting ----

ErrorInterceptor::ErrorInterceptor(SessionExpired onSessionExpired, Forbidden onForbidden)
    : _onSessionExpired(std::move(onSessionExpired)), _onForbidden(std::move(onForbidden)) {}

QString ErrorInterceptor::errorMessage(const ApiError& error) {
    switch (error.kind()) {
    case ApiErrorKind::connectionTimeout:
    case ApiErrorKind::sendTimeout:
    case ApiErrorKind::receiveTimeout:
        return u"連線逾時，請檢查網路狀態"_s;
    case ApiErrorKind::badCertificate:
        return u"網路錯誤，請稍後再試"_s;
    case ApiErrorKind::badResponse: {
        // Tested before the server's own message, so this fixed text wins over whatever the body
        // says.
        if (isMirtForbidden(error)) return u"沒有Velkin使用權限"_s;
        const auto& response = error.response();
        if (response && response->data.isObject()) {
            const auto message = response->data.toObject().value(u"message"_s);
            if (message.isString()) return message.toString();
        }
        // Used when the body is not an object or its "message" is not a string. A 502 shows as
        // "伺服器錯誤 (502)", and a missing status shows as 0.
        return u"伺服器錯誤 ("_s + QString::number(error.statusCode().value_or(0)) + u")"_s;
    }
    case ApiErrorKind::cancelled:
        return u"請求已取消"_s;
    case ApiErrorKind::connectionError:
        return u"無法連線到伺服器"_s;
    case ApiErrorKind::other:
        return u"網路錯誤，請稍後再試"_s;
    }
    return u"網路錯誤，請稍後再試"_s;
}

void ErrorInterceptor::report(const ApiError& error) {
    const auto& token = error.request().cancelToken;
    // A cancellation without a fired token on the request is still logged, as a breadcrumb below.
    if (error.kind() == ApiErrorKind::cancelled && token && token->isCancelled()) return;
    // A full address (a file's, maybe signed) is named only as logs may show it.
    const auto& path = error.request().path;
    const QUrl absolute(path);
    // Both a host and an http or https scheme are needed; a relative path such as "/rooms" has
    // neither and is logged as it stands.
    const bool full = !absolute.host().isEmpty() && (absolute.scheme() == u"http"_s ||
                                                     absolute.scheme() == u"https"_s);
    const auto line = QString::fromLatin1(error.request().method) + u' ' +
                      (full ? ErrorReporter::addressForLog(absolute) : path);
    const auto status = error.statusCode();
    bool breadcrumb = false;
    switch (error.kind()) {
    case ApiErrorKind::connectionTimeout:
    case ApiErrorKind::sendTimeout:
    case ApiErrorKind::receiveTimeout:
    case ApiErrorKind::connectionError:
    case ApiErrorKind::cancelled:
        breadcrumb = true;
        break;
    case ApiErrorKind::badResponse:
        // A 404 leaves a breadcrumb and a 503 becomes a non-fatal report. A missing status counts
        // as 0, hence a breadcrumb.
        breadcrumb = status.value_or(0) < 500;
        break;
    default:
        break;
    }
    if (breadcrumb) {
        mirtSpawn(ErrorReporter::log(u"[API] "_s + line + u" 失敗（"_s +
                                     mirtApiErrorKindName(error.kind()) +
                                     (status ? QString::number(*status) : QString()) + u"）"_s));
        return;
    }
    mirtSpawn(ErrorReporter::nonFatal(
        std::make_exception_ptr(error), error.stackTrace(),
        u"API 錯誤 "_s + line + (status ? u" → "_s + QString::number(*status) : QString())));
}

QCoro::Task<HttpErrorOutcome> ErrorInterceptor::onError(ApiError error) {
    if (!error.request().flag(u"skipAuthHandlers"_s)) {
        // An error without a status does not equal 401 and falls through to the forbidden check.
        if (error.statusCode() == 401) {
            const auto authorization = error.request().headers.value(u"Authorization"_s);
            if (_onSessionExpired) {
                mirtGuard([&] { _onSessionExpired(authorization); }, u"session expired hook"_s);
            }
        } else if (isMirtForbidden(error)) {
            if (_onForbidden) mirtGuard([&] { _onForbidden(); }, u"forbidden hook"_s);
        }
    }
    // Reports the error as it came in; the user text is put only on the one handed to the next
    // hook.
    report(error);
    co_return HttpErrorOutcome::next(error.withMessage(errorMessage(error)));
}
