#pragma once

#include "core/network/api_error.h"

#include <QCoro/QCoroTask>

#include <optional>

// What an error hook decides: hand the (possibly replaced) error to the next hook, complete
// the request with an answer, or fail it with an error at once, skipping the remaining hooks.
struct HttpErrorOutcome {
    enum class Action { next, resolve, reject };
    Action action = Action::next;
    std::optional<ApiError> error;
    std::optional<ApiResponse> response;

    static HttpErrorOutcome next(ApiError error) {
        return {Action::next, std::move(error), std::nullopt};
    }
    static HttpErrorOutcome resolve(ApiResponse response) {
        return {Action::resolve, std::nullopt, std::move(response)};
    }
    static HttpErrorOutcome reject(ApiError error) {
        return {Action::reject, std::move(error), std::nullopt};
    }
};

// A hook of the shared client. Request hooks run in list order before a request is sent;
// error hooks in list order when it failed.
class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;
    // May change the request; throwing fails it.
    virtual QCoro::Task<ApiRequest> onRequest(ApiRequest request);
    virtual QCoro::Task<HttpErrorOutcome> onError(ApiError error);
};
