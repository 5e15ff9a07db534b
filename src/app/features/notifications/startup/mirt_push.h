#pragma once

#include <QCoro/QCoroTask>

class ProviderContainer;

// Local notifications: keeps the desktop toaster alive for the container's life and initialises
// the sink once the event loop runs again, so the notification server is never asked before the
// first frame. Never fails: a failure is reported as non-fatal "推播初始化失敗".
struct MirtPush {
    static QCoro::Task<void> start(ProviderContainer& container);
};
