#pragma once

#include <QtCore/QtGlobal>

class QMainWindow;
class MethodChannelRegistry;

#if defined(VELKIN_APP_LIBRARY)
#define VELKIN_APP_EXPORT Q_DECL_EXPORT
#else
#define VELKIN_APP_EXPORT Q_DECL_IMPORT
#endif

// What the host program hands the app: its window (hidden until the app shows it) and the
// registry through which the app calls the host's channels.
struct HostContext {
    QMainWindow* window = nullptr;
    MethodChannelRegistry* channels = nullptr;
    bool launchedAsLoginItem = false;
};

// Runs the start-up sequence and shows the root view inside the host's window. Returns once the
// app is running; the host then runs the event loop.
VELKIN_APP_EXPORT void mirtAppMain(HostContext& host);
