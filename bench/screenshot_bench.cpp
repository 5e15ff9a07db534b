// The screenshot tools' two passes over whole captures, each beside its bare baseline: the mosaic
// over a 3840 × 2160 region beside a loop that only sums the same bytes, and the reading of a
// 2880 × 1800 capture reply (checks, copy, alpha) beside a plain copy of its bytes.

#include "bench_ratio.h"
#include "features/screenshot/screenshot_channel_replies.h"
#include "features/screenshot/screenshot_mosaic.h"

#include <QtCore/QVariantMap>

#include <cstring>

namespace {

// Times each pass and its baseline on synthetic pixels of equal size, so the quotient of two times
// shows the overhead. A static in each benchmark holds its input, which is therefore built once,
// before the timed loop. main runs the registered functions first, then looks their times up by
// function name, so renaming one means changing its string there too. The goals are only printed:
// the exit code is 0 whatever the ratios are.
QByteArray screenshotBenchPixels(qint64 width, qint64 height) {
    QByteArray bytes(width * height * 4, Qt::Uninitialized);
    // Both row sizes (15360 and 11520 bytes) are multiples of 256, so i * 7 alone would make all
    // rows identical; i / 4099 shifts the pattern. At i = 4099 the byte is (28693 + 1) & 0xff =
    // 22, not 21.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
    return bytes;
}

constexpr qint64 kMosaicWidth = 3840;
constexpr qint64 kMosaicHeight = 2160;
constexpr qint64 kReplyWidth = 2880;
constexpr qint64 kReplyHeight = 1800;

void BM_MosaicBlocks(benchmark::State& state) {
    static const QByteArray image = screenshotBenchPixels(kMosaicWidth, kMosaicHeight);
    for (auto _ : state) {
        auto blocks = computeMosaicBlocks(image, kMosaicWidth, kMosaicHeight, {0, 0, kMosaicWidth, kMosaicHeight});
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * image.size());
}
BENCHMARK(BM_MosaicBlocks)->Unit(benchmark::kMillisecond);

// Every byte of blue, green and red summed once, in memory order: the least any mosaic must do.
void BM_BareSumOfTheRegion(benchmark::State& state) {
    static const QByteArray image = screenshotBenchPixels(kMosaicWidth, kMosaicHeight);
    for (auto _ : state) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.constData());
        const auto* end = p + image.size();
        quint64 b = 0, g = 0, r = 0;
        // The size is a multiple of four, so p lands exactly on end; p[3], the alpha byte, is
        // skipped.
        for (; p != end; p += 4) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        benchmark::DoNotOptimize(b + g + r);
    }
    state.SetBytesProcessed(state.iterations() * image.size());
}
BENCHMARK(BM_BareSumOfTheRegion)->Unit(benchmark::kMillisecond);

void BM_CaptureReply(benchmark::State& state) {
    static const QVariant reply = QVariantMap{{QStringLiteral("width"), kReplyWidth},
                                              {QStringLiteral("height"), kReplyHeight},
                                              {QStringLiteral("bytes"), screenshotBenchPixels(kReplyWidth, kReplyHeight)}};
    for (auto _ : state) {
        CapturedScreen shot = capturedScreenFromNative(reply);
        benchmark::DoNotOptimize(shot.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kReplyWidth * kReplyHeight * 4);
}
BENCHMARK(BM_CaptureReply)->Unit(benchmark::kMillisecond);

void BM_BareCopyOfTheReply(benchmark::State& state) {
    static const QByteArray bytes = screenshotBenchPixels(kReplyWidth, kReplyHeight);
    for (auto _ : state) {
        // The pointer-and-size constructor copies the bytes; copying the QByteArray itself would
        // only share its buffer and time nothing.
        QByteArray copy(bytes.constData(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareCopyOfTheReply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mosaic = reporter.time("BM_MosaicBlocks");
    const double sum = reporter.time("BM_BareSumOfTheRegion");
    const double reading = reporter.time("BM_CaptureReply");
    const double copy = reporter.time("BM_BareCopyOfTheReply");
    // A ratio is printed only when both times are positive, which also keeps the divisor from
    // being zero.
    if (mosaic > 0 && sum > 0) std::printf("mosaic / bare sum of the region: %.2fx (goal 1.5x)\n", mosaic / sum);
    if (reading > 0 && copy > 0) std::printf("capture reply / bare copy: %.2fx (goal 2x)\n", reading / copy);
    benchmark::Shutdown();
    return 0;
}
