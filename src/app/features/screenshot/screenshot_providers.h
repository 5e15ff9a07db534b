#pragma once

#include "features/screenshot/screenshot_platform.h"
#include "foundation/state/providers.h"

#include <functional>
#include <memory>

class MacosScreenshotChannel;
class WindowsScreenshotChannel;
class LinuxScreenshotChannel;

// The macOS host is in use: false in this build.
extern const Provider<bool> screenshotOnMacProvider;

// One client per platform, made at first use; only that one sets the channel's handler. This
// build picks the X11 host's client (desktopPlatformProvider is linux).
extern const Provider<std::shared_ptr<MacosScreenshotChannel>> macosScreenshotChannelProvider;
extern const Provider<std::shared_ptr<WindowsScreenshotChannel>> windowsScreenshotChannelProvider;
extern const Provider<std::shared_ptr<LinuxScreenshotChannel>> linuxScreenshotChannelProvider;

extern const Provider<std::shared_ptr<ScreenshotWindow>> screenshotWindowProvider;
extern const Provider<std::shared_ptr<ScreenCapturer>> screenCapturerProvider;
extern const Provider<std::shared_ptr<ScreenshotHotkeyBackend>> screenshotHotkeyBackendProvider;
extern const Provider<std::shared_ptr<ScreenshotClipboard>> screenshotClipboardProvider;

// Brings the app to the front for the screenshot tools: the host's bringToFront where it
// answers one (macOS, X11), else the desktop shell's.
using ScreenshotBringToFront = std::function<QCoro::Task<void>()>;
extern const Provider<ScreenshotBringToFront> screenshotBringToFrontProvider;
