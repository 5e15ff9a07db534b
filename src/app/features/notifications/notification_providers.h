#pragma once

#include "features/notifications/mirt_notification_sink.h"
#include "foundation/state/providers.h"

#include <memory>

// The one notification sink for the life of the container, not ready until initialised; the
// call and buzz platforms are built with it.
extern const Provider<std::shared_ptr<MirtNotificationSink>> mirtNotificationSinkProvider;

