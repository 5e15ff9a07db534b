#pragma once

#include "features/notifications/models/mirt_push_payload.h"

#include <QCoro/QCoroTask>

// The notification sink: local notifications with actions. The call and buzz platforms are
// built with it.
class MirtLocalNotifications {
public:
    virtual ~MirtLocalNotifications() = default;
    // Shows the incoming-call notification of a payload with a call id (under the call id's low
    // 31 bits); its failures reach the caller.
    virtual QCoro::Task<void> showIncomingCall(MirtPushPayload payload) = 0;
    // Removes it; a failure is printed, not passed on.
    virtual QCoro::Task<void> cancelCall(qint64 callId) = 0;
    // Shows a buzz payload's notification; silent and remaining do not change it on the desktop.
    virtual QCoro::Task<void> showBuzz(MirtPushPayload payload, bool silent, int remaining,
                                       bool fullScreen = true) = 0;
    // Withdraws it; failures are only printed.
    virtual QCoro::Task<void> cancelBuzz(qint64 buzzId) = 0;
};

// Raises nothing.
class MirtInertLocalNotifications final : public MirtLocalNotifications {
public:
    QCoro::Task<void> showIncomingCall(MirtPushPayload) override { co_return; }
    QCoro::Task<void> cancelCall(qint64) override { co_return; }
    QCoro::Task<void> showBuzz(MirtPushPayload, bool, int, bool) override { co_return; }
    QCoro::Task<void> cancelBuzz(qint64) override { co_return; }
};
