#pragma once

#include <functional>

// What the host program asks of the app: the main window's close request (its close button,
// the window manager) and the end of the program (a log-out, SIGTERM, SIGINT). The host owns
// them; the app fills them at start-up, and until it has, the host closes and quits itself.
struct MirtHostHooks {
    std::function<void()> closeRequested;
    std::function<void()> exitRequested;
};
