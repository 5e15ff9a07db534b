/*
 * Builds the client, then attaches its hooks, whose order of adding is the order they run in. The
 * two session callbacks ask for the session events when a failure arrives and spawn the resulting
 * task, so the request does not wait for it.
 */
#include "core/network/create_api_client.h"

#include "core/network/api_session_events.h"
#include "core/network/interceptors.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

std::shared_ptr<ApiClient> mirtCreateApiClient(
    ApiClientSettings settings, std::shared_ptr<TokenStorage> tokens,
    std::function<std::shared_ptr<ApiSessionEvents>()> sessionEvents, MirtClock& clock,
    std::optional<CancelToken> lifetime) {
    // Copied before settings is moved into the client, since the token hook below still needs the
    // base URL.
    const auto origin = settings.baseUrl;
    auto client = std::make_shared<ApiClient>(std::move(settings), clock);
    if (lifetime) {
        client->addInterceptor(std::make_shared<LifetimeInterceptor>(std::move(*lifetime)));
    }
    client->addInterceptor(std::make_shared<ApiInterceptor>(std::move(tokens), origin));
    // Takes the client by reference: the client's list owns this hook, so a shared_ptr back would
    // keep both alive forever.
    client->addInterceptor(std::make_shared<RateLimitInterceptor>(*client, clock));
    client->addInterceptor(std::make_shared<ErrorInterceptor>(
        [sessionEvents](std::optional<QString> authorization) {
            if (auto events = sessionEvents ? sessionEvents() : nullptr) {
                mirtSpawn(events->handleSessionExpired(std::move(authorization)),
                          u"handleSessionExpired"_s);
            }
        },
        [sessionEvents] {
            if (auto events = sessionEvents ? sessionEvents() : nullptr) {
                mirtSpawn(events->handleMirtForbidden(), u"handleMirtForbidden"_s);
            }
        }));
    return client;
}
