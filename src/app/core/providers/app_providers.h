#pragma once

#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"
#include "platform/cloud/cloud_services.h"
#include "platform/preferences/preferences_store.h"

#include <QCoro/QCoroTask>

#include <memory>

// The preferences store opened at start-up. It has no value of its own: start-up overrides it
// at the root of the container.
extern const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider;

// The cloud options start-up initialised the cloud services with (the build's by default).
extern const Provider<CloudOptions> cloudOptionsProvider;

// The user's dark-mode setting, "dark_mode" in the preferences (true when absent).
class IsDarkMode final : public StateNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("dark_mode");

    explicit IsDarkMode(std::shared_ptr<PreferencesStore> store);
    // Takes effect at once; a failed write is reported and the value stays for this run.
    QCoro::Task<void> set(bool value);

private:
    std::shared_ptr<PreferencesStore> _store;
};

extern const NotifierProvider<IsDarkMode> isDarkModeProvider;

// Whether push messages, and call pushes among them, are wanted ("push_enabled",
// "push_calls_enabled"; true when absent). Read once per build: invalidating them after the
// store was cleared reads the defaults again.
extern const Provider<bool> pushEnabledProvider;
extern const Provider<bool> pushCallsEnabledProvider;

// The app's name, version and build number as the platform reports them.
struct MirtAppInfo {
    QString appName;
    QString version;
    QString buildNumber;
    bool operator==(const MirtAppInfo&) const = default;
};
extern const FutureProvider<MirtAppInfo> appInfoProvider;

struct AppPlatform {
    // Installed from the Mac App Store: a "_MASReceipt/receipt" two folders above the
    // executable. Computed once.
    static bool isMacAppStore();
};
