#pragma once

// What needs Qt Multimedia — audio playback and recording, the camera's picture — lives in a
// module loaded at first use, so that start-up does not load the media stack (Qt Multimedia
// brings PulseAudio and a dozen codec libraries, 3–4 ms before the first line of main). The
// module and its callers share only these declarations: plain Qt types, callbacks, no signals.

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

class QImage;
class QWidget;

// One media player. Made by the module only where an output device and a back end exist.
class MirtMediaPlayback {
public:
    enum class Status { playing, ended, invalid, failed };

    virtual ~MirtMediaPlayback() = default;
    virtual void setSource(const QUrl& source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual qint64 durationMs() const = 0;
    virtual void setLoop(bool loop) = 0;
    virtual void setVolume(double volume) = 0;  // 0 … 1

    std::function<void(qint64 ms)> onPosition;
    // playing: buffered while asked to play; failed comes with the back end's text.
    std::function<void(Status status, const QString& error)> onStatus;
};

// One recording from the default input.
class MirtMediaCapture {
public:
    struct Settings {
        bool aac = true;
        int bitRate = 0;
        int sampleRate = 0;
        int channels = 1;
    };

    virtual ~MirtMediaCapture() = default;
    // True when recording started without an error.
    virtual bool record(const QString& path, const Settings& settings) = 0;
    virtual void stop() = 0;
    virtual bool isStopped() const = 0;
    // Where the encoder wrote, when it says; empty otherwise.
    virtual QString writtenPath() const = 0;

    std::function<void()> onStateChanged;
};

// The module's entry points.
struct MirtMediaModule {
    bool (*hasAudioOutput)();
    bool (*hasAudioInput)();
    bool (*encodesAac)();
    // Null without an output device or a working back end.
    MirtMediaPlayback* (*createPlayback)();
    MirtMediaCapture* (*createCapture)();
    // The default camera's picture, cropped to cover the widget; each frame is also handed to
    // onFrame. Null without a camera; onFailure when the camera fails later.
    QWidget* (*createCameraView)(QWidget* parent, std::function<void(const QImage&)> onFrame,
                                 std::function<void()> onFailure);
};

// Loaded on the first call; null when the module cannot be loaded, and then media fails softly
// as on a machine without devices. UI thread only.
const MirtMediaModule* mirtMediaModule();

// The symbol the module exports.
#define VELKIN_MEDIA_MODULE_ENTRY "velkin_media_module"
