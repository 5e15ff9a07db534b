// The annotation editor's output of a 4000 × 3000 photo turned 90° (compose, then JPEG at 90 on
// a worker) beside the bare work of the same picture: a smooth scale to 2304 × 3072 and a quality
// 90 JPEG write. While the encode runs on the worker, the UI thread's event loop is counted.

#include "bench_ratio.h"
#include "features/viewer/annotation/annotated_image.h"
#include "features/viewer/annotation/annotation_stroke.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>

namespace {

QImage annotationBenchPhoto() {
    QImage image(4000, 3000, QImage::Format_RGB32);
    // Noise and gradients: a JPEG of a flat picture would flatter both sides.
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 28);
            line[x] = qRgb((x * 255 / 4000 + n) & 0xff, (y * 255 / 3000 + n) & 0xff, ((x + y) / 27 + n) & 0xff);
        }
    }
    return image;
}

const QImage& annotationBenchSource() {
    static const QImage image = annotationBenchPhoto();
    return image;
}

QList<AnnotationStroke> annotationBenchStrokes() {
    AnnotationStroke s;
    for (int i = 0; i <= 40; ++i) s.points.append({0.1 + i * 0.02, 0.5 + (i % 2) * 0.05});
    return {s, s};
}

QCoro::Task<QByteArray> annotationBenchPipeline(QImage image) {
    auto composing = composeAnnotatedImage(std::move(image), 90, annotationBenchStrokes());
    const QImage composed = co_await std::move(composing);
    auto encoding = encodeAnnotatedJpeg(composed);
    const QByteArray jpeg = co_await std::move(encoding);
    co_return jpeg;
}

void BM_ComposeAndEncodeAt90(benchmark::State& state) {
    const QImage& source = annotationBenchSource();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray jpeg = benchWait(annotationBenchPipeline(source));
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.constData());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ComposeAndEncodeAt90)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least any such output needs: one smooth scale of the turned size and one JPEG write.
void BM_BareScaleAndJpeg(benchmark::State& state) {
    const QImage& source = annotationBenchSource();
    for (auto _ : state) {
        const QImage scaled = source.scaled(3072, 2304, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        scaled.save(&buffer, "JPEG", 90);
        benchmark::DoNotOptimize(out.constData());
    }
}
BENCHMARK(BM_BareScaleAndJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// How many 1 ms timer turns the UI thread runs while one encode is on the worker.
void annotationBenchTurns() {
    const QImage composed = benchWait(composeAnnotatedImage(annotationBenchSource(), 90, {}));
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    const QByteArray jpeg = benchWait(encodeAnnotatedJpeg(composed));
    const qint64 ms = clock.elapsed();
    std::printf("UI thread during one encode (%lld ms, %lld bytes): %d timer turns\n", static_cast<long long>(ms),
                static_cast<long long>(jpeg.size()), turns);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pipeline = reporter.time("BM_ComposeAndEncodeAt90");
    const double bare = reporter.time("BM_BareScaleAndJpeg");
    if (pipeline > 0 && bare > 0) std::printf("compose and encode / bare scale and JPEG: %.2fx (goal 1.3x)\n", pipeline / bare);
    annotationBenchTurns();
    benchmark::Shutdown();
    return 0;
}
