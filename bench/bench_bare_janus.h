/*
 * Publishes a test tone, and a test picture if asked, into a Janus video room and decodes what
 * other publishers send there. benchControlJoin gets the admission object; bareStart uses it to
 * open the session, join and offer; bareSubscribe then attaches a second handle on the same link
 * and answers the offer Janus makes. Both return at once and go on through callbacks, so callers
 * wait with benchWait on the state in BareSide. bareSubscribe needs the private id from the
 * publisher's join reply, so it must run after that reply.
 */
#pragma once

// The bare webrtcbin client the media benchmarks compare with, signalled straight to Janus with
// the admission the room control gave (one publisher, one subscriber per other feed, each its own
// pipeline), and the waits and process figures they share.
#include "dev_client.h"
#include "media/room/gst_peer.h"
#include "media/room/gst_taps.h"
#include "media/room/janus_link.h"

#include <gst/gst.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include <utility>

namespace bench_janus {

using namespace Qt::StringLiterals;

// Runs the event loop for ms, sleeping while there is nothing to do. (processEvents with a time
// drops WaitForMoreEvents: looping on it spins a whole core, which the figures would count.)
inline void benchSpin(int ms) {
    // The timer ends this local loop alone, so the application's own loop is untouched.
    // PreciseTimer keeps short waits near the millisecond, where a coarse timer may be off by some
    // percent.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks done every 10 ms of a running event loop.
inline bool benchWait(const std::function<bool()>& done, int timeoutMs) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. With 25 ms the tests fall at about 0, 10, 20 and 30 ms, and the last one gives
    // up.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        benchSpin(10);
    }
    return true;
}

// User plus system time of all threads of this process since it started; a round's cost is the
// difference of two calls. 2 s + 1 s and 250000 µs + 500000 µs give 3.75.
inline double benchCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds; its resident memory in MB.
inline std::pair<double, double> benchProcess(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    // A process that has gone, or whose file can't be read, counts as zero for both figures.
    if (!stat.open(QIODevice::ReadOnly)) return {0, 0};
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one. The state, field 3 in proc's numbering, becomes index
    // 0; hence 11 and 12 are utime and stime (14 and 15), and 21 is the resident size (24).
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const double cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    // The resident size is counted in pages: 25600 pages of 4096 bytes give 100 MB.
    const double rssMb =
        fields.value(21).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return {cpu, rssMb};
}

// The resident memory at this moment, not the peak that getrusage would report.
inline double benchRssMb() {
    return benchProcess(getpid()).second;
}

// Both limits are strict: for 440 Hz a reading of 430 passes and 455 does not. bareStart's tone,
// at volume 0.3, peaks near -10.5 dBFS, well above the -30 limit.
inline bool benchHears(const GstAudioReading& r, double hz) {
    return r.dbfs > -30.0 && std::abs(r.hz - hz) < 15.0;
}

// --- the bare client: one Janus session, a publisher and a subscriber, each its own pipeline ---

struct BareSide {
    // The order of these members matters: post takes the address of context, and meter is built
    // from post. The callbacks set below keep references to the whole object, so it must stay in
    // place while they can run.
    QObject context;
    GstUiPost post{&context};
    JanusLink link;
    // Each pipeline is held by a reference of this object's own, given back in the destructor;
    // null means that side was never started.
    GstElement* pubPipeline = nullptr;
    GstElement* subPipeline = nullptr;
    std::unique_ptr<GstPeer> publisher;
    std::unique_ptr<GstPeer> subscriber;
    std::shared_ptr<GstAudioMeter> meter = std::make_shared<GstAudioMeter>(post);
    GstAudioReading last;
    // Every audio branch after the first has a meter of its own; heard holds each branch's latest.
    std::vector<std::shared_ptr<GstAudioMeter>> meters;
    // The number of audio branches made so far. It is shared and atomic because the pad callback
    // raises it on a streaming thread.
    std::shared_ptr<std::atomic<int>> branches = std::make_shared<std::atomic<int>>(0);
    QList<GstAudioReading> heard;
    // The publishers Janus listed when this side joined.
    QList<qint64> feedsAtJoin;
    // Video frames decoded from the subscription (written on a streaming thread).
    std::shared_ptr<std::atomic<qint64>> videoFrames = std::make_shared<std::atomic<qint64>>(0);
    // Both handles are 0 until Janus answers the attach that creates them.
    qint64 pubHandle = 0;
    qint64 subHandle = 0;
    qint64 privateId = 0;
    bool published = false;

    // The post is retired and the link closed first, as their callbacks refer to this object. The
    // peers go next, while the pipelines they were given are still held here, and the pipelines
    // last.
    ~BareSide() {
        post.retire();
        link.close();
        subscriber.reset();
        publisher.reset();
        for (GstElement* p : {subPipeline, pubPipeline}) {
            if (!p) continue;
            gstRunOffUi([p] {
                // GStreamer wants an element in the NULL state before its last reference is
                // dropped, so the two calls keep this order.
                gst_element_set_state(p, GST_STATE_NULL);
                gst_object_unref(p);
            });
        }
    }
};

inline GstElement* benchParse(const QString& description) {
    GError* error = nullptr;
    // TRUE turns the unlinked ends into ghost pads of the bin. A source chain therefore offers a
    // "src" pad and a receiving branch a "sink" pad, the names the callers look up.
    GstElement* bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error) {
        std::fprintf(stderr, "bare pipeline: %s\n", error->message);
        g_error_free(error);
    }
    return bin;
}

inline void benchLink(GstElement* chain, GstElement* webrtc) {
    // Each requested sink pad gives webrtcbin one more media section to offer. The chain must
    // already be in the pipeline, since pads without a common parent refuse to link. The
    // references dropped here are only the local ones.
    GstPad* src = gst_element_get_static_pad(chain, "src");
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    gst_pad_link(src, sink);
    gst_object_unref(src);
    gst_object_unref(sink);
}

inline void bareStart(BareSide& s, const QJsonObject& janus, double hz, bool video) {
    const QUrl url(janus.value(u"url"_s).toString());
    const QString token = janus.value(u"token"_s).toString();
    const qint64 room = janus.value(u"room"_s).toInteger();
    const qint64 feed = janus.value(u"feed"_s).toInteger();
    s.pubPipeline = gst_pipeline_new(nullptr);
    // A new pipeline comes with a floating reference; sinking it makes it a real one that the
    // destructor can release.
    gst_object_ref_sink(s.pubPipeline);
    s.publisher = std::make_unique<GstPeer>(s.pubPipeline, GstPeer::Role::publisher, true, s.post,
                                            u"bare-pub"_s);
    // The payload number must be the same in the payloader and in the caps. Two channels are
    // declared although the tone is mono, because RTP signals Opus as two channels whatever it
    // carries.
    GstElement* audio = benchParse(
        u"audiotestsrc is-live=true wave=sine volume=0.3 freq=%1 ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=1 ! opusenc dtx=true bitrate=32000 ! rtpopuspay pt=111 ! "
        "capsfilter "
        "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
        "encoding-params=(string)2\""_s.arg(hz));
    gst_bin_add(GST_BIN(s.pubPipeline), audio);
    benchLink(audio, s.publisher->webrtc());
    if (video) {
        // A live source paces itself at 30 frames a second, so a key frame distance of 60 means
        // one at least every two seconds.
        GstElement* camera = benchParse(
            u"videotestsrc is-live=true pattern=ball ! "
            u"video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
            "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=1700000 "
            "keyframe-max-dist=60 "
            "error-resilient=partitions threads=2 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
            "capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000\""_s);
        gst_bin_add(GST_BIN(s.pubPipeline), camera);
        benchLink(camera, s.publisher->webrtc());
    }
    // The handle is read when a candidate arrives, not now, when it is still 0. The offer that
    // sets gathering off is asked for only after the attach reply has filled it in.
    s.publisher->onCandidate = [&s](int m, const QString& c) { s.link.trickle(s.pubHandle, m, c); };
    s.publisher->onGatheringDone = [&s] { s.link.trickleCompleted(s.pubHandle); };
    s.publisher->start(false);
    gstRunOffUi([p = s.pubPipeline] { gst_element_set_state(p, GST_STATE_PLAYING); });
    // Janus sends webrtcup once a handle's peer connection stands, so published means more than an
    // accepted offer. Events of the subscriber's handle are passed over.
    s.link.onEvent = [&s](qint64 handle, const QJsonObject& m) {
        if (handle == s.pubHandle && m.value(u"janus"_s).toString() == u"webrtcup")
            s.published = true;
    };
    // Each step starts in the reply to the one before: open, attach, join, offer, configure,
    // answer. If opening fails the chain ends and published stays false, so the caller's wait runs
    // out.
    s.link.open(url, {}, token, [&s, room, feed, token](const QString& error) {
        if (!error.isEmpty()) return;
        s.link.attach([&s, room, feed, token](qint64 handle, const QString&) {
            s.pubHandle = handle;
            s.link.message(handle,
                           {{u"request"_s, u"join"_s},
                            {u"ptype"_s, u"publisher"_s},
                            {u"room"_s, room},
                            {u"id"_s, feed},
                            {u"token"_s, token}},
                           {}, [&s](const QJsonObject& m, const QString&) {
                               const auto data = m[u"plugindata"_s][u"data"_s];
                               s.privateId = data[u"private_id"_s].toInteger();
                               for (const auto& p : data[u"publishers"_s].toArray())
                                   s.feedsAtJoin.append(p[u"id"_s].toInteger());
                               // The offer waits for the join reply because Janus takes a
                               // configure only from a handle that has joined as publisher.
                               s.publisher->createOffer([&s](const QString& sdp, const QString&) {
                                   s.link.message(s.pubHandle,
                                                  {{u"request"_s, u"configure"_s},
                                                   {u"audio"_s, true},
                                                   {u"video"_s, true}},
                                                  {{u"type"_s, u"offer"_s}, {u"sdp"_s, sdp}},
                                                  [&s](const QJsonObject& m, const QString&) {
                                                      s.publisher->setRemoteAnswer(
                                                          m[u"jsep"_s][u"sdp"_s].toString(),
                                                          [](const QString&) {});
                                                  });
                               });
                           });
        });
    });
}

// One subscriber for all of otherFeeds (a stream each); every audio branch decodes into a meter.
inline void bareSubscribe(BareSide& s, const QJsonObject& janus, const QList<qint64>& otherFeeds) {
    // otherFeeds must name at least one feed: meter 0 exists in every case and writes to heard[0].
    const qint64 room = janus.value(u"room"_s).toInteger();
    const QString token = janus.value(u"token"_s).toString();
    s.subPipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(s.subPipeline);
    s.subscriber = std::make_unique<GstPeer>(s.subPipeline, GstPeer::Role::subscriber, true, s.post,
                                             u"bare-sub"_s);
    // The meters are made here, on the UI thread; the pads come on a streaming thread.
    s.meters = {s.meter};
    s.heard = QList<GstAudioReading>(otherFeeds.size());
    for (qsizetype i = 1; i < otherFeeds.size(); ++i)
        s.meters.push_back(std::make_shared<GstAudioMeter>(s.post));
    for (qsizetype i = 0; i < qsizetype(s.meters.size()); ++i) {
        s.meters[size_t(i)]->onReading = [&s, i](const GstAudioReading& r) {
            s.heard[i] = r;
            if (i == 0) s.last = r;
        };
    }
    // The pad callback runs on a streaming thread, so it captures these copies and shared pointers
    // and does not touch the BareSide.
    const auto meters = s.meters;
    const auto branches = s.branches;
    GstElement* pipeline = s.subPipeline;
    const auto frames = s.videoFrames;
    s.subscriber->onIncomingPad = [meters, branches, frames, pipeline](GstPad* pad) -> std::function<void()> {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const QString media =
            QString::fromUtf8(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media"));
        // The media name belongs to the caps; it has been copied into a QString before they are
        // released.
        gst_caps_unref(caps);
        // The audio sink keeps to the clock as playback would, while the video sink takes frames
        // as fast as they are decoded. async=false lets a sink join the running pipeline without
        // holding its state back for a first buffer.
        GstElement* branch = benchParse(
            media == u"audio"
                ? u"queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                  "audio/x-raw,format=S16LE,rate=48000,channels=1 ! identity name=meter ! fakesink sync=true async=false"_s
                : u"queue ! rtpvp8depay ! vp8dec ! fakesink name=frames sync=false async=false"_s);
        gst_bin_add(GST_BIN(pipeline), branch);
        if (GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "frames")) {
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            // The probe owns a heap copy of the shared pointer, freed by the destroy callback when
            // the probe goes, so the counter outlives whichever side ends first.
            gst_pad_add_probe(
                sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo*, gpointer data) {
                    (*static_cast<std::shared_ptr<std::atomic<qint64>>*>(data))->fetch_add(1);
                    return GST_PAD_PROBE_OK;
                },
                new std::shared_ptr<std::atomic<qint64>>(frames),
                [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>>*>(data); });
            gst_object_unref(sinkPad);
            gst_object_unref(sink);
        }
        if (GstElement* tap = gst_bin_get_by_name(GST_BIN(branch), "meter")) {
            // Indexes follow the order in which audio pads appear, so heard[1] is the second
            // branch and not necessarily otherFeeds[1]. A branch beyond the meters is still
            // decoded, only unmeasured.
            const int index = branches->fetch_add(1);
            if (index < int(meters.size())) {
                GstPad* tapPad = gst_element_get_static_pad(tap, "src");
                gstAttachMeter(tapPad, meters[size_t(index)]);
                gst_object_unref(tapPad);
            }
            gst_object_unref(tap);
        }
        // The branch is brought to the pipeline's state before the link is made; an inactive pad
        // would refuse the first buffers.
        gst_element_sync_state_with_parent(branch);
        GstPad* sink = gst_element_get_static_pad(branch, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        return {};
    };
    s.subscriber->onCandidate = [&s](int m, const QString& c) {
        s.link.trickle(s.subHandle, m, c);
    };
    s.subscriber->onGatheringDone = [&s] { s.link.trickleCompleted(s.subHandle); };
    gstRunOffUi([p = s.subPipeline] { gst_element_set_state(p, GST_STATE_PLAYING); });
    s.subscriber->start(true);
    QJsonArray streams;
    for (const qint64 feed : otherFeeds) streams.append(QJsonObject{{u"feed"_s, feed}});
    // Here the roles turn round: Janus answers the join with an offer and this side replies. An
    // entry naming only a feed asks for all of that feed's streams.
    s.link.attach([&s, room, token, streams](qint64 handle, const QString&) {
        s.subHandle = handle;
        s.link.message(handle,
                       {{u"request"_s, u"join"_s},
                        {u"ptype"_s, u"subscriber"_s},
                        {u"room"_s, room},
                        {u"streams"_s, streams},
                        {u"private_id"_s, s.privateId},
                        {u"token"_s, token}},
                       {}, [&s](const QJsonObject& m, const QString& error) {
                           if (!error.isEmpty()) {
                               std::fprintf(stderr, "bare subscribe: %s\n", qPrintable(error));
                               return;
                           }
                           s.subscriber->answerOffer(
                               m[u"jsep"_s][u"sdp"_s].toString(),
                               [&s](const QString& sdp, const QString&) {
                                   // Janus sends media only after this start request, which
                                   // carries the answer to its offer.
                                   s.link.message(s.subHandle, {{u"request"_s, u"start"_s}},
                                                  {{u"type"_s, u"answer"_s}, {u"sdp"_s, sdp}},
                                                  [](const QJsonObject&, const QString&) {});
                               });
                       });
    });
}

inline void bareSubscribe(BareSide& s, const QJsonObject& janus, qint64 otherFeed) {
    bareSubscribe(s, janus, QList<qint64>{otherFeed});
}

// Returns the admission object that bareStart reads. A connection that fails, or no "joined"
// within 10 s, gives an empty object.
inline QJsonObject benchControlJoin(WsClient& ws, const QString& url, const QString& token) {
    if (!ws.open(QUrl(url))) return {};
    ws.send({{u"type"_s, u"join"_s}, {u"token"_s, token}, {u"protocol"_s, 1}});
    const auto joined = ws.next(u"joined"_s, 10000);
    return joined ? joined->value(u"janus"_s).toObject() : QJsonObject{};
}

}  // namespace bench_janus
