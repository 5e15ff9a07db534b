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

const Provider<std::shared_ptr<ApiClient>> apiClientProvider(u"apiClientProvider"_s, [](Ref ref) {
    ApiClientSettings settings;
    settings.baseUrl = AppConfig::apiBaseUrl();
    auto* container = &ref.container();
    return mirtCreateApiClient(
        std::move(settings), ref.read(tokenStorageProvider),
        [container] { return container->read(apiSessionEventsProvider); }, MirtClock::system());
});
