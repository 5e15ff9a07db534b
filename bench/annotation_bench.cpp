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
    QImage composed = co_await std::move(composing);
    // Handed over as the editor does, so the encoder may reuse its pixels.
    auto encoding = encodeAnnotatedJpeg(std::move(composed));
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

// The pipeline's two halves apart, to show which one grows.
void BM_ComposeAlone(benchmark::State& state) {
    const QImage& source = annotationBenchSource();
    for (auto _ : state) {
        const QImage composed = benchWait(composeAnnotatedImage(source, 90, annotationBenchStrokes()));
        benchmark::DoNotOptimize(composed.constBits());
    }
}
BENCHMARK(BM_ComposeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeAlone(benchmark::State& state) {
    const QImage composed = benchWait(composeAnnotatedImage(annotationBenchSource(), 90, annotationBenchStrokes()));
    for (auto _ : state) {
        const QByteArray jpeg = benchWait(encodeAnnotatedJpeg(composed));
        benchmark::DoNotOptimize(jpeg.constData());
    }
}
BENCHMARK(BM_EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least any such output needs: one smooth scale to the output's 2304 × 3072 and one JPEG
// write. Scaling 3000 rows up to 3072 is a cheaper path in Qt than the turned picture's real
// 3072 × 2304 scale, so the same pair at 3072 × 2304 runs beside it.
void bareScaleAndJpeg(benchmark::State& state, int width, int height) {
    const QImage& source = annotationBenchSource();
    for (auto _ : state) {
        const QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        scaled.save(&buffer, "JPEG", 90);
        benchmark::DoNotOptimize(out.constData());
    }
}
void BM_BareScaleAndJpeg(benchmark::State& state) { bareScaleAndJpeg(state, 2304, 3072); }
BENCHMARK(BM_BareScaleAndJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_UnturnedBareScaleAndJpeg(benchmark::State& state) { bareScaleAndJpeg(state, 3072, 2304); }
BENCHMARK(BM_UnturnedBareScaleAndJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    const double unturned = reporter.time("BM_UnturnedBareScaleAndJpeg");
    if (pipeline > 0 && bare > 0) std::printf("compose and encode / bare scale and JPEG: %.2fx (goal 1.3x)\n", pipeline / bare);
    if (pipeline > 0 && unturned > 0) std::printf("compose and encode / bare at 3072 x 2304: %.2fx\n", pipeline / unturned);
    annotationBenchTurns();
    benchmark::Shutdown();
    return 0;
}
