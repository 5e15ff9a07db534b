#pragma once

// What needs Qt Multimedia — audio playback and recording, the camera's picture — lives in a
// module loaded at first use, so that start-up does not load the media stack (Qt Multimedia
// brings PulseAudio and a dozen codec libraries, 3–4 ms before the first line of main). The
// module and its callers share only these declarations: plain Qt types, callbacks, no signals.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>

class MediaRoom;
class MediaVideoView;
class QImage;
struct MediaRoomOptions;

// Test stand-ins for the devices a machine without sound card or camera lacks: a tone as the
// microphone, a moving test pattern as the camera, and a silent output that reports the level
// and the dominant frequency of each received audio track (about every 200 ms).
struct MirtMediaTestSources {
    double toneHz = 440.0;
    std::function<void(const QString& identity, const QString& trackSid, double dbfs, double hz)> onOutput;
};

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
    // Before the source has loaded, the position it will start from.
    virtual void seek(qint64 ms) = 0;
    virtual void setLoop(bool loop) = 0;
    virtual void setVolume(double volume) = 0;  // 0 … 1
    // Kept: at its end the source stays loaded so that play() plays it again. Otherwise it is
    // released there.
    virtual void setKeepLoaded(bool keep) = 0;

    std::function<void(qint64 ms)> onPosition;
    std::function<void(qint64 ms)> onDuration;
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

// A video from a network address, drawn whole (letterboxed) on black. It starts loading when
// made and reports ready once it can play; the owner deletes it (as a child widget).
class MirtMediaVideoView : public QWidget {
public:
    enum class Status { ready, ended, failed };

    explicit MirtMediaVideoView(QWidget* parent = nullptr) : QWidget(parent) {}
    ~MirtMediaVideoView() override = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    virtual QSize videoSize() const = 0;

    // failed comes with the back end's text; each status is reported when it is reached.
    std::function<void(Status status, const QString& error)> onStatus;
    // Position, duration, playing or the picture's size changed.
    std::function<void()> onChanged;
};

// The module's entry points.
struct MirtMediaModule {
    bool (*hasAudioOutput)();
    bool (*hasAudioInput)();
    bool (*encodesAac)();
    // Null without an output device or a working back end. With VELKIN_MEDIA_TEST_SOURCES=1 it
    // plays into a silent output that keeps real time, device or not.
    MirtMediaPlayback* (*createPlayback)();
    MirtMediaCapture* (*createCapture)();
    // The default camera's picture, cropped to cover the widget; each frame is also handed to
    // onFrame. Null without a camera; onFailure when the camera fails later.
    QWidget* (*createCameraView)(QWidget* parent, std::function<void(const QImage&)> onFrame,
                                 std::function<void()> onFailure);
    // A media room over the room control and Janus (GStreamer webrtcbin); the caller owns it.
    // testSources: null for the machine's devices (or the test sources when the environment
    // sets VELKIN_MEDIA_TEST_SOURCES=1).
    MediaRoom* (*createRoom)(const MediaRoomOptions& options, const MirtMediaTestSources* testSources);
    MediaVideoView* (*createVideoView)(QWidget* parent);
    // Waits until GStreamer's pending teardowns have run (tests, before leak checks).
    void (*waitForMediaWorker)();
    // A player of a network video; null where the back end cannot play.
    MirtMediaVideoView* (*createNetworkVideo)(QWidget* parent, const QUrl& url);
};

// Loaded on the first call; null when the module cannot be loaded, and then media fails softly
// as on a machine without devices. UI thread only.
const MirtMediaModule* mirtMediaModule();

// The symbol the module exports.
#define VELKIN_MEDIA_MODULE_ENTRY "velkin_media_module"

// Makes the media module's rooms and video views the installed media room engine; the module is
// loaded only when the first room or view is made, and where it cannot be loaded the inert
// engine's answer stands. Called once at start-up.
void mirtUseModuleMediaRooms();
