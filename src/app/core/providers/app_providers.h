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

// "push_calls_enabled" when stored, else "push_enabled" when stored, else true.
bool mirtCallsEnabledOf(const PreferencesStore& preferences);

// Whether desktop notifications are raised at all ("push_enabled", true when absent).
class PushEnabled final : public StateNotifier<bool>,
                          public std::enable_shared_from_this<PushEnabled> {
public:
    static inline const QString key = QStringLiteral("push_enabled");

    explicit PushEnabled(std::shared_ptr<PreferencesStore> store);
    // Keeps the call setting as it was (stored first when it never was), then takes the value
    // and stores it. A failed write fails the task.
    QCoro::Task<void> set(bool value);

private:
    static QCoro::Task<void> apply(std::weak_ptr<PushEnabled> self,
                                   std::shared_ptr<PreferencesStore> store, bool value);
    std::shared_ptr<PreferencesStore> _store;
};

// Whether calls notify ("push_calls_enabled", see mirtCallsEnabledOf). Read only; nothing on
// this build decides anything by it.
class PushCallsEnabled final : public StateNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("push_calls_enabled");
    explicit PushCallsEnabled(const PreferencesStore& store);
};

// Both follow the preferences store; account deletion invalidates them after clearing it.
extern const NotifierProvider<PushEnabled> pushEnabledProvider;
extern const NotifierProvider<PushCallsEnabled> pushCallsEnabledProvider;

// This is the desktop app: always true here.
extern const Provider<bool> isDesktopProvider;
// This is the macOS desktop app: false in this build, so the branches written for macOS are not
// taken; where a text names macOS or Windows, desktopPlatformProvider gives the one to use.
extern const Provider<bool> isMacDesktopProvider;
enum class MirtDesktopPlatform { macos, windows, linux };
extern const Provider<MirtDesktopPlatform> desktopPlatformProvider;

// The app's name ("Velkin"), the project's version and the build number the build was given.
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
