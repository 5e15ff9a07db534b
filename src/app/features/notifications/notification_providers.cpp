/*
 * Builds the notification sink behind its provider and hands it a factory, not a finished
 * freedesktop service, so no service is constructed in this lambda itself.
 */
#include "features/notifications/notification_providers.h"

#include "features/notifications/mirt_local_notifications.h"
#include "platform/notifications/freedesktop_notification_service.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtNotificationSink>> mirtNotificationSinkProvider(
    u"mirtNotificationSinkProvider"_s, [](Ref) -> std::shared_ptr<MirtNotificationSink> {
        return std::make_shared<MirtLocalNotifications>(
            [] { return std::make_unique<FreedesktopNotificationService>(); });
    });

