/*
 * Builds the update service from the app's configuration and platform adapters, and exposes the
 * release information it has stored. When the service writes new information it raises its
 * revision, which invalidates storeCacheRevisionProvider; the two providers that watch that number
 * then read the preferences store again. That revision is the link between the service's writes
 * and those readers.
 */
#include "features/update/version_providers.h"

#include "core/config/app_config.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/update/installer_download.h"
#include "foundation/clock/mirt_clock.h"
#include "platform/paths/app_paths.h"

using namespace Qt::StringLiterals;

const Provider<MirtClock*> versionClockProvider(u"versionClockProvider"_s,
                                                [](Ref) { return &MirtClock::system(); });

const Provider<QUrl> releaseSiteUrlProvider(u"releaseSiteUrlProvider"_s,
                                            [](Ref) { return AppConfig::releaseSiteUrl(); });

const Provider<std::shared_ptr<VersionService>> versionServiceProvider(
    u"versionServiceProvider"_s, [](Ref ref) {
        VersionServiceSettings settings;
        settings.clock = ref.watch(versionClockProvider);
        settings.site = ref.watch(releaseSiteUrlProvider);
        settings.opener = ref.watch(mirtPlatformAdaptersProvider)->urlOpener;
        settings.storeInstall = AppPlatform::isMacAppStore();
        settings.platform = ref.watch(desktopPlatformProvider);
        settings.download = downloadInstaller;
        settings.updateFolder = installerUpdateFolder(StandardAppPaths().privateTempDir());
        auto service = std::make_shared<VersionService>(std::move(settings));
        // Explicit disposal aborts a running query even while a coroutine still holds the shared
        // pointer; waiting for the destructor would let the query run on.
        ref.onDispose([service] { service->dispose(); });
        return service;
    });

const Provider<int> storeCacheRevisionProvider(u"storeCacheRevisionProvider"_s, [](Ref ref) {
    const auto service = ref.watch(versionServiceProvider);
    // The stream hands the current value at once; only later values are changes.
    auto first = std::make_shared<bool>(true);
    auto subscription = std::make_shared<Subscription>(
        service->storeCacheRevisionChanges().listen([ref, first](const int&) {
            // Without this skip the first delivery would invalidate the provider while it is still
            // being built, and each rebuild would do the same again.
            if (std::exchange(*first, false)) return;
            if (ref.mounted()) ref.invalidateSelf();
        }));
    ref.onDispose([subscription] { subscription->cancel(); });
    return service->storeCacheRevision();
});

const Provider<std::optional<QString>> latestStoreVersionProvider(
    u"latestStoreVersionProvider"_s, [](Ref ref) {
        const auto store = ref.watch(preferencesStoreProvider);
        // The number itself is not used. Watching it makes this provider run again after a write,
        // which leaves the store pointer unchanged.
        ref.watch(storeCacheRevisionProvider);
        return VersionService::displayableLatestVersion(*store);
    });

const Provider<std::optional<QString>> effectiveStoreUrlProvider(
    u"effectiveStoreUrlProvider"_s, [](Ref ref) {
        const auto store = ref.watch(preferencesStoreProvider);
        ref.watch(storeCacheRevisionProvider);
        return ref.watch(versionServiceProvider)->effectiveStoreUrl(*store);
    });
