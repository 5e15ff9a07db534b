// The settings page's about section: the version line with the manual update check, the store
// row and the bug report.
#include "features/settings/settings_screen.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/settings/settings_about_port.h"
#include "features/settings/widgets/settings_tile.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

using namespace Qt::StringLiterals;

// Read afresh at each call, so a replaced port counts from the next tap. A container that is gone
// means no support.
bool SettingsScreen::updatesSupported() const {
    auto* container = _container.get();
    return container && container->read(settingsAboutPortProvider).updatesSupported;
}

// Uses read() and not watch(), so it can be called outside a render; renderAbout() watches the
// same providers to keep the line current. Version 1.4.0 with build 57 gives "1.4.0（57）", and a
// known 1.5.0 that counts as newer adds the line "最新版本 1.5.0".
QString SettingsScreen::versionSubtitle() const {
    auto* container = _container.get();
    if (!container) return {};
    const auto info = container->read(appInfoProvider);
    QString base;
    // The value is tested before the error, so a version already known is shown even if an error
    // stands beside it.
    if (info.hasValue()) {
        const MirtAppInfo app = *info.valueOrNull();
        base = app.version + u"（"_s + app.buildNumber + u"）"_s;
    } else if (info.hasError()) {
        base = u"無法取得版本資訊"_s;
    } else {
        base = u"讀取中…"_s;
    }
    if (const auto newer = newerVersion()) return base + u"\n最新版本 "_s + *newer;
    return base;
}

// Gives the latest version only when it beats the installed one. While either version is unknown,
// or the port has no comparison, the answer is none, so the page offers no update on incomplete
// data.
std::optional<QString> SettingsScreen::newerVersion() const {
    auto* container = _container.get();
    if (!container) return std::nullopt;
    const auto info = container->read(appInfoProvider);
    const auto latest = container->read(settingsLatestVersionProvider);
    const auto port = container->read(settingsAboutPortProvider);
    if (!info.hasValue() || !latest || !port.isNewerRelease) return std::nullopt;
    const MirtAppInfo app = *info.valueOrNull();
    // The port may turn version and build number into another form for comparing; without that
    // function the bare version is used.
    const QString local = port.localVersionString ? port.localVersionString(app.version, app.buildNumber) : app.version;
    if (port.isNewerRelease(*latest, local)) return latest;
    return std::nullopt;
}

void SettingsScreen::renderAbout() {
    // Watched so that the version line and the store row follow them.
    _scope->watch(appInfoProvider);
    _scope->watch(settingsLatestVersionProvider);
    const auto address = _scope->watch(settingsStoreUrlProvider);
    const auto port = _scope->watch(settingsAboutPortProvider);
    _version->setSubtitle(versionSubtitle());
    _versionIcon->setVisible(port.updatesSupported);
    _version->setCursor(port.updatesSupported ? Qt::PointingHandCursor : Qt::ArrowCursor);

    // An address is needed in both cases. With update support the row also needs a newer version;
    // without it the row stays as a plain link to the store.
    const bool showStore = address && (!port.updatesSupported || newerVersion());
    _store->setVisible(showStore);
    _storeAddress = showStore ? *address : QString();
    if (!showStore) return;
    // A port that supports updates but has no updateAction falls back to the store texts, as
    // calling an empty std::function would throw.
    if (port.updatesSupported && port.updateAction) {
        const auto action = port.updateAction(*address);
        _store->setIcon(action.icon);
        _store->setTitle(action.title);
        _store->setSubtitle(action.subtitle);
        _storeIcon->setVisible(action.opensOutside);
    } else {
        _store->setIcon(u"storefront"_s);
        _store->setTitle(u"前往商店"_s);
        _store->setSubtitle(u"到應用程式商店查看最新版本"_s);
        _storeIcon->setVisible(true);
    }
}

// Waits for the app information if it is still loading, then runs the port's check with the local
// version. A failure in either step ends in the same report and message.
QCoro::Task<void> SettingsScreen::checkManually(QPointer<SettingsScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto port = container->read(settingsAboutPortProvider);
    if (!port.checkManually) co_return;
    // From here on a living page reaches the reset at the end; the early return below is taken
    // only when the page, and the flag with it, is gone.
    self->_checking = true;
    std::exception_ptr failure;
    try {
        auto reading = container->future(appInfoProvider);
        const MirtAppInfo app = co_await std::move(reading);
        if (!self) co_return;
        const QString local =
            port.localVersionString ? port.localVersionString(app.version, app.buildNumber) : app.version;
        auto checking = port.checkManually(self, local);
        co_await std::move(checking);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = ErrorReporter::caught(failure, QString(), u"手動檢查更新失敗"_s);
        co_await std::move(reporting);
        if (self) showMirtMessage(self, u"無法檢查更新，請稍後再試"_s);
    }
    if (self) self->_checking = false;
}

QCoro::Task<void> SettingsScreen::openStoreRow(QPointer<SettingsScreen> self, QString address) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // A copy held in the coroutine's frame, so the function and what it captured live until the
    // opening ends, even if the provider gets a new port.
    const auto port = container->read(settingsAboutPortProvider);
    if (!port.openUpdate) co_return;
    auto opening = port.openUpdate(self, address);
    co_await std::move(opening);
}

void SettingsScreen::openBugReport() {
    auto* container = _container.get();
    if (!container) return;
    // A key of nothing but spaces counts as missing, and the user is told instead of being given a
    // form that has no key.
    if (_bugReportApiKey.trimmed().isEmpty()) {
        showMirtMessage(this, u"尚未設定問題回報金鑰，請聯絡開發人員"_s);
        return;
    }
    const auto port = container->read(settingsAboutPortProvider);
    QWidget* page = port.bugReportPage ? port.bugReportPage(*container, _bugReportApiKey) : nullptr;
    // Null either because the port has no such function or because it offers no page; the tap is
    // then silently dropped.
    if (!page) return;
    mirtSpawn(MirtFullPage::show(this, page, MirtFullPageSpec{u"bugReportPage"_s}), u"bug report"_s);
}
