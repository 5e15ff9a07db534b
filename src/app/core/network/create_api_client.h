#pragma once

#include "core/network/api_client.h"

#include <functional>
#include <memory>
#include <optional>

class ApiSessionEvents;
class MirtClock;
class TokenStorage;

// The shared client with its hooks in order: the lifetime (when given: cancelling it aborts every
// request of the client), the bearer token from tokens, the 429 retry, and the error mapping
// whose 401/403 hooks call what sessionEvents answers at that moment (none: nothing is called).
std::shared_ptr<ApiClient> mirtCreateApiClient(
    ApiClientSettings settings, std::shared_ptr<TokenStorage> tokens,
    std::function<std::shared_ptr<ApiSessionEvents>()> sessionEvents, MirtClock& clock,
    std::optional<CancelToken> lifetime = {});
