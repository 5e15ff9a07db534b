#pragma once

#include "features/screenshot/pixel_rect.h"
#include "features/screenshot/screenshot_records.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The values of one screenshot session: how it began, where it stands, what the overlay shows
// and how it ended.

enum class ScreenshotTrigger { button, hotkey };
enum class ScreenshotPhase { idle, preparing, overlay, restoring };
enum class ScreenshotDelivery { send, copyNoRoom, copyRoomChanged };

struct ScreenshotCopy {
    QByteArray png;
};
struct ScreenshotSend {
    QByteArray png;
};
struct ScreenshotCancelled {};
using ScreenshotOutcome = std::variant<ScreenshotCancelled, ScreenshotCopy, ScreenshotSend>;

// What the overlay shows: the decoded capture, the raw BGRA bytes the mosaic reads, and the
// monitors moved so that the capture's top-left corner is 0, 0.
struct ScreenshotFrame {
    QImage image;
    QByteArray bytes;
    std::vector<PixelRect> monitors;

    // The same capture, not merely equal pixels.
    bool operator==(const ScreenshotFrame& other) const {
        return image.cacheKey() == other.image.cacheKey() &&
               bytes.constData() == other.bytes.constData() && monitors == other.monitors;
    }
};

// One notice for the app itself. Each notice is a new object, so that the same text twice is
// still two changes; the state compares notices by identity.
struct ScreenshotNotice {
    explicit ScreenshotNotice(QString text) : text(std::move(text)) {}
    QString text;
};

struct ScreenshotSessionState {
    ScreenshotPhase phase = ScreenshotPhase::idle;
    std::optional<ScreenshotFrame> frame;
    std::optional<QString> targetLabel;
    std::shared_ptr<const ScreenshotNotice> notice;

    bool operator==(const ScreenshotSessionState&) const = default;
};

// The session's timings.
struct ScreenshotTuning {
    qint64 hideDelayMs = 220;  // after hiding the window, before the capture
    qint64 nextFrameMs = 300;  // at most, waiting for the overlay's first paint
    qint64 decodeTimeoutMs = 20000;
};

// focusSelf exactly when the window was in front (visible, not minimised, foreground).
WindowRestorePlan decideWindowRestore(const WindowSnapshot& snapshot);
// The app was not in front when the session began, so a notice goes to the system instead.
bool screenshotNoticeNeedsToast(const std::optional<WindowSnapshot>& snapshot);
// "截圖_YYYYMMDD_HHMMSS.png" of the given (local) time.
QString screenshotFileName(const QDateTime& time);
// The capture as an image over a copy of its bytes, made off the UI thread. Fails on bytes that
// do not match the rectangle.
QCoro::Task<QImage> decodeScreenshotBgra(CapturedScreen capture);
QImage decodeScreenshotBgraNow(const CapturedScreen& capture);
