#pragma once

// The one GStreamer pipeline of a room: the publisher's microphone and camera chains, the
// decode branches of what the room receives, and the output they are mixed into (with the echo
// probe that the microphone's echo canceller listens to). Built and started on the UI thread;
// state changes and teardown run on the worker thread so the window never waits.

#include "media/room/gst_taps.h"
#include "media/room/gst_ui_post.h"

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

struct GstRoomMediaSettings {
    bool testSources = false;  // a tone for the microphone, a test pattern for the camera,
                               // a silent measuring output
    double toneHz = 440.0;
    QString outputDeviceId;  // empty: the default output
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool dtx = true;
    int width = 1280;
    int height = 720;
    int fps = 30;
    int maxBitrate = 1'700'000;
    int screenWidth = 1920;
    int screenHeight = 1080;
    int screenFps = 15;
    int screenMaxBitrate = 2'500'000;
};

class GstRoomPipeline {
public:
    GstRoomPipeline(GstUiPost post, GstRoomMediaSettings settings);
    ~GstRoomPipeline();
    GstRoomPipeline(const GstRoomPipeline&) = delete;
    GstRoomPipeline& operator=(const GstRoomPipeline&) = delete;

    GstElement* pipeline() const { return _pipeline; }
    // True when the pipeline could be built (every element exists).
    bool isValid() const { return _valid; }
    QString error() const { return _error; }

    // Links the microphone, camera and screen chains to the publisher's webrtcbin, in that order
    // of m-lines. The microphone's level goes to micMeter, the camera's picture (while on) to
    // preview. The screen chain sends nothing until a screen is shared.
    bool linkPublisher(GstElement* webrtc, std::shared_ptr<GstAudioMeter> micMeter,
                       std::shared_ptr<GstFrameSlot> preview);
    // A muted microphone sends silence (near nothing with DTX); a camera that is off sends
    // nothing and never opens the device.
    void setMicMuted(bool muted);
    void setCameraOn(bool on, const QString& deviceId);
    // Shares the X display with this name (empty: stops). done runs on the UI thread, false when
    // the display could not be opened; the chain is then back to sending nothing.
    void setScreen(const QString& display, std::function<void(bool ok)> done);

    // Streaming thread: builds the decode branch for a pad of a subscriber's webrtcbin.
    // Returns the branch (already in the pipeline) and the mixer pad it feeds, for removal.
    struct Branch {
        GstElement* bin = nullptr;
        GstPad* mixerPad = nullptr;
        bool video = false;
    };
    // Static: it runs on a streaming thread, which must not reach this object (it may be gone);
    // pipeline and mixer are kept referenced by the caller.
    static Branch linkIncoming(GstElement* pipeline, GstElement* mixer, GstPad* pad,
                               const std::shared_ptr<GstAudioMeter>& meter,
                               const std::shared_ptr<GstFrameSlot>& frames);
    // Worker thread (from a peer's teardown): takes a branch out of the pipeline.
    static void removeBranch(GstElement* pipeline, GstElement* mixer, const Branch& branch);
    GstElement* mixer() const { return _mixer; }

    void start();

    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<bool> firstPassed{false};
    };

private:
    GstUiPost _post;
    GstRoomMediaSettings _settings;
    GstElement* _pipeline = nullptr;
    GstElement* _mixer = nullptr;
    GstElement* _micVolume = nullptr;
    GstElement* _cameraSource = nullptr;
    GstElement* _cameraCaps = nullptr;
    GstElement* _encoder = nullptr;
    GstElement* _screenSource = nullptr;
    GstElement* _screenCaps = nullptr;
    GstElement* _screenEncoder = nullptr;
    std::shared_ptr<Gate> _cameraGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> _screenGate = std::make_shared<Gate>();
    QString _echoProbeName;
    QString _error;
    bool _valid = false;
    bool _cameraOn = false;
};
