#pragma once

#include "features/notifications/mirt_local_notifications.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <memory>

class ProviderContainer;

// The notification sink given to the call and buzz platforms.
extern const Provider<std::shared_ptr<MirtLocalNotifications>> mirtNotificationSinkProvider;

// Raises a notice when someone enters a meet room. The root view listens to it for the whole
// run so that it exists; the notifications subsystem gives it its work.
class MirtMeetEnterAlerter {
public:
    virtual ~MirtMeetEnterAlerter() = default;
};
extern const Provider<std::shared_ptr<MirtMeetEnterAlerter>> mirtMeetEnterAlerterProvider;

// Local notifications and their tap routing. Never fails: a failure is reported as non-fatal
// "推播初始化失敗".
struct MirtPush {
    static QCoro::Task<void> start(ProviderContainer& container);
};
