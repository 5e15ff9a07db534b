/*
 * Gathers what the settings page needs of the update check and the bug-report form into one struct
 * of plain functions, so that the page calls the struct and not those features. The functions
 * capture the version service by shared pointer, so a copy of the struct keeps the service alive.
 * Two more providers pass on the latest version and the store address unchanged.
 */
#include "features/settings/settings_about_port.h"

#include "core/providers/app_providers.h"
#include "features/bug_report/bug_report_screen.h"
#include "features/update/version_providers.h"
#include "features/update/version_rules.h"

using namespace Qt::StringLiterals;

namespace {

// The service is taken by value: a coroutine's parameters live in its frame, so the service
// outlasts the suspended opening. The context is a raw pointer and gets no such protection.
QCoro::Task<void> settingsOpenStore(std::shared_ptr<VersionService> service, QWidget* context, QString address) {
    auto opening = service->openStore(context, std::optional<QString>(address));
    co_await std::move(opening);
}

}  // namespace

// Filled from the update check and the bug-report form; tests replace it whole.
const Provider<SettingsAboutPort> settingsAboutPortProvider(u"settingsAboutPortProvider"_s, [](Ref ref) {
    // Watched and not just read, so that a change of service or store builds a new port.
    const auto service = ref.watch(versionServiceProvider);
    const auto store = ref.watch(preferencesStoreProvider);
    SettingsAboutPort port;
    port.updatesSupported = service->supported();
    port.localVersionString = [service](const QString& version, const QString& buildNumber) {
        return service->localVersionString(version, buildNumber);
    };
    port.isNewerRelease = [](const QString& latest, const QString& local) { return isNewerRelease(latest, local); };
    port.checkManually = [service, store](QWidget* context, QString localVersion) {
        return service->checkManually(context, std::move(localVersion), store);
    };
    port.updateAction = [service](const QString& address) {
        const auto action = service->windowsUpdateAction(address);
        return SettingsUpdateAction{action.icon, action.label, action.subtitle, action.opensOutside};
    };
    // Not a coroutine itself: it returns the task of the function it picks, so no suspended frame
    // of its own refers to the captured service.
    port.openUpdate = [service](QWidget* context, QString address) -> QCoro::Task<void> {
        if (service->supported()) return service->installWindowsUpdate(context, std::optional<QString>(address));
        return settingsOpenStore(service, context, std::move(address));
    };
    port.bugReportPage = [](ProviderContainer& container, QString apiKey) -> QWidget* {
        return new BugReportScreen(container, std::move(apiKey));
    };
    return port;
});
const Provider<std::optional<QString>> settingsLatestVersionProvider(
    u"settingsLatestVersionProvider"_s, [](Ref ref) { return ref.watch(latestStoreVersionProvider); });
const Provider<std::optional<QString>> settingsStoreUrlProvider(
    u"settingsStoreUrlProvider"_s, [](Ref ref) { return ref.watch(effectiveStoreUrlProvider); });
