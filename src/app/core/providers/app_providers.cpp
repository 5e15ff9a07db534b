/*
 * Supplies app-wide settings and facts about the build through providers. The three boolean
 * settings read their first value from the preferences store, and a setter changes both the
 * notifier's state and the store. The store provider has to be overridden before any of them is
 * read.
 */
#include "core/providers/app_providers.h"

#include "core/config/app_config.h"
#include "core/utils/error_reporter.h"
#include "foundation/async/async_utils.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider(
    u"preferencesStoreProvider"_s, [](Ref) -> std::shared_ptr<PreferencesStore> {
        // Reading the provider without the override fails here instead of running on settings that
        // would not be saved.
        throw MirtUnsupportedError(
            u"preferencesStoreProvider must be overridden at the root of the container"_s);
    });

IsDarkMode::IsDarkMode(std::shared_ptr<PreferencesStore> store)
    : StateNotifier<bool>(store->getBool(key).value_or(true)), _store(std::move(store)) {}

QCoro::Task<void> IsDarkMode::set(bool value) {
    setState(value);
    // The coroutine holds its own reference, so the store outlives the write even if the notifier
    // goes.
    auto store = _store;
    // The outcome is captured as a value, so a failed write is reported below.
    auto write = mirtCapture(store->setBool(key, value));
    const auto written = co_await std::move(write);
    if (written.error) {
        co_await ErrorReporter::nonFatal(written.error, QString(), u"深色模式偏好寫入失敗"_s);
    }
}

const NotifierProvider<IsDarkMode> isDarkModeProvider(u"isDarkModeProvider"_s, [](Ref ref) {
    return std::make_shared<IsDarkMode>(ref.watch(preferencesStoreProvider));
});

const Provider<CloudOptions> cloudOptionsProvider(u"cloudOptionsProvider"_s,
                                                  [](Ref) { return AppConfig::cloudOptions(); });

// An explicit call setting wins even when it is false; the general one is consulted only when none
// is stored.
bool mirtCallsEnabledOf(const PreferencesStore& preferences) {
    if (const auto calls = preferences.getBool(PushCallsEnabled::key)) return *calls;
    return preferences.getBool(PushEnabled::key).value_or(true);
}

PushEnabled::PushEnabled(std::shared_ptr<PreferencesStore> store)
    : StateNotifier<bool>(store->getBool(key).value_or(true)), _store(std::move(store)) {}

// Hands over a weak reference and the store, so the coroutine does not depend on this notifier
// staying alive. The notifier must be owned by a shared_ptr, or nothing past the call setting is
// written.
QCoro::Task<void> PushEnabled::set(bool value) { return apply(weak_from_this(), _store, value); }

QCoro::Task<void> PushEnabled::apply(std::weak_ptr<PushEnabled> self,
                                     std::shared_ptr<PreferencesStore> store, bool value) {
    // Must come before "push_enabled" changes. With neither key stored, set(false) first stores
    // calls as true; without that, calls would fall back to the new false.
    if (!store->value(PushCallsEnabled::key)) {
        auto keepCalls = store->setBool(PushCallsEnabled::key, mirtCallsEnabledOf(*store));
        co_await std::move(keepCalls);
    }
    // A notifier that went meanwhile (the preferences were cleared) writes nothing more.
    const auto notifier = self.lock();
    if (!notifier || !notifier->mounted()) co_return;
    // The state changes before the second write, so it keeps the new value if that write fails. A
    // failure of the first write leaves it untouched.
    notifier->setState(value);
    auto write = store->setBool(key, value);
    co_await std::move(write);
}

// Read once. PushEnabled::set does not make it stale, as it stores this same value first.
PushCallsEnabled::PushCallsEnabled(const PreferencesStore& store)
    : StateNotifier<bool>(mirtCallsEnabledOf(store)) {}

const NotifierProvider<PushEnabled> pushEnabledProvider(u"pushEnabledProvider"_s, [](Ref ref) {
    return std::make_shared<PushEnabled>(ref.watch(preferencesStoreProvider));
});

const NotifierProvider<PushCallsEnabled> pushCallsEnabledProvider(
    u"pushCallsEnabledProvider"_s,
    [](Ref ref) { return std::make_shared<PushCallsEnabled>(*ref.watch(preferencesStoreProvider)); });

const Provider<bool> isDesktopProvider(u"isDesktopProvider"_s, [](Ref) { return true; });
const Provider<bool> isMacDesktopProvider(u"isMacDesktopProvider"_s, [](Ref) { return false; });
const Provider<MirtDesktopPlatform> desktopPlatformProvider(
    u"desktopPlatformProvider"_s, [](Ref) { return MirtDesktopPlatform::linux; });

const FutureProvider<MirtAppInfo> appInfoProvider(
    u"appInfoProvider"_s, [](Ref) -> QCoro::Task<MirtAppInfo> {
        MirtAppInfo info;
        info.appName = u"Velkin"_s;
        info.version = QStringLiteral(VELKIN_APP_VERSION);
        info.buildNumber = QStringLiteral(VELKIN_APP_BUILD);
        co_return info;
    });

bool AppPlatform::isMacAppStore() {
    // The first answer is kept, so the application object must exist before the first call. From
    // "X.app/Contents/MacOS" it looks for "X.app/Contents/_MASReceipt/receipt".
    static const bool value = [] {
        QDir dir(QCoreApplication::applicationDirPath());
        if (!dir.cdUp()) return false;
        return QFileInfo::exists(dir.filePath(u"_MASReceipt/receipt"_s));
    }();
    return value;
}
