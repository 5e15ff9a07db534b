/*
 * Synthesises the two call tones as complete WAV files in memory. Each tone function fills a
 * zeroed buffer of doubles at 16 kHz, and _pcm16Wav turns it into a header and 16-bit samples.
 * What a tone leaves at zero at the end of its buffer becomes the pause between repeats when the
 * file is looped.
 */
#include "features/call/platform/mirt_tones.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kToneRate = 16000;

void appendLe32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendLe16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

// The tone rule: a note with 30 ms linear fades, added into the buffer.
void addNote(std::vector<double>& buffer, double freq, double start, double duration) {
    // Seconds become sample indexes: a start of 0.45 gives 7200 and a duration of 0.18 gives 2880
    // samples. Samples past the end of the buffer are dropped.
    const auto first = static_cast<qint64>(std::llround(start * kToneRate));
    const auto count = static_cast<qint64>(std::llround(duration * kToneRate));
    const auto size = static_cast<qint64>(buffer.size());
    for (qint64 i = 0; i < count && first + i < size; ++i) {
        const double t = static_cast<double>(i) / kToneRate;
        // The nearer end of the note decides the gain: 15 ms from either end gives 0.5, and 30 ms
        // or more gives 1. The fades avoid clicks.
        const double e = std::clamp(std::min(t / 0.03, (duration - t) / 0.03), 0.0, 1.0);
        buffer[static_cast<size_t>(first + i)] +=
            e * 0.25 * std::sin(2 * std::numbers::pi * freq * t);
    }
}

}  // namespace

QByteArray mirt::_pcm16Wav(const std::vector<double>& samples) {
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36, so 80,000
    // data bytes give 80,036.
    appendLe32(out, dataBytes + 36);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLe32(out, 16);
    appendLe16(out, 1);  // PCM
    appendLe16(out, 1);  // mono
    appendLe32(out, kToneRate);
    appendLe32(out, kToneRate * 2);
    appendLe16(out, 2);
    appendLe16(out, 16);
    out.append("data", 4);
    appendLe32(out, dataBytes);
    for (const double x : samples) {
        // std::lround rounds halves away from zero; the clamp keeps −32768 out.
        const long v = std::lround(std::clamp(x, -1.0, 1.0) * 32767.0);
        appendLe16(out, static_cast<quint16>(static_cast<qint16>(v)));
    }
    return out;
}

QByteArray mirtRingtoneWav() {
    std::vector<double> buffer(static_cast<size_t>(kToneRate * 5 / 2), 0.0);
    // The second phrase sounds from 0.45 to 0.63 s and from 0.65 to 0.85 s; the rest of the 2.5 s
    // stays silent.
    for (const double t0 : {0.0, 0.45}) {
        addNote(buffer, 784.0, t0, 0.18);
        addNote(buffer, 659.3, t0 + 0.2, 0.2);
    }
    return mirt::_pcm16Wav(buffer);
}

QByteArray mirtRingbackWav() {
    std::vector<double> buffer(static_cast<size_t>(kToneRate * 3), 0.0);
    for (int i = 0; i < kToneRate; ++i) {
        const double t = static_cast<double>(i) / kToneRate;
        const double e = std::clamp(std::min(t / 0.02, (1.0 - t) / 0.02), 0.0, 1.0);
        // Two sines at 0.18 peak at 0.36 at most, well inside the range that would be clamped.
        buffer[static_cast<size_t>(i)] = e * 0.18 *
            (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t));
    }
    return mirt::_pcm16Wav(buffer);
}
