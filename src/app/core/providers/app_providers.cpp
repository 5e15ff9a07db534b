#include "core/providers/app_providers.h"

#include "core/utils/error_reporter.h"
#include "foundation/errors/mirt_error.h"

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
    std::exception_ptr failure;
    try {
        co_await store->setBool(key, value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ErrorReporter::nonFatal(failure, QString(), u"深色模式偏好寫入失敗"_s);
}

const NotifierProvider<IsDarkMode> isDarkModeProvider(u"isDarkModeProvider"_s, [](Ref ref) {
    return std::make_shared<IsDarkMode>(ref.watch(preferencesStoreProvider));
});
