#pragma once

#include <QtCore/QtGlobal>

class QMainWindow;
class MethodChannelRegistry;
struct MirtHostHooks;

#if defined(VELKIN_APP_LIBRARY)
#define VELKIN_APP_EXPORT Q_DECL_EXPORT
#else
#define VELKIN_APP_EXPORT Q_DECL_IMPORT
#endif

// What the host program hands the app: its window (hidden until the app shows it), the
// registry through which the app calls the host's channels, the hooks the app fills for the
// window's close request and the program's end, and whether the login session started it
// ("--minimized").
struct HostContext {
    QMainWindow* window = nullptr;
    MethodChannelRegistry* channels = nullptr;
    MirtHostHooks* hooks = nullptr;
    bool launchedAsLoginItem = false;
};

// Runs the start-up sequence and shows the root view inside the host's window. Returns once the
// app is running; the host then runs the event loop.
VELKIN_APP_EXPORT void mirtAppMain(HostContext& host);
