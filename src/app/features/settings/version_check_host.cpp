/*
 * Asks the version service about updates on timers, holding a turn back while the app is in the
 * background. Both timers end in trigger(), which either starts a check or sets _pending; the
 * lifecycle subscription turns a set _pending into one check on resume. The check is a free
 * coroutine that holds the host weakly, so the host may be destroyed while it waits.
 */
#include "features/settings/version_check_host.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/update/version_providers.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

namespace {

// An absent state counts as foreground, so checks are not held back where none is known.
bool inForeground(const std::optional<MirtAppLifecycleState>& state) {
    return !state || *state == MirtAppLifecycleState::resumed;
}

QCoro::Task<void> runVersionCheck(QPointer<VersionCheckHost> host, ProviderContainerHandle handle) {
    auto* container = handle.get();
    if (!container || !host) co_return;
    const auto service = container->read(versionServiceProvider);
    const auto store = container->read(preferencesStoreProvider);
    auto reading = mirtCapture(container->future(appInfoProvider));
    const auto info = co_await std::move(reading);
    if (info.error) {
        mirtPrint(u"版本檢查觸發失敗："_s + ErrorReporter::describe(info.error));
        co_return;
    }
    // Tested again because either may have gone during the wait for the app info; for the same
    // reason the raw container pointer is not used past that wait.
    if (!host || !handle.get()) co_return;
    auto checking = mirtCapture(service->checkForUpdates(
        host, service->localVersionString(info.value->version, info.value->buildNumber), store));
    const auto checked = co_await std::move(checking);
    if (checked.error) mirtPrint(u"版本檢查觸發失敗："_s + ErrorReporter::describe(checked.error));
}

}  // namespace

VersionCheckHost::VersionCheckHost(ProviderContainer& container, int firstDelayMs, int periodMs,
                                   QWidget* parent)
    : MirtWrapperWidget(parent), _container(container.handle()), _firstDelayMs(firstDelayMs),
      _periodMs(periodMs) {
    setObjectName(u"versionCheckHost"_s);
    // Without support no timer or subscription is made, so no check ever runs and _pending stays
    // false.
    if (!container.read(versionServiceProvider)->supported()) return;
    auto* clock = container.read(versionClockProvider);
    if (auto lifecycle = container.read(mirtPlatformAdaptersProvider)->lifecycle) {
        QPointer<VersionCheckHost> self(this);
        _lifecycle = lifecycle->changes().listen([self](const std::optional<MirtAppLifecycleState>& state) {
            // _pending is a flag, not a count: three turns missed in the background give one check
            // on resume, and a resume with none missed gives no check.
            if (!self || !self->_pending || state != MirtAppLifecycleState::resumed) return;
            self->_pending = false;
            self->check();
        });
    }
    _first = clock->timer(firstDelayMs, [this] { trigger(); });
    // Started together with the first timer, not after the first check.
    _periodic = clock->periodic(periodMs, [this] { trigger(); });
}

VersionCheckHost::~VersionCheckHost() = default;

void VersionCheckHost::trigger() {
    auto* container = _container.get();
    if (!container) return;
    const auto lifecycle = container->read(mirtPlatformAdaptersProvider)->lifecycle;
    if (!lifecycle || inForeground(lifecycle->state())) {
        _pending = false;
        check();
    } else {
        _pending = true;
    }
}

void VersionCheckHost::check() {
    mirtSpawn(runVersionCheck(QPointer<VersionCheckHost>(this), _container), u"version check"_s);
}
