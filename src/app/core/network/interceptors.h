#pragma once

#include "core/network/http_interceptor.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class MirtClock;
class TokenStorage;

// Ties every request to the lifetime of the client's owner (the app's container): once lifetime is
// cancelled, requests in flight are aborted and new ones fail at once, as cancelled; a request's
// own cancel token keeps working beside it.
class LifetimeInterceptor final : public HttpInterceptor {
public:
    explicit LifetimeInterceptor(CancelToken lifetime);
    QCoro::Task<ApiRequest> onRequest(ApiRequest request) override;

private:
    CancelToken _lifetime;
};

// Adds "Authorization: Bearer <token>" to requests for the back end's own origin that carry no
// such header. A request for any other origin never gets the token.
class ApiInterceptor final : public HttpInterceptor {
public:
    ApiInterceptor(std::shared_ptr<TokenStorage> tokens, QUrl ownOrigin);
    QCoro::Task<ApiRequest> onRequest(ApiRequest request) override;

private:
    std::shared_ptr<TokenStorage> _tokens;
    QUrl _origin;
};

// Waits out a 429 and sends the request again through the client (at most twice), for
// requests that are safe to repeat.
class RateLimitInterceptor final : public HttpInterceptor {
public:
    static constexpr int maxRetries = 2;
    static constexpr qint64 defaultWaitMs = 3'000;
    static constexpr qint64 maxWaitMs = 30'000;

    // Waits and "now" come from clock.
    RateLimitInterceptor(ApiClient& client, MirtClock& clock);
    QCoro::Task<HttpErrorOutcome> onError(ApiError error) override;

    // The wait a "retry-after" value asks for, in ms: seconds (integer or decimal, capped at a
    // day) or an HTTP date; 3 s when absent or unreadable.
    static qint64 parseRetryAfter(const std::optional<QString>& value, const QDateTime& now);
    // GET, HEAD and OPTIONS; a POST only with a client message id; never a streamed body.
    static bool isRetryable(const ApiRequest& request);

private:
    QPointer<ApiClient> _client;
    MirtClock& _clock;
};

// Ends the session on a 401 and starts the account re-check on a 403 "mirt-forbidden" (unless
// the request set "skipAuthHandlers"), reports every failure once (but a request its owner
// cancelled, which is no failure), and gives it its user text.
class ErrorInterceptor final : public HttpInterceptor {
public:
    // Called without waiting; authorization is the failed request's "Authorization" value.
    using SessionExpired = std::function<void(std::optional<QString> authorization)>;
    using Forbidden = std::function<void()>;

    ErrorInterceptor(SessionExpired onSessionExpired, Forbidden onForbidden);
    QCoro::Task<HttpErrorOutcome> onError(ApiError error) override;

    static QString errorMessage(const ApiError& error);
    // A breadcrumb for time-outs, connection failures, cancellations and answers below 500;
    // a non-fatal report for the rest; nothing for a request whose own cancel token fired.
    static void report(const ApiError& error);

private:
    SessionExpired _onSessionExpired;
    Forbidden _onForbidden;
};
