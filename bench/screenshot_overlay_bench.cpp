// The overlay's repaint during a pen drag: a 2880 × 1800 capture shown in a 1440 × 900 overlay,
// every move of a 60-point stroke repainted in full (the canvas takes the whole window), beside a
// bare drawImage of the same picture at the same scale into the same surface. On screen a move
// repaints only its segment's box, so this is the worst case of a move.

#include "bench_ratio.h"
#include "features/screenshot/overlay/screenshot_overlay.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <cmath>

namespace {

constexpr int kShotWidth = 2880;
constexpr int kShotHeight = 1800;
constexpr int kStrokeMoves = 60;

QImage overlayBenchCapture() {
    QImage image(kShotWidth, kShotHeight, QImage::Format_RGB32);
    for (int y = 0; y < kShotHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kShotWidth; ++x) line[x] = qRgb((x * 7) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff);
    }
    return image;
}

QPointF overlayBenchPoint(int i) { return {300 + i * 12.0, 400 + 80 * std::sin(i / 6.0)}; }

void BM_OverlayPenMoveRepaint(benchmark::State& state) {
    ScreenshotOverlayParams params;
    params.image = overlayBenchCapture();
    params.bytes = QByteArray(reinterpret_cast<const char*>(params.image.constBits()), params.image.sizeInBytes());
    params.monitors = {PixelRect{0, 0, kShotWidth, kShotHeight}};
    ScreenshotOverlay overlay(std::move(params));
    overlay.resize(1440, 900);
    overlay.pointerDown({100, 100}, Qt::LeftButton);
    overlay.pointerMove({1340, 800});
    overlay.pointerUp();
    overlay.setTool(ScreenshotTool::pen);
    QImage surface(1440, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        overlay.pointerDown(overlayBenchPoint(0), Qt::LeftButton);
        for (int i = 1; i <= kStrokeMoves; ++i) {
            overlay.pointerMove(overlayBenchPoint(i));
            QPainter painter(&surface);
            overlay.paintCanvas(painter);
        }
        overlay.pointerUp();
        overlay.undo();
    }
    state.counters["moves"] = benchmark::Counter(double(state.iterations()) * kStrokeMoves);
}
BENCHMARK(BM_OverlayPenMoveRepaint)->Unit(benchmark::kMillisecond);

// The least a repaint of the picture costs: the capture drawn at half its size, unsmoothed.
void BM_BareScaledDrawImage(benchmark::State& state) {
    const QImage capture = overlayBenchCapture();
    QImage surface(1440, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        for (int i = 1; i <= kStrokeMoves; ++i) {
            QPainter painter(&surface);
            painter.scale(0.5, 0.5);
            painter.drawImage(QPointF(0, 0), capture);
        }
    }
}
BENCHMARK(BM_BareScaledDrawImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double overlay = reporter.time("BM_OverlayPenMoveRepaint");
    const double bare = reporter.time("BM_BareScaledDrawImage");
    if (overlay > 0 && bare > 0) {
        std::printf("repaint per pen move: %.3f ms; bare scaled drawImage: %.3f ms; ratio %.2fx (goal 2x)\n",
                    overlay / kStrokeMoves, bare / kStrokeMoves, overlay / bare);
    }
    benchmark::Shutdown();
    return 0;
}
