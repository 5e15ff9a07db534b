#pragma once

#include <QtCore/QByteArray>

#include <vector>

namespace mirt {
// A 16 kHz mono 16-bit PCM WAV file of these samples (each clamped to −1 … 1, scaled by 32767
// and rounded half away from zero).
QByteArray _pcm16Wav(const std::vector<double>& samples);
}  // namespace mirt

// The incoming ringtone: 2.5 s, two short two-note phrases, then silence (80,044 bytes).
QByteArray mirtRingtoneWav();
// The ringback the caller hears: 1 s of 440 + 480 Hz, 2 s of silence (96,044 bytes).
QByteArray mirtRingbackWav();
