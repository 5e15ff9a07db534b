/*
 * Wires the shared client into the provider container. Reading the client's provider builds it
 * from the configured base URL, the token store and a callback that looks up the session events
 * anew on each call, so an override of that provider is what the hooks reach.
 */
#include "core/network/api_providers.h"

#include "core/config/app_config.h"
#include "core/network/create_api_client.h"
#include "core/storage/token_storage_provider.h"
#include "foundation/clock/mirt_clock.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<ApiSessionEvents>> apiSessionEventsProvider(
    u"apiSessionEventsProvider"_s, [](Ref) -> std::shared_ptr<ApiSessionEvents> {
        return std::make_shared<InertApiSessionEvents>();
    });

std::function<std::shared_ptr<ApiSessionEvents>()> mirtSessionEventsOf(
    ProviderContainerHandle container) {
    return [container]() -> std::shared_ptr<ApiSessionEvents> {
        // The lambda keeps a handle, not the container itself, so get() must be checked on each
        // call before reading.
        auto* c = container.get();
        return c ? c->read(apiSessionEventsProvider) : nullptr;
    };
}

const Provider<std::shared_ptr<ApiClient>> apiClientProvider(u"apiClientProvider"_s, [](Ref ref) {
    ApiClientSettings settings;
    settings.baseUrl = AppConfig::apiBaseUrl();
    // Requests still in flight when the container closes are aborted.
    return mirtCreateApiClient(std::move(settings), ref.read(tokenStorageProvider),
                               mirtSessionEventsOf(ref.container().handle()), MirtClock::system(),
                               ref.disposeToken());
});
