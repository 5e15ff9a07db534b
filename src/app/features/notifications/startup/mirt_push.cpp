#include "features/notifications/startup/mirt_push.h"

#include "core/utils/error_reporter.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/toaster/mirt_desktop_toaster.h"
#include "foundation/async/spawn.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

namespace {

// Listens to the toaster for the container's life, so that it follows the signed-in repository
// from the first frame.
const Provider<bool> mirtDesktopToasterKeeperProvider(u"mirtDesktopToasterKeeperProvider"_s, [](Ref ref) {
    ref.listen(mirtDesktopToasterProvider,
               [](const std::optional<std::shared_ptr<MirtDesktopToaster>>&,
                  const std::shared_ptr<MirtDesktopToaster>&) {});
    return true;
});

// After the first frame: one turn of the event loop, then the server is asked.
QCoro::Task<void> pushInitLater(ProviderContainerHandle handle) {
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    auto* container = handle.get();
    if (!container || container->isDisposed()) co_return;
    const auto sink = container->read(mirtNotificationSinkProvider);
    // A tap is routed by the notification actions once they exist; until then it opens nothing.
    auto initialising = sink->init([](MirtNotificationResponse) {});
    co_await std::move(initialising);
}

}  // namespace

QCoro::Task<void> MirtPush::start(ProviderContainer& container) {
    std::exception_ptr failure;
    try {
        (void)container.read(mirtNotificationSinkProvider);
        (void)container.read(mirtDesktopToasterKeeperProvider);
        mirtSpawn(pushInitLater(container.handle()), u"push init"_s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ErrorReporter::nonFatal(failure, QString(), u"推播初始化失敗"_s);
}
