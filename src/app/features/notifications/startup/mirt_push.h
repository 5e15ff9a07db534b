#pragma once

#include "features/notifications/mirt_notification_sink.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>

class ProviderContainer;

// The notification machinery of the running app.
struct MirtPush {
    // Wires it at launch: the push navigator follows the session, leaving the signed-in state
    // closes every notification and forgets the muted call and buzz rooms, the desktop toaster
    // lives from now on and a room read elsewhere loses its notification. Once the event loop
    // has turned (the notification server is never asked before the first frame) the sink is
    // initialised with _onResponse, permission asked and the launch response followed. Never
    // fails: a failure is reported as non-fatal "推播初始化失敗".
    static QCoro::Task<void> start(ProviderContainer& container);

    // A response in the running app: its action first; when that leaves something to open, the
    // window comes to the front and the payload's place opens.
    static QCoro::Task<void> _onResponse(ProviderContainerHandle container, MirtNotificationResponse response);
    // A plain tap: a buzz goes to the buzz controller, anything else to the push navigator.
    static void openTapped(ProviderContainer& container, const MirtPushPayload& payload);
};
