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
        throw MirtUnsupportedError(
            u"preferencesStoreProvider must be overridden at the root of the container"_s);
    });

IsDarkMode::IsDarkMode(std::shared_ptr<PreferencesStore> store)
    : StateNotifier<bool>(store->getBool(key).value_or(true)), _store(std::move(store)) {}

QCoro::Task<void> IsDarkMode::set(bool value) {
    setState(value);
    auto store = _store;
    auto write = mirtCapture(store->setBool(key, value));
    const auto written = co_await std::move(write);
    if (written.error) {
        co_await ErrorReporter::nonFatal(written.error, QString(), u"深色模式偏好寫入失敗"_s);
    }
}

const NotifierProvider<IsDarkMode> isDarkModeProvider(u"isDarkModeProvider"_s, [](Ref ref) {
    return std::make_shared<IsDarkMode>(ref.watch(preferencesStoreProvider));
});

namespace {
bool readPushSetting(Ref& ref, const QString& key) {
    return ref.read(preferencesStoreProvider)->getBool(key).value_or(true);
}
}  // namespace

const Provider<CloudOptions> cloudOptionsProvider(u"cloudOptionsProvider"_s,
                                                  [](Ref) { return AppConfig::cloudOptions(); });

const Provider<bool> pushEnabledProvider(u"pushEnabledProvider"_s, [](Ref ref) {
    return readPushSetting(ref, u"push_enabled"_s);
});

const Provider<bool> pushCallsEnabledProvider(u"pushCallsEnabledProvider"_s, [](Ref ref) {
    return readPushSetting(ref, u"push_calls_enabled"_s);
});

const FutureProvider<MirtAppInfo> appInfoProvider(
    u"appInfoProvider"_s, [](Ref) -> QCoro::Task<MirtAppInfo> {
        MirtAppInfo info;
        info.appName = QCoreApplication::applicationName();
        info.version = QCoreApplication::applicationVersion();
        if (info.version.isEmpty()) info.version = QStringLiteral(VELKIN_APP_VERSION);
        info.buildNumber = QStringLiteral(VELKIN_APP_BUILD);
        co_return info;
    },
    ProviderLifetime::autoDispose);

bool AppPlatform::isMacAppStore() {
    static const bool value = [] {
        QDir dir(QCoreApplication::applicationDirPath());
        if (!dir.cdUp()) return false;
        return QFileInfo::exists(dir.filePath(u"_MASReceipt/receipt"_s));
    }();
    return value;
}
