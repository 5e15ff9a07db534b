#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <functional>

// The desktop shell's plain functions for the areas below it. Start-up overrides them with the
// shell's; by default they do nothing (tests, and runs without a window).

// Brings the app's window to the front (a notification tap).
using MirtWindowActivator = std::function<QCoro::Task<void>()>;
extern const Provider<MirtWindowActivator> mirtWindowActivatorProvider;

// The exit's release steps without ending the process (before an installer starts).
using MirtDesktopRelease = std::function<QCoro::Task<void>()>;
extern const Provider<MirtDesktopRelease> mirtDesktopReleaseProvider;

// Ends the process at once with exit code 0.
using MirtDesktopTerminate = std::function<void()>;
extern const Provider<MirtDesktopTerminate> mirtDesktopTerminateProvider;
