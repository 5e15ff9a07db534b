#include "features/notifications/notification_providers.h"

#include "core/utils/error_reporter.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtLocalNotifications>> mirtNotificationSinkProvider(
    u"mirtNotificationSinkProvider"_s, [](Ref) -> std::shared_ptr<MirtLocalNotifications> {
        return std::make_shared<MirtInertLocalNotifications>();
    });

const Provider<std::shared_ptr<MirtMeetEnterAlerter>> mirtMeetEnterAlerterProvider(
    u"mirtMeetEnterAlerterProvider"_s,
    [](Ref) { return std::make_shared<MirtMeetEnterAlerter>(); }, ProviderLifetime::autoDispose);

QCoro::Task<void> MirtPush::start(ProviderContainer& container) {
    // Local notifications start here with the notifications subsystem; until then only the
    // sink is made.
    std::exception_ptr failure;
    try {
        (void)container.read(mirtNotificationSinkProvider);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ErrorReporter::nonFatal(failure, QString(), u"推播初始化失敗"_s);
}
