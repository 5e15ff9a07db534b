#pragma once

#include "features/screenshot/pixel_rect.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QByteArray>

#include <optional>

// The values the screenshot tools and the host's channel exchange.

// One raw capture: rect.width × rect.height pixels, BGRA, rows top-down without padding, every
// alpha byte 255.
struct CapturedScreen {
    PixelRect rect;
    QByteArray bytes;
};

// The main window's state before a session; the defaults stand when the host leaves a key out.
struct WindowSnapshot {
    bool visible = true;
    bool minimized = false;
    bool foreground = false;
    bool operator==(const WindowSnapshot&) const = default;
};

// How to put the window back after a session.
struct WindowRestorePlan {
    bool focusSelf = true;
    bool focusPrevious = false;
    bool operator==(const WindowRestorePlan&) const = default;
};

struct HotkeyRegisterResult {
    bool ok = true;
    std::optional<qint64> errorCode;
    bool operator==(const HotkeyRegisterResult&) const = default;
    static HotkeyRegisterResult success() { return {}; }
};

// The host refused a capture or the overlay with a text meant for the user.
class ScreenshotUnavailable : public MirtError {
public:
    using MirtError::MirtError;
    // "ScreenshotUnavailable: " and the message.
    QString toString() const { return QStringLiteral("ScreenshotUnavailable: ") + message(); }
};

// A reply that breaks what the channel promises; its text is for the report, not the user.
class ScreenshotStateError : public MirtError {
public:
    using MirtError::MirtError;
};
