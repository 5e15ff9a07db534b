#pragma once

// Where decoded media leaves GStreamer's threads: a video frame slot that keeps the latest frame
// and tells the UI once per batch of frames, and an audio meter that measures level and the
// dominant frequency per window. Both are written on streaming threads and read on the UI
// thread; neither ever makes a streaming thread wait for the UI.

#include "media/room/gst_ui_post.h"

#include <QtGui/QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

// How a view draws frames: into a box of device pixels, filling it (cover, cropped) or within
// it (contain), maybe mirrored.
struct GstFrameLook {
    QSize box;
    bool cover = true;
    bool mirrored = false;
    bool operator==(const GstFrameLook&) const = default;
};

// The frame as a view with that look draws it: box-sized for cover, the fitted size for contain.
QImage gstDrawFrame(const QImage& frame, const GstFrameLook& look);

class GstFrameSlot : public std::enable_shared_from_this<GstFrameSlot> {
public:
    explicit GstFrameSlot(GstUiPost post) : _post(std::move(post)) {}

    // Streaming thread: keeps the frame and draws it for each look the views asked for, so that
    // scaling a large frame costs the streaming thread, not the window.
    void put(QImage frame);
    // UI thread.
    QImage latest() const;
    // UI thread: the latest frame drawn for look; null until a frame came after a view asked.
    QImage latestFor(const GstFrameLook& look) const;
    qint64 framesReceived() const { return _received.load(); }
    // UI thread: called (coalesced) after new frames arrived; each view adds its own.
    int addListener(std::function<void()> fn);
    void removeListener(int id);
    // UI thread: the look a listener's view draws with (an empty box: none).
    void setLook(int listener, const GstFrameLook& look);

private:
    void notify();

    GstUiPost _post;
    mutable std::mutex _mutex;
    QImage _frame;
    std::vector<std::pair<int, GstFrameLook>> _looks;     // by listener; under the mutex
    std::vector<std::pair<GstFrameLook, QImage>> _drawn;  // for the latest frame; under the mutex
    std::atomic<qint64> _received{0};
    std::atomic<bool> _notifyQueued{false};
    std::vector<std::pair<int, std::function<void()>>> _listeners;  // UI thread
    int _nextListener = 1;
};

struct GstAudioReading {
    double dbfs = -120.0;  // RMS level of the window
    double hz = 0.0;       // from the rising zero crossings of the window
};

class GstAudioMeter : public std::enable_shared_from_this<GstAudioMeter> {
public:
    explicit GstAudioMeter(GstUiPost post) : _post(std::move(post)) {}

    // Streaming thread: 16-bit mono samples at the given rate.
    void feed(const qint16* samples, int count, int rate);
    // UI thread: one reading per window (about 200 ms).
    std::function<void(const GstAudioReading& reading)> onReading;

private:
    GstUiPost _post;
    double _sumSquares = 0.0;
    qint64 _samples = 0;
    qint64 _crossings = 0;
    qint16 _last = 0;
};

// Attaches a probe to an S16 mono pad that feeds the meter (kept alive by the probe).
void gstAttachMeter(GstPad* pad, std::shared_ptr<GstAudioMeter> meter);
// Wires an appsink (BGRx frames) to the slot (kept alive by the sink).
void gstAttachFrameSlot(GstElement* appsink, std::shared_ptr<GstFrameSlot> slot);
