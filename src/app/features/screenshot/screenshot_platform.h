#pragma once

#include "features/screenshot/screenshot_records.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>

#include <variant>
#include <vector>

// What the screenshot tools need of the operating system, behind four small interfaces.

class ScreenshotWindow {
public:
    virtual ~ScreenshotWindow() = default;
    virtual QCoro::Task<WindowSnapshot> snapshot() = 0;
    virtual QCoro::Task<void> hide() = 0;
    // In virtual-screen pixels.
    virtual QCoro::Task<std::vector<PixelRect>> monitors() = 0;
    // Turns the main window into a borderless window over the captured area, not yet shown.
    virtual QCoro::Task<void> enterOverlay(PixelRect capture) = 0;
    virtual QCoro::Task<void> showOverlay() = 0;
    virtual QCoro::Task<void> restore(WindowRestorePlan plan) = 0;
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    virtual QCoro::Task<CapturedScreen> capture() = 0;
};

// One global hot key. The modifiers and key are the platform's mask and virtual key code.
class ScreenshotHotkeyBackend {
public:
    virtual ~ScreenshotHotkeyBackend() = default;
    virtual QCoro::Task<HotkeyRegisterResult> registerHotkey(qint64 modifiers, qint64 vk) = 0;
    virtual QCoro::Task<void> unregisterHotkey() = 0;
    // One event per press.
    virtual Stream<std::monostate> pressed() const = 0;
};

class ScreenshotClipboard {
public:
    virtual ~ScreenshotClipboard() = default;
    virtual QCoro::Task<void> writePng(QByteArray png) = 0;
};
