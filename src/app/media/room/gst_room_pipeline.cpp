/*
 * Builds one room's media graph from textual pipeline descriptions and switches its sources while
 * it runs. Microphone, camera and screen each go from a source through an encoder and RTP
 * payloader into the publisher's webrtcbin, while a received stream gets a decode branch ending in
 * the mixer or in a frame slot. The video chains start on black test pictures, and a Gate shared
 * by the object, the worker's steps and the pad probes decides which buffers pass. linkPublisher
 * belongs before start, because it adds elements without raising their state. Slow work goes to
 * the worker with references of its own, so it can outlive the object.
 */
#include "media/room/gst_room_pipeline.h"

#include "media/room/gst_devices.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QtCore/QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstRoomPipeline, "velkin.media.pipeline")

namespace {

// Gives each room its own pipeline and echo probe name. The canceller finds its probe by name, so
// two rooms alive at once must not share one.
std::atomic<int> gstRoomSerial{0};

// A chain whose source is off runs at one macroblock: the encoder's state is sized by the picture
// (a 1080p VP8 encoder holds tens of megabytes), and an off camera or screen needs only the
// priming frame. Turning it on renegotiates to the full size, which starts on a key frame.
constexpr int kRoomIdleSide = 16;

// Unconnected ends of the description become ghost pads (the TRUE argument), which is why callers
// can ask the result for a pad called "src" or "sink". The bin comes back with a floating
// reference that gst_bin_add takes over. On failure the answer is null and the parser's message
// goes to error, if given.
GstElement* gstRoomParse(const QString& description, QString* error) {
    GError* failure = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &failure);
    // The parser can report an error and still return a partly built bin, so the error decides,
    // not the pointer, and such a bin is released here.
    if (failure) {
        if (error) *error = QString::fromUtf8(failure->message);
        g_error_free(failure);
        if (bin) gst_object_unref(bin);
        return nullptr;
    }
    return bin;
}

// Requests a new sink pad on each call, so the order of calls sets the order of m-lines. Dropping
// the local references leaves the link in place, since both elements keep their own pads.
bool gstRoomLinkToWebrtc(GstElement* chain, GstElement* webrtc) {
    GstPad* src = gst_element_get_static_pad(chain, "src");
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    const bool ok = src && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (src) gst_object_unref(src);
    if (sink) gst_object_unref(sink);
    return ok;
}

// Looks at the negotiated width alone. A pad without caps, or caps without a width, leaves 0,
// which counts as not idle, so the caller lets the buffer through.
bool gstRoomIdleSized(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    int width = 0;
    if (caps) {
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
        gst_caps_unref(caps);
    }
    return width == kRoomIdleSide;
}

// Lets buffers into the encoder only while the camera is on, except the very first (black) frame,
// which fixes the caps the offer needs. Pictures still at the idle size after turning on wait for
// the full size, so a peer's first picture is never a stretched black square.
GstPadProbeReturn gstRoomCameraGate(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto* gate = static_cast<std::shared_ptr<GstRoomPipeline::Gate>*>(data);
    // exchange returns the old value: the first buffer sees false and passes even with the gate
    // shut, and every later one sees true and goes on to the checks below.
    if (!(*gate)->firstPassed.exchange(true)) return GST_PAD_PROBE_OK;
    if (!(*gate)->open.load()) return GST_PAD_PROBE_DROP;
    // The gate can open while 16-pixel pictures are still waiting in the queue; those are dropped
    // here until a buffer arrives under the new caps.
    return gstRoomIdleSized(pad) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// What leaves the encoder goes out only while the source is on: the priming frame stops here, so
// peers make no decoder for a camera that is off; their video branch comes with real pictures.
GstPadProbeReturn gstRoomSendGate(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* gate = static_cast<std::shared_ptr<GstRoomPipeline::Gate>*>(data);
    return (*gate)->open.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Unlike the encoder's gate, this one leaves firstPassed alone. Both camera branches share one
// Gate, so using the allowance here could take the priming frame away from the encoder and leave
// the offer without caps.
GstPadProbeReturn gstRoomPreviewGate(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* gate = static_cast<std::shared_ptr<GstRoomPipeline::Gate>*>(data);
    return (*gate)->open.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Destroy notify of the probes. Each probe owns a heap copy of the shared_ptr, so the Gate lives
// until the last probe and the room object have let go of it.
void gstRoomGateFree(gpointer data) {
    delete static_cast<std::shared_ptr<GstRoomPipeline::Gate>*>(data);
}

void gstRoomGateOutput(GstElement* chain, const char* name,
                       const std::shared_ptr<GstRoomPipeline::Gate>& gate) {
    GstElement* out = gst_bin_get_by_name(GST_BIN(chain), name);
    if (!out) return;
    GstPad* pad = gst_element_get_static_pad(out, "src");
    // A payloader may push the packets of one picture as a buffer list, which a probe for single
    // buffers would not see. Events are not in the mask, so caps still reach webrtcbin while the
    // gate is shut.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      gstRoomSendGate, new std::shared_ptr<GstRoomPipeline::Gate>(gate), gstRoomGateFree);
    gst_object_unref(pad);
    gst_object_unref(out);
}

// For example, 16, 16 and 30 give "video/x-raw,format=I420,width=16,height=16,framerate=30/1".
QString gstRoomRawCaps(int width, int height, int fps) {
    return u"video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1"_s.arg(width).arg(height).arg(fps);
}

// Setting new caps on a running capsfilter makes the elements around it renegotiate, which is how
// a chain changes size without being rebuilt. The element keeps its own reference to the caps, so
// ours is dropped.
void gstRoomSetRawCaps(GstElement* capsfilter, int width, int height, int fps) {
    GstCaps* caps = gst_caps_from_string(gstRoomRawCaps(width, height, fps).toUtf8().constData());
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

}  // namespace

// Builds only the output side: mixer, fixed format, echo probe, sink. An early return leaves
// _valid false and the reason in _error, so callers must check isValid before going further.
GstRoomPipeline::GstRoomPipeline(GstUiPost post, GstRoomMediaSettings settings)
    : _post(std::move(post)), _settings(std::move(settings)) {
    const int serial = ++gstRoomSerial;
    _echoProbeName = u"velkin-echo-%1"_s.arg(serial);
    _pipeline = gst_pipeline_new(u"velkin-room-%1"_s.arg(serial).toUtf8().constData());
    // A new pipeline has a floating reference; sinking it makes this object the owner until the
    // destructor's worker step releases it.
    gst_object_ref_sink(_pipeline);

    QString sink = u"autoaudiosink async=false"_s;
    // With sync=true the fakesink consumes sound at the pace of the clock, as a real device would,
    // instead of as fast as it arrives.
    if (_settings.testSources) sink = u"fakesink sync=true async=false"_s;
    // The mixer sits in the pipeline itself, so that decode branches link to it without ghost pads.
    GstElement* output = gstRoomParse(
        u"capsfilter caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved\" ! "
        "webrtcechoprobe name=%1 ! audioconvert ! audioresample ! %2"_s.arg(_echoProbeName, sink),
        &_error);
    if (!output) return;
    if (!_settings.testSources && !_settings.outputDeviceId.isEmpty()) {
        // A chosen device replaces the default sink.
        if (GstElement* device = gstCreateOutputElement(_settings.outputDeviceId)) {
            // The default sink was already parsed into the bin, so it is looked up and exchanged.
            // If no element can be made for the chosen device, this block is skipped and the
            // default stays.
            GstElement* last = nullptr;
            GstIterator* it = gst_bin_iterate_sinks(GST_BIN(output));
            GValue item = G_VALUE_INIT;
            if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
                last = GST_ELEMENT(g_value_dup_object(&item));
            g_value_unset(&item);
            gst_iterator_free(it);
            if (last) {
                GstPad* sinkPad = gst_element_get_static_pad(last, "sink");
                // The upstream pad has to be fetched before unlinking, because afterwards the sink
                // pad no longer knows its peer and the device could not be put in the same place.
                GstPad* peer = gst_pad_get_peer(sinkPad);
                gst_pad_unlink(peer, sinkPad);
                gst_bin_remove(GST_BIN(output), last);
                g_object_set(device, "async", FALSE, nullptr);
                gst_bin_add(GST_BIN(output), device);
                GstPad* devicePad = gst_element_get_static_pad(device, "sink");
                gst_pad_link(peer, devicePad);
                gst_object_unref(devicePad);
                gst_object_unref(peer);
                gst_object_unref(sinkPad);
                gst_object_unref(last);
            } else {
                gst_object_unref(device);
            }
        }
    }
    gst_bin_add(GST_BIN(_pipeline), output);
    _mixer = gst_element_factory_make("audiomixer", "mix");
    if (!_mixer) {
        _error = u"no audio mixer"_s;
        return;
    }
    // Taken in addition to the floating reference that gst_bin_add claims on the next line. This
    // one belongs to _mixer and keeps the pointer valid until the destructor's worker step.
    gst_object_ref(_mixer);
    gst_bin_add(GST_BIN(_pipeline), _mixer);
    _valid = gst_element_link(_mixer, output);
    if (!_valid) _error = u"output not linked"_s;
}

GstRoomPipeline::~GstRoomPipeline() {
    _post.retire();
    // The worker may run after this object is gone, so the pointers are copied into locals and the
    // lambda captures no member.
    GstElement* pipeline = _pipeline;
    GstElement* mixer = _mixer;
    GstElement* source = _cameraSource;
    GstElement* encoder = _encoder;
    GstElement* volume = _micVolume;
    GstElement* screen = _screenSource;
    GstElement* screenEncoder = _screenEncoder;
    GstElement* cameraCaps = _cameraCaps;
    GstElement* screenCaps = _screenCaps;
    gstRunOffUi([pipeline, mixer, source, encoder, volume, screen, screenEncoder, cameraCaps, screenCaps] {
        // Elements must be in the NULL state before their last reference goes, and reaching it
        // stops the streaming threads that could still be using them.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // Entries are null when linkPublisher was not called or stopped partway, hence the check.
        for (GstElement* e : {mixer, source, encoder, volume, screen, screenEncoder, cameraCaps, screenCaps}) {
            if (e) gst_object_unref(e);
        }
        gst_object_unref(pipeline);
    });
}

// Each chain is parsed, added, tapped and then linked. The first failure returns false with the
// reason in _error, and chains already added stay in the pipeline until it is destroyed.
bool GstRoomPipeline::linkPublisher(GstElement* webrtc, std::shared_ptr<GstAudioMeter> micMeter,
                                    std::shared_ptr<GstFrameSlot> preview) {
    const QString micSource =
        _settings.testSources
            ? u"audiotestsrc is-live=true wave=sine volume=0.3 freq=%1"_s.arg(_settings.toneHz)
            : u"autoaudiosrc"_s;
    auto on = [](bool b) { return b ? u"true"_s : u"false"_s; };
    // A synthesized microphone has no acoustic path from the speaker, so there is no echo to
    // cancel; and on two steady tones the canceller misadapts, mixing the far end's tone into
    // ours, which the far end's canceller then fights in turn, until both tones warble.
    const bool echoCancel = _settings.echoCancellation && !_settings.testSources;
    // The order matters. The canceller works on the raw microphone at 48 kHz mono, the same format
    // the echo probe sees. The volume comes after it, so muting does not disturb its adaptation,
    // and the meter comes after the volume, so a muted microphone measures as silence. Opus is
    // announced over RTP with two channels even for mono sound, and (string) keeps that 2 from
    // being parsed as an integer.
    const QString mic =
        u"%1 ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
        "webrtcdsp probe=%2 echo-cancel=%3 noise-suppression=%4 gain-control=%5 "
        "high-pass-filter=%6 ! "
        "volume name=micvolume ! identity name=micmeter ! audioconvert ! opusenc dtx=%7 "
        "bitrate=32000 ! "
        "rtpopuspay pt=111 ! capsfilter "
        "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
        "clock-rate=48000,encoding-params=(string)2\""_s.arg(
            micSource, _echoProbeName, on(echoCancel),
            on(_settings.noiseSuppression), on(_settings.autoGainControl),
            on(_settings.highPassFilter), on(_settings.dtx));
    GstElement* micChain = gstRoomParse(mic, &_error);
    if (!micChain) return false;
    gst_bin_add(GST_BIN(_pipeline), micChain);
    // gst_bin_get_by_name returns a new reference. Those stored in members here and below are
    // released by the destructor, while local ones are released on the spot.
    _micVolume = gst_bin_get_by_name(GST_BIN(micChain), "micvolume");
    if (GstElement* tap = gst_bin_get_by_name(GST_BIN(micChain), "micmeter")) {
        GstPad* pad = gst_element_get_static_pad(tap, "src");
        gstAttachMeter(pad, std::move(micMeter));
        gst_object_unref(pad);
        gst_object_unref(tap);
    }
    if (!gstRoomLinkToWebrtc(micChain, webrtc)) {
        _error = u"microphone chain not linked"_s;
        return false;
    }

    // Both branches leave the tee through a leaky queue that discards its oldest pictures, so a
    // slow encoder or preview cannot hold up the live source. camcaps stands before the tee and
    // sizes both, though the preview is then scaled to 640x360. The appsink has async=false
    // because it would otherwise wait for a first picture that its gate holds back while the
    // camera is off. At 30 fps, 60 frames put key frames at most two seconds apart.
    const QString camera =
        u"videotestsrc name=camsource is-live=true pattern=black ! "
        "capsfilter name=camcaps caps=%1 ! "
        "tee name=camtee "
        "camtee. ! queue name=encqueue max-size-buffers=2 leaky=downstream ! vp8enc "
        "name=camencoder deadline=1 "
        "cpu-used=8 end-usage=cbr target-bitrate=%2 keyframe-max-dist=60 "
        "error-resilient=partitions threads=2 ! "
        "rtpvp8pay pt=96 picture-id-mode=15-bit ! "
        "capsfilter name=camout "
        "caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000\" "
        "camtee. ! queue name=prevqueue max-size-buffers=1 leaky=downstream ! videoscale ! "
        "videoconvert ! "
        "video/x-raw,format=BGRx,width=640,height=360 ! appsink name=preview max-buffers=1 drop=true sync=false async=false"_s
            .arg(gstRoomRawCaps(kRoomIdleSide, kRoomIdleSide, _settings.fps))
            .arg(_settings.maxBitrate);
    GstElement* camChain = gstRoomParse(camera, &_error);
    if (!camChain) return false;
    gst_bin_add(GST_BIN(_pipeline), camChain);
    _cameraSource = gst_bin_get_by_name(GST_BIN(camChain), "camsource");
    _cameraCaps = gst_bin_get_by_name(GST_BIN(camChain), "camcaps");
    _encoder = gst_bin_get_by_name(GST_BIN(camChain), "camencoder");
    // The probe sits behind the tee, on the encoder queue's output, so what it drops is lost to
    // the encoder alone and the preview is not affected.
    if (GstElement* queue = gst_bin_get_by_name(GST_BIN(camChain), "encqueue")) {
        GstPad* pad = gst_element_get_static_pad(queue, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, gstRoomCameraGate,
                          new std::shared_ptr<Gate>(_cameraGate), gstRoomGateFree);
        gst_object_unref(pad);
        gst_object_unref(queue);
    }
    if (GstElement* queue = gst_bin_get_by_name(GST_BIN(camChain), "prevqueue")) {
        GstPad* pad = gst_element_get_static_pad(queue, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, gstRoomPreviewGate,
                          new std::shared_ptr<Gate>(_cameraGate), gstRoomGateFree);
        gst_object_unref(pad);
        gst_object_unref(queue);
    }
    gstRoomGateOutput(camChain, "camout", _cameraGate);
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(camChain), "preview")) {
        gstAttachFrameSlot(sink, std::move(preview));
        gst_object_unref(sink);
    }
    if (!gstRoomLinkToWebrtc(camChain, webrtc)) {
        _error = u"camera chain not linked"_s;
        return false;
    }

    // Black until a screen is shared; like the camera, only the first frame passes before that.
    const QString screen =
        u"videotestsrc name=scrsource is-live=true pattern=black ! "
        "capsfilter name=scrcaps caps=%1 ! "
        "queue name=scrqueue max-size-buffers=2 leaky=downstream ! vp8enc name=screncoder "
        "deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%2 keyframe-max-dist=60 "
        "error-resilient=partitions threads=2 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
        "capsfilter name=scrout "
        "caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000\""_s
            .arg(gstRoomRawCaps(kRoomIdleSide, kRoomIdleSide, _settings.screenFps))
            .arg(_settings.screenMaxBitrate);
    GstElement* screenChain = gstRoomParse(screen, &_error);
    if (!screenChain) return false;
    gst_bin_add(GST_BIN(_pipeline), screenChain);
    _screenSource = gst_bin_get_by_name(GST_BIN(screenChain), "scrsource");
    _screenCaps = gst_bin_get_by_name(GST_BIN(screenChain), "scrcaps");
    _screenEncoder = gst_bin_get_by_name(GST_BIN(screenChain), "screncoder");
    // Uses the camera's gate function with the screen's own Gate, so the screen has a priming
    // frame of its own and opens independently of the camera.
    if (GstElement* queue = gst_bin_get_by_name(GST_BIN(screenChain), "scrqueue")) {
        GstPad* pad = gst_element_get_static_pad(queue, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, gstRoomCameraGate,
                          new std::shared_ptr<Gate>(_screenGate), gstRoomGateFree);
        gst_object_unref(pad);
        gst_object_unref(queue);
    }
    gstRoomGateOutput(screenChain, "scrout", _screenGate);
    if (!gstRoomLinkToWebrtc(screenChain, webrtc)) {
        _error = u"screen chain not linked"_s;
        return false;
    }
    return true;
}

// The volume element exists only once linkPublisher has built the chain; an earlier call does
// nothing and is not remembered.
void GstRoomPipeline::setMicMuted(bool muted) {
    if (_micVolume) g_object_set(_micVolume, "mute", gboolean(muted), nullptr);
}

// Asking for the state already set is ignored, even with another deviceId, so changing cameras
// means turning off and then on. The new state is recorded at once, while the switch itself
// follows on the worker.
void GstRoomPipeline::setCameraOn(bool on, const QString& deviceId) {
    if (!_cameraSource || on == _cameraOn) return;
    _cameraOn = on;
    // These references belong to the worker step, which releases them at its end; the room may be
    // destroyed before it runs.
    GstElement* source = GST_ELEMENT(gst_object_ref(_cameraSource));
    GstElement* encoder = _encoder ? GST_ELEMENT(gst_object_ref(_encoder)) : nullptr;
    GstElement* caps = _cameraCaps ? GST_ELEMENT(gst_object_ref(_cameraCaps)) : nullptr;
    auto gate = _cameraGate;
    const bool test = _settings.testSources;
    const int width = on ? _settings.width : kRoomIdleSide;
    const int height = on ? _settings.height : kRoomIdleSide;
    const int fps = _settings.fps;
    gstRunOffUi([source, encoder, caps, gate, on, test, deviceId, width, height, fps] {
        // When turning off, the gate shuts before the source is touched, so no picture made during
        // the switch goes out.
        if (!on) gate->open.store(false);
        // The size first when turning on, so a device is opened at the full size.
        if (on && caps) gstRoomSetRawCaps(caps, width, height, fps);
        if (test || deviceId.isEmpty()) {
            gst_util_set_object_arg(G_OBJECT(source), "pattern", on ? "ball" : "black");
        } else {
            gstSwapCameraSource(source, on ? deviceId : QString());
        }
        // The reverse order when turning off: the size shrinks only after the source has been
        // switched, so the device is not asked for a 16x16 picture.
        if (!on && caps) gstRoomSetRawCaps(caps, width, height, fps);
        if (caps) gst_object_unref(caps);
        // Opened last, with size and source already set. When turning off this stores false again,
        // which changes nothing.
        gate->open.store(on);
        if (on && encoder) {
            // Subscribers need a key frame to start drawing.
            GstPad* pad = gst_element_get_static_pad(encoder, "src");
            // The event travels upstream, so sending it to the encoder's source pad delivers it to
            // the encoder as if a receiver had asked. GST_CLOCK_TIME_NONE means as soon as
            // possible.
            gst_pad_send_event(
                pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
        gst_object_unref(source);
        if (encoder) gst_object_unref(encoder);
    });
}

// done is called without a check, so it must hold a function. It is posted, not called directly,
// even when there is no screen chain, so callers can rely on setScreen returning before it runs.
void GstRoomPipeline::setScreen(const QString& display, std::function<void(bool ok)> done) {
    if (!_screenSource) {
        _post.post([done] { done(false); });
        return;
    }
    GstElement* source = GST_ELEMENT(gst_object_ref(_screenSource));
    GstElement* encoder = _screenEncoder ? GST_ELEMENT(gst_object_ref(_screenEncoder)) : nullptr;
    GstElement* caps = _screenCaps ? GST_ELEMENT(gst_object_ref(_screenCaps)) : nullptr;
    auto gate = _screenGate;
    GstUiPost post = _post;
    const int width = _settings.screenWidth;
    const int height = _settings.screenHeight;
    const int fps = _settings.screenFps;
    gstRunOffUi([source, encoder, caps, gate, display, post, done, width, height, fps] {
        // Also shut when going from one display straight to another, so nothing is sent while the
        // sources are exchanged.
        gate->open.store(false);
        bool ok = true;
        // Stopping leaves ok true, so done reports success for an empty display name.
        if (display.isEmpty()) {
            gstSwapVideoSource(source, "scrcaps", nullptr);
        } else {
            GstElement* grab = gst_element_factory_make("ximagesrc", nullptr);
            if (grab) {
                // Without damage tracking ximagesrc grabs the whole picture for each frame instead
                // of only the regions reported as changed.
                g_object_set(grab, "display-name", display.toUtf8().constData(), "use-damage",
                             FALSE, nullptr);
            }
            // The full size is set before the grabber goes in, so the first grabbed picture is
            // already negotiated at that size; a failure is undone below.
            if (caps) gstRoomSetRawCaps(caps, width, height, fps);
            // A null grab, when the ximagesrc plugin is not installed, ends as ok == false just
            // like a failed swap, and the gate then stays shut.
            ok = grab && gstSwapVideoSource(source, "scrcaps", grab);
            gate->open.store(ok);
            if (ok && encoder) {
                GstPad* pad = gst_element_get_static_pad(encoder, "src");
                gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(
                                            GST_CLOCK_TIME_NONE, TRUE, 0));
                gst_object_unref(pad);
            }
        }
        // Stopping and failing both end at the idle size, so the encoder gives up its large
        // picture state. Only a running share keeps the full size.
        if ((display.isEmpty() || !ok) && caps) gstRoomSetRawCaps(caps, kRoomIdleSide, kRoomIdleSide, fps);
        if (caps) gst_object_unref(caps);
        gst_object_unref(source);
        if (encoder) gst_object_unref(encoder);
        post.post([done, ok] { done(ok); });
    });
}

// The incoming pad is linked last, once the branch is joined to the mixer or frame slot and
// running. A kind other than audio or video gives an empty Branch, which removeBranch accepts.
// video may be true with a null bin when parsing failed, so test bin to learn whether a branch
// exists.
GstRoomPipeline::Branch GstRoomPipeline::linkIncoming(GstElement* pipeline, GstElement* mixer,
                                                      GstPad* pad,
                                                      const std::shared_ptr<GstAudioMeter>& meter,
                                                      const std::shared_ptr<GstFrameSlot>& frames) {
    Branch branch;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has just appeared may not have negotiated caps yet; the query then tells what it
    // can carry.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const gchar* media =
        caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media") : nullptr;
    // The string belongs to the caps, so it is copied before they are released.
    const QString kind = media ? QString::fromUtf8(media) : QString();
    if (caps) gst_caps_unref(caps);
    qCDebug(lcGstRoomPipeline) << "incoming" << kind;
    QString description;
    if (kind == u"audio") {
        description =
            u"queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! identity name=meter"_s;
    } else if (kind == u"video") {
        description =
            u"queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! "
            "appsink name=frames max-buffers=1 drop=true sync=false async=false"_s;
        // Set before the bin is built, as it also chooses below between the frame slot and the
        // meter with its mixer pad.
        branch.video = true;
    } else {
        return branch;
    }
    QString error;
    GstElement* bin = gstRoomParse(description, &error);
    if (!bin) {
        qCWarning(lcGstRoomPipeline) << "incoming branch not built:" << error;
        return branch;
    }
    gst_bin_add(GST_BIN(pipeline), bin);
    if (branch.video) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
        gstAttachFrameSlot(sink, frames);
        gst_object_unref(sink);
    } else {
        GstElement* tap = gst_bin_get_by_name(GST_BIN(bin), "meter");
        // Metered before mixing, so the level is that of this stream alone and not of the whole
        // room.
        GstPad* tapPad = gst_element_get_static_pad(tap, "src");
        gstAttachMeter(tapPad, meter);
        gst_object_unref(tapPad);
        gst_object_unref(tap);
        GstPad* src = gst_element_get_static_pad(bin, "src");
        // The requested pad's reference stays in the Branch, because removeBranch needs it to give
        // the pad back to the mixer.
        branch.mixerPad = gst_element_request_pad_simple(mixer, "sink_%u");
        if (gst_pad_link(src, branch.mixerPad) != GST_PAD_LINK_OK)
            qCWarning(lcGstRoomPipeline) << "incoming audio not mixed";
        gst_object_unref(src);
    }
    // Elements added to a running pipeline stay stopped until told otherwise. Without this step,
    // data arriving after the link below would be refused by inactive pads.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        qCWarning(lcGstRoomPipeline) << "incoming pad not linked";
    gst_object_unref(sinkPad);
    // A second reference next to the pipeline's, so the bin is still valid in removeBranch after
    // gst_bin_remove has dropped the other one.
    branch.bin = GST_ELEMENT(gst_object_ref(bin));
    return branch;
}

// Call it once for each Branch: it releases the references held there but cannot clear the
// pointers. The mixer pad goes first, so the mixer stops expecting sound from a branch about to
// stop.
void GstRoomPipeline::removeBranch(GstElement* pipeline, GstElement* mixer, const Branch& branch) {
    if (branch.mixerPad) {
        gst_element_release_request_pad(mixer, branch.mixerPad);
        gst_object_unref(branch.mixerPad);
    }
    if (branch.bin) {
        // Stopped before removal, since outside the pipeline no parent would bring it to NULL
        // before its last reference goes.
        gst_element_set_state(branch.bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), branch.bin);
        gst_object_unref(branch.bin);
    }
}

// Going to PLAYING can take time while devices open, so it runs on the worker, whose own reference
// keeps the pipeline alive if the room is closed meanwhile.
void GstRoomPipeline::start() {
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(_pipeline));
    gstRunOffUi([pipeline] {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gst_object_unref(pipeline);
    });
}
