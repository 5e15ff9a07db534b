#pragma once

#include "features/notifications/mirt_notification_sink.h"
#include "foundation/state/providers.h"

#include <memory>

// The one notification sink for the life of the container, not ready until initialised; the
// call and buzz platforms are built with it.
extern const Provider<std::shared_ptr<MirtNotificationSink>> mirtNotificationSinkProvider;

// Raises a notice when someone enters a meet room. The root view listens to it for the whole
// run so that it exists; the notifications subsystem gives it its work.
class MirtMeetEnterAlerter {
public:
    virtual ~MirtMeetEnterAlerter() = default;
};
extern const Provider<std::shared_ptr<MirtMeetEnterAlerter>> mirtMeetEnterAlerterProvider;
