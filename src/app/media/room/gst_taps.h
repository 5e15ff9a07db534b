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

class GstFrameSlot : public std::enable_shared_from_this<GstFrameSlot> {
public:
    explicit GstFrameSlot(GstUiPost post) : _post(std::move(post)) {}

    // Streaming thread.
    void put(QImage frame);
    // UI thread.
    QImage latest() const;
    qint64 framesReceived() const { return _received.load(); }
    // UI thread: called (coalesced) after new frames arrived; each view adds its own.
    int addListener(std::function<void()> fn);
    void removeListener(int id);

private:
    void notify();

public:
private:
    GstUiPost _post;
    mutable std::mutex _mutex;
    QImage _frame;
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
