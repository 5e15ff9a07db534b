/*
 * Plays the audio of one source through a GStreamer pipeline into a sink that discards it at
 * real-time pace, and reports status, position and duration through callbacks. Calls such as
 * play() and seek() change the pipeline's state or record a wish; a timer then polls the bus, and
 * handle() turns its messages into the next step. A start passes through a paused preroll, whose
 * completion applies a waiting seek or lets playback go on. release() returns everything to the
 * stopped state before a new source, on stop and after a failure.
 */
#include "media/gst_file_playback.h"

#include <gst/gst.h>

#include <QtCore/QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// playbin's "flags": audio only.
constexpr guint kPlayFlagAudio = 0x2;
// The bus and the position are read on the UI loop at this pace while a source is active.
constexpr int kPollMs = 50;

// _wantPlay holds what the caller asked for, _prerolled whether a seek can be carried out at once.
// After an end with _keepLoaded set, _prerolled and _ended are both true: the pipeline stays
// paused at the end, and the next play() seeks first.
class GstFilePlayback final : public MirtMediaPlayback {
public:
    GstFilePlayback() {
        _bin = gst_element_factory_make("playbin", nullptr);
        if (!_bin) return;
        // The factory returns a floating reference; sinking it makes this object an owner, matched
        // by the unref in the destructor.
        gst_object_ref_sink(_bin);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (sink) {
            // Without sync a fakesink takes buffers as fast as they are decoded; with it, each
            // waits for its time on the clock.
            g_object_set(sink, "sync", TRUE, nullptr);
            g_object_set(_bin, "audio-sink", sink, nullptr);
        }
        g_object_set(_bin, "flags", kPlayFlagAudio, nullptr);
        _bus = gst_element_get_bus(_bin);
        _poll.setInterval(kPollMs);
        QObject::connect(&_poll, &QTimer::timeout, &_poll, [this] { poll(); });
    }
    ~GstFilePlayback() override {
        *_alive = false;
        _poll.stop();
        // An element must be in the NULL state before its last reference goes, so this precedes
        // the unrefs.
        if (_bin) gst_element_set_state(_bin, GST_STATE_NULL);
        if (_bus) gst_object_unref(_bus);
        if (_bin) gst_object_unref(_bin);
    }
    // The other methods use both pointers unchecked, so an object that fails this must not be
    // handed out.
    bool valid() const { return _bin && _bus; }

    void setSource(const QUrl& source) override {
        release();
        _pendingSeekMs = -1;
        _duration = -1;
        _source = source;
        g_object_set(_bin, "uri", source.isEmpty() ? nullptr : source.toEncoded().constData(), nullptr);
    }
    void play() override {
        if (_source.isEmpty()) return;
        // After a kept end, a plain play() restarts at 0, while seek(3000) and then play() keeps
        // the 3000 and starts there.
        if (_ended) {
            _ended = false;
            if (_pendingSeekMs < 0) _pendingSeekMs = 0;
        }
        _wantPlay = true;
        _poll.start();
        // The first time it prerolls paused, so that a start position is taken before any sound.
        if (!_prerolled || _pendingSeekMs >= 0) {
            // The flushing seek brings another ASYNC_DONE, and handle() then switches to PLAYING
            // because _wantPlay is set.
            if (_prerolled) seekNow(std::exchange(_pendingSeekMs, -1));
            else gst_element_set_state(_bin, GST_STATE_PAUSED);
            return;
        }
        gst_element_set_state(_bin, GST_STATE_PLAYING);
    }
    void pause() override {
        if (_source.isEmpty()) return;
        _wantPlay = false;
        _poll.start();
        gst_element_set_state(_bin, GST_STATE_PAUSED);
    }
    // The source and its known duration stay, so a later play() prerolls again and starts from the
    // beginning.
    void stop() override {
        release();
        _pendingSeekMs = -1;
        if (onPosition) onPosition(0);
    }
    qint64 durationMs() const override { return std::max<qint64>(0, _duration); }
    void seek(qint64 ms) override {
        ms = std::max<qint64>(0, ms);
        if (_prerolled && !_ended) {
            seekNow(ms);
        } else {
            // Taken at the next preroll or the next play() after the end.
            _pendingSeekMs = ms;
        }
    }
    void setLoop(bool loop) override { _loop = loop; }
    void setVolume(double volume) override { g_object_set(_bin, "volume", std::clamp(volume, 0.0, 1.0), nullptr); }
    void setKeepLoaded(bool keep) override { _keepLoaded = keep; }

private:
    void release() {
        _poll.stop();
        gst_element_set_state(_bin, GST_STATE_NULL);
        // Flushing drops the messages still queued, so none from the old run reaches handle();
        // switching it off lets the bus accept messages again.
        gst_bus_set_flushing(_bus, TRUE);
        gst_bus_set_flushing(_bus, FALSE);
        _prerolled = false;
        _ended = false;
        _wantPlay = false;
        _lastPosition = -1;
    }

    void seekNow(qint64 ms) {
        gst_element_seek_simple(_bin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                ms * GST_MSECOND);
        // Makes the next poll report the position even if it is the same millisecond as before.
        _lastPosition = -1;
    }

    GstState currentState() const {
        GstState state = GST_STATE_NULL;
        // A zero timeout returns the state reached so far instead of blocking the UI loop on a
        // change under way.
        gst_element_get_state(_bin, &state, nullptr, 0);
        return state;
    }

    // Callbacks may end this object: each returns whether it is still there.
    bool status(Status s, const QString& error = {}) {
        // A local copy of the pointer, because the member is gone once the callback has deleted
        // the object.
        const auto alive = _alive;
        if (onStatus) onStatus(s, error);
        return *alive;
    }

    void poll() {
        while (GstMessage* message = gst_bus_pop(_bus)) {
            const bool alive = handle(message);
            gst_message_unref(message);
            if (!alive) return;
        }
        if (!_prerolled || _ended) return;
        gint64 position = 0;
        if (gst_element_query_position(_bin, GST_FORMAT_TIME, &position)) {
            const qint64 ms = position / GST_MSECOND;
            if (ms != _lastPosition) {
                _lastPosition = ms;
                if (onPosition) onPosition(ms);
            }
        }
    }

    void readDuration() {
        gint64 duration = 0;
        if (!gst_element_query_duration(_bin, GST_FORMAT_TIME, &duration)) return;
        // Nanoseconds to whole milliseconds: 2,500,000,000 becomes 2500.
        const qint64 ms = duration / GST_MSECOND;
        if (ms == _duration) return;
        _duration = ms;
        if (onDuration) onDuration(ms);
    }

    bool handle(GstMessage* message) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ASYNC_DONE:
            _prerolled = true;
            readDuration();
            if (_pendingSeekMs >= 0) {
                seekNow(std::exchange(_pendingSeekMs, -1));  // another preroll follows
            } else if (_wantPlay && currentState() != GST_STATE_PLAYING) {
                gst_element_set_state(_bin, GST_STATE_PLAYING);
            }
            return true;
        case GST_MESSAGE_DURATION_CHANGED:
            readDuration();
            return true;
        case GST_MESSAGE_STATE_CHANGED: {
            // Elements inside playbin post their own state changes; only that of the whole bin
            // counts.
            if (GST_MESSAGE_SRC(message) != GST_OBJECT(_bin)) return true;
            GstState oldState, newState, pending;
            gst_message_parse_state_changed(message, &oldState, &newState, &pending);
            // The _wantPlay test drops a PLAYING message that was still queued when pause() was
            // called.
            if (newState == GST_STATE_PLAYING && _wantPlay) return status(Status::playing);
            return true;
        }
        case GST_MESSAGE_EOS:
            // A loop jumps back without reporting an end, and _wantPlay stays set so that playback
            // continues.
            if (_loop) {
                seekNow(0);
                return true;
            }
            // The last poll may have read a position short of the end, so the full duration is
            // reported before the status.
            if (_duration >= 0 && onPosition) {
                const auto alive = _alive;
                onPosition(_duration);
                if (!*alive) return false;
            }
            _wantPlay = false;
            if (_keepLoaded) {
                _ended = true;
                gst_element_set_state(_bin, GST_STATE_PAUSED);
                _poll.stop();
            } else {
                release();
            }
            return status(Status::ended);
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = error ? QString::fromUtf8(error->message) : QString();
            if (error) g_error_free(error);
            // Released before the callback, so that a source the callback starts is not shut down
            // afterwards.
            release();
            return status(Status::failed, text);
        }
        default:
            return true;
        }
    }

    GstElement* _bin = nullptr;
    GstBus* _bus = nullptr;
    QTimer _poll;
    QUrl _source;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _prerolled = false;
    bool _ended = false;
    bool _wantPlay = false;
    bool _loop = false;
    bool _keepLoaded = false;
    qint64 _pendingSeekMs = -1;
    qint64 _duration = -1;
    qint64 _lastPosition = -1;
};

}  // namespace

MirtMediaPlayback* gstCreateSilentPlayback() {
    // The unique_ptr deletes an object that is not valid; otherwise release() passes ownership to
    // the caller.
    auto playback = std::make_unique<GstFilePlayback>();
    return playback->valid() ? playback.release() : nullptr;
}
