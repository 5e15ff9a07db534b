/*
 * Carries decoded video and audio from GStreamer's threads to callbacks on the UI thread. An
 * appsink callback wraps each sample as an image and hands a copy to put(), which draws it once
 * per distinct look, stores the results and posts a notice that runs the listeners; a view then
 * fetches its picture with latestFor(). A pad probe passes audio to feed(), which sums samples and
 * posts a reading when a window is full. The mutex covers the frame, the drawings and the looks,
 * while the listener list has no lock and belongs to the UI thread.
 */
#include "media/room/gst_taps.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

// Scales first, then centres the result on the output. A 1920x1080 frame in a 400x400 box becomes
// 711x400 for cover, drawn at x = -155 so that both sides are cut off, and 400x225 for contain,
// where the output takes that size and no bars are added.
QImage gstDrawFrame(const QImage& frame, const GstFrameLook& look) {
    if (frame.isNull() || look.box.isEmpty()) return {};
    const QSize scaled = frame.size().scaled(
        look.box, look.cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QSize size = look.cover ? look.box : scaled;
    // Fitting an extreme shape can round a side down to zero: 2000x1 in a 100x100 box gives 100x0.
    if (size.isEmpty()) return {};
    QImage out(size, QImage::Format_RGB32);
    QPainter p(&out);
    if (look.mirrored) {
        p.translate(size.width(), 0);
        p.scale(-1, 1);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint((size.width() - scaled.width()) / 2,
                             (size.height() - scaled.height()) / 2),
                      scaled),
                frame);
    return out;
}

// Drawing happens between the two locked sections, so the UI waits only for short copies and
// swaps. A look set in between misses this frame, and latestFor() returns null for it until the
// next one.
void GstFrameSlot::put(QImage frame) {
    std::vector<GstFrameLook> looks;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [id, look] : _looks) {
            if (std::find(looks.begin(), looks.end(), look) == looks.end()) looks.push_back(look);
        }
    }
    std::vector<std::pair<GstFrameLook, QImage>> drawn;
    for (const auto& look : looks) drawn.emplace_back(look, gstDrawFrame(frame, look));
    {
        std::lock_guard lock(_mutex);
        _frame = std::move(frame);
        _drawn = std::move(drawn);
    }
    _received.fetch_add(1);
    // One queued notice at a time: a slow UI sees the newest frame, never a backlog.
    if (_notifyQueued.exchange(true)) return;
    _post.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the listeners run, so a frame that arrives meanwhile queues another
        // notice instead of going unannounced.
        self->_notifyQueued.store(false);
        self->notify();
    });
}

void GstFrameSlot::notify() {
    // A listener may remove itself (or others) while being told.
    const auto listeners = _listeners;
    for (const auto& [id, fn] : listeners) {
        // Asks the live list, not the copy, so a listener removed by an earlier one in this round
        // is not called.
        const bool still = std::any_of(_listeners.begin(), _listeners.end(),
                                       [id = id](const auto& l) { return l.first == id; });
        if (still) fn();
    }
}

int GstFrameSlot::addListener(std::function<void()> fn) {
    const int id = _nextListener++;
    _listeners.emplace_back(id, std::move(fn));
    return id;
}

void GstFrameSlot::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
    std::lock_guard lock(_mutex);
    // Without its look, put() stops drawing for a listener that has left.
    std::erase_if(_looks, [id](const auto& l) { return l.first == id; });
}

void GstFrameSlot::setLook(int listener, const GstFrameLook& look) {
    std::lock_guard lock(_mutex);
    std::erase_if(_looks, [listener](const auto& l) { return l.first == listener; });
    if (!look.box.isEmpty()) _looks.emplace_back(listener, look);
}

QImage GstFrameSlot::latest() const {
    std::lock_guard lock(_mutex);
    return _frame;
}

QImage GstFrameSlot::latestFor(const GstFrameLook& look) const {
    std::lock_guard lock(_mutex);
    for (const auto& [drawnLook, image] : _drawn) {
        if (drawnLook == look) return image;
    }
    return {};
}

void GstAudioMeter::feed(const qint16* samples, int count, int rate) {
    for (int i = 0; i < count; ++i) {
        const qint16 s = samples[i];
        _sumSquares += double(s) * double(s);
        // _last outlives the call, so a crossing that falls between two buffers still counts.
        if (_last < 0 && s >= 0) ++_crossings;
        _last = s;
    }
    _samples += count;
    const qint64 window = rate / 5;
    // Checked once per call, after the whole buffer is added, so a window can run past a fifth of
    // a second; the results below divide by the real sample count.
    if (_samples < window || rate <= 0) return;
    GstAudioReading reading;
    const double rms = std::sqrt(_sumSquares / double(_samples)) / 32768.0;
    reading.dbfs = rms > 0 ? 20.0 * std::log10(rms) : -120.0;
    // At 48000 Hz, 88 rising crossings in 9600 samples give 440 Hz.
    reading.hz = double(_crossings) * double(rate) / double(_samples);
    _sumSquares = 0;
    _samples = 0;
    _crossings = 0;
    _post.post([weak = weak_from_this(), reading] {
        auto self = weak.lock();
        if (self && self->onReading) self->onReading(reading);
    });
}

namespace {

GstPadProbeReturn gstMeterProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* meter = static_cast<std::shared_ptr<GstAudioMeter>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    // Stays in use when the pad has no caps yet or they carry no rate.
    int rate = 48000;
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
        gst_caps_unref(caps);
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    (*meter)->feed(reinterpret_cast<const qint16*>(map.data), int(map.size / sizeof(qint16)), rate);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void gstMeterFree(gpointer data) {
    delete static_cast<std::shared_ptr<GstAudioMeter>*>(data);
}

GstFlowReturn gstFrameSample(GstAppSink* sink, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<GstFrameSlot>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps && buffer && gst_video_info_from_caps(&info, caps)) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            // This image only borrows the mapped memory, so put() gets a deep copy made before the
            // unmap.
            const QImage view(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                              GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
            (*slot)->put(view.copy());
            gst_video_frame_unmap(&frame);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void gstFrameSlotFree(gpointer data) {
    delete static_cast<std::shared_ptr<GstFrameSlot>*>(data);
}

}  // namespace

void gstAttachMeter(GstPad* pad, std::shared_ptr<GstAudioMeter> meter) {
    // The probe owns this heap-allocated shared_ptr, and gstMeterFree deletes it when the probe
    // goes away.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, gstMeterProbe,
                      new std::shared_ptr<GstAudioMeter>(std::move(meter)), gstMeterFree);
}

void gstAttachFrameSlot(GstElement* appsink, std::shared_ptr<GstFrameSlot> slot) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = gstFrameSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                               new std::shared_ptr<GstFrameSlot>(std::move(slot)),
                               gstFrameSlotFree);
}
