#pragma once

// What the process-level start baselines share: a window of the measured pane's size (400×720,
// as coldstart::kWidth × kHeight) shown and waited for until its first paint; the process then
// ends there without teardown, as the measured process does.

#include "process_start_clock.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>

// W sets its public `painted` in its paintEvent.
template <class W>
[[noreturn]] void showAndExitAtFirstPaint(W& window) {
    window.resize(400, 720);
    window.show();
    while (!window.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    printPhase("first paint");
    std::fflush(stdout);
    std::_Exit(0);
}
