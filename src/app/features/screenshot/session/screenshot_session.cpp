#include "features/screenshot/session/screenshot_session.h"

#include "foundation/async/run_blocking.h"

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

WindowRestorePlan decideWindowRestore(const WindowSnapshot& snapshot) {
    const bool self = snapshot.foreground && snapshot.visible && !snapshot.minimized;
    return WindowRestorePlan{self, !self};
}

bool screenshotNoticeNeedsToast(const std::optional<WindowSnapshot>& snapshot) {
    return snapshot && !decideWindowRestore(*snapshot).focusSelf;
}

QString screenshotFileName(const QDateTime& time) {
    return u"截圖_"_s + time.toString(u"yyyyMMdd_HHmmss"_s) + u".png"_s;
}

QImage decodeScreenshotBgraNow(const CapturedScreen& capture) {
    const qint64 width = capture.rect.width;
    const qint64 height = capture.rect.height;
    constexpr qint64 maxSide = std::numeric_limits<int>::max() / 4;
    if (width < 1 || height < 1 || width > maxSide || height > maxSide ||
        capture.bytes.size() / 4 / width != height || capture.bytes.size() != width * height * 4) {
        throw ScreenshotStateError(u"截圖大小不符：%1×%2，%3 bytes"_s.arg(width).arg(height).arg(capture.bytes.size()));
    }
    // Little-endian BGRA with opaque alpha is Qt's RGB32, which paints without blending.
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull()) throw ScreenshotStateError(u"截圖影像無法配置"_s);
    const qsizetype row = static_cast<qsizetype>(width) * 4;
    const char* from = capture.bytes.constData();
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), from + y * row, static_cast<size_t>(row));
    }
    return image;
}

QCoro::Task<QImage> decodeScreenshotBgra(CapturedScreen capture) {
    auto decoding = mirtRunBlocking([capture] { return decodeScreenshotBgraNow(capture); });
    co_return co_await std::move(decoding);
}
