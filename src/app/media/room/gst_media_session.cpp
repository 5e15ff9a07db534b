/*
 * Negotiates with Janus over one link and ties it to GStreamer peers sharing one pipeline. start()
 * builds pipeline and publisher, then goes through open, attach and join to joined(), which sends
 * the offer and applies the answer. A remote feed gets a subscriber once it is in both _wanted,
 * set by the caller, and _announced, filled from Janus, and the join has brought the private id.
 * Pads arrive on streaming threads and reach the session through _post, where a weak pointer lets
 * late results for a dropped feed be ignored. The first fatal error sets _failed, which stops new
 * subscriptions.
 */
#include "media/room/gst_media_session.h"

#include "media/room/gst_peer.h"
#include "media/room/janus_link.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QJsonArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstSession, "velkin.media.session")

namespace {

// The publisher's media must be up within this, or the connection counts as failed.
constexpr int kSessionPublishTimeoutMs = 15'000;
// A feed Janus announced but refused to serve yet is asked for again after this.
constexpr int kSessionResubscribeMs = 500;

bool sessionIsLoopback(const QUrl& url) {
    const QString host = url.host();
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

// The mid of each m-line of a description, in order, with its kind.
QList<std::pair<QString, QString>> sessionMids(const QString& sdp) {
    QList<std::pair<QString, QString>> out;
    QString kind;
    for (const QStringView line : QStringView(sdp).split(u'\n')) {
        const QStringView l = line.trimmed();
        // With "m=audio 9 UDP/TLS/RTP/SAVPF 96" the kind becomes "audio", and a following
        // "a=mid:0" adds the pair {"audio", "0"}: kind first, then mid. A mid line before the
        // first m-line has no kind and is skipped.
        if (l.startsWith(u"m=")) kind = l.mid(2).split(u' ').value(0).toString();
        if (l.startsWith(u"a=mid:") && !kind.isEmpty()) out.append({kind, l.mid(6).toString()});
    }
    return out;
}

// Reads the mid from the transceiver that webrtcbin's pads carry as a property. If any link of
// that chain is missing the result is empty, and subscribe() falls back to the track's kind.
// g_object_get hands over a reference and a string copy, so both are released here.
QString sessionPadMid(GstPad* pad) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver")) return {};
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!transceiver) return {};
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    QString out = QString::fromUtf8(mid);
    g_free(mid);
    gst_object_unref(transceiver);
    return out;
}

// References to the pipeline and its mixer for code on GStreamer's threads.
struct SessionElements {
    // Takes its own references, so a pad callback or a branch's undo step can use both elements
    // after the session has let go of its pipeline.
    SessionElements(GstElement* p, GstElement* m)
        : pipeline(GST_ELEMENT(gst_object_ref(p))), mixer(GST_ELEMENT(gst_object_ref(m))) {}
    ~SessionElements() {
        gst_object_unref(mixer);
        gst_object_unref(pipeline);
    }
    SessionElements(const SessionElements&) = delete;
    SessionElements& operator=(const SessionElements&) = delete;
    GstElement* pipeline;
    GstElement* mixer;
};

}  // namespace

// One remote feed's receiving side. _subscribers owns it, while the callbacks made in subscribe()
// keep weak pointers: once it is out of the map their lock() fails, even when a newer subscriber
// has the same feed number.
struct GstMediaSession::Subscriber {
    qint64 feed = 0;
    qint64 handle = 0;
    std::unique_ptr<GstPeer> peer;
    QHash<QString, QString> feedMids;  // our mid → the publisher's mid
    QList<std::shared_ptr<GstRoomTrack>> tracks;
    bool started = false;
};

GstMediaSession::GstMediaSession(Config config, QObject* parent)
    : QObject(parent), _config(std::move(config)), _post(this) {}

GstMediaSession::~GstMediaSession() {
    // Retired first, so that work posted from streaming threads no longer reaches an object being
    // taken apart.
    _post.retire();
    _failed = true;
    if (_link) {
        // Cleared before close(), so that closing cannot call back into the half-destroyed
        // session.
        _link->onEvent = nullptr;
        _link->onLost = nullptr;
        _link->close();
    }
    // Peers first: their teardown takes their branches out of the pipeline before it goes.
    _subscribers.clear();
    _publisher.reset();
    _pipeline.reset();
}

void GstMediaSession::start() {
    _pipeline = std::make_unique<GstRoomPipeline>(_post, _config.media);
    if (!_pipeline->isValid()) {
        // Reported from the event loop, so onFailed does not run inside the caller's start(). The
        // timer is bound to this and dies with the session.
        QTimer::singleShot(0, this, [this] { fail(u"media pipeline: "_s + _pipeline->error()); });
        return;
    }
    const bool loopback = sessionIsLoopback(_config.janus.url);
    _publisher = std::make_unique<GstPeer>(_pipeline->pipeline(), GstPeer::Role::publisher,
                                           loopback, _post, u"publisher"_s);
    auto micMeter = std::make_shared<GstAudioMeter>(_post);
    auto preview = std::make_shared<GstFrameSlot>(_post);
    _micTrack = std::make_shared<GstRoomTrack>(MediaTrackKind::audio, nullptr, micMeter);
    _cameraTrack = std::make_shared<GstRoomTrack>(MediaTrackKind::video, preview, nullptr);
    // No local picture of a shared screen: the user is looking at it.
    _screenTrack = std::make_shared<GstRoomTrack>(MediaTrackKind::video, nullptr, nullptr);
    if (!_pipeline->linkPublisher(_publisher->webrtc(), micMeter, preview)) {
        QTimer::singleShot(0, this, [this] { fail(u"media pipeline: "_s + _pipeline->error()); });
        return;
    }
    // setMicOn() and setCameraOn() only store their values while there is no pipeline; what was
    // stored is applied here.
    _pipeline->setMicMuted(!_config.micOn);
    if (_config.cameraOn) setCameraOn(true, _config.cameraDeviceId);
    _publisher->onCandidate = [this](int mline, const QString& candidate) {
        if (_link && _publisherHandle) _link->trickle(_publisherHandle, mline, candidate);
    };
    _publisher->onGatheringDone = [this] {
        if (_link && _publisherHandle) _link->trickleCompleted(_publisherHandle);
    };
    _publisher->onIceState = [this](GstPeer::IceState state) {
        // GstPeer reports a disconnected ICE state as failed too, so a lost connection ends the
        // session without a wait for recovery.
        if (state == GstPeer::IceState::failed) fail(u"publisher ICE failed"_s);
    };
    _publisher->start(false);
    _pipeline->start();

    // The time runs from start() and covers link, join, offer and ICE together. The timer is not
    // cancelled; once _published is set it does nothing.
    QTimer::singleShot(kSessionPublishTimeoutMs, this, [this] {
        if (!_published) fail(u"media transport timed out"_s);
    });
    _link = new JanusLink(this);
    _link->onEvent = [this](qint64 handle, const QJsonObject& m) { janusEvent(handle, m); };
    _link->onLost = [this](const QString& why) { fail(u"janus: "_s + why); };
    _link->open(_config.janus.url, {}, _config.janus.token, [this](const QString& error) {
        if (!error.isEmpty()) return fail(u"janus: "_s + error);
        _link->attach([this](qint64 handle, const QString& error) {
            if (!error.isEmpty()) return fail(u"janus attach: "_s + error);
            // Stored before the join is sent: janusEvent() tells the publisher's events from the
            // subscribers' by it, and trickling candidates needs it.
            _publisherHandle = handle;
            const QJsonObject join{
                {u"request"_s, u"join"_s},        {u"ptype"_s, u"publisher"_s},
                {u"room"_s, _config.janus.room},  {u"id"_s, _config.janus.feed},
                {u"display"_s, _config.identity}, {u"token"_s, _config.janus.token}};
            _link->message(handle, join, {}, [this](const QJsonObject& m, const QString& error) {
                if (!error.isEmpty()) return fail(u"janus join: "_s + error);
                joined(m.value(u"plugindata"_s).toObject().value(u"data"_s).toObject());
            });
        });
    });
}

void GstMediaSession::joined(const QJsonObject& data) {
    // Must come before publishersAnnounced(): subscribeDue() returns at once while the id is 0,
    // and the feeds already in the room would get no subscriber here.
    _privateId = data.value(u"private_id"_s).toInteger();
    publishersAnnounced(data.value(u"publishers"_s).toArray());
    _publisher->createOffer([this](const QString& sdp, const QString& error) {
        if (!error.isEmpty()) return fail(u"offer: "_s + error);
        // Assigns mids by order: the first audio is the microphone, the first video the camera,
        // the second the screen. The screen test stands before the camera test so that one video
        // cannot become both. With audio 0, video 1, video 2: at 1 the camera is still empty, so
        // just _cameraMid becomes 1; at 2 _screenMid becomes 2.
        for (const auto& [kind, mid] : sessionMids(sdp)) {
            if (kind == u"audio" && _micMid.isEmpty()) _micMid = mid;
            if (kind == u"video" && !_cameraMid.isEmpty() && _screenMid.isEmpty())
                _screenMid = mid;
            if (kind == u"video" && _cameraMid.isEmpty()) _cameraMid = mid;
        }
        const QJsonObject configure{
            {u"request"_s, u"configure"_s}, {u"audio"_s, true}, {u"video"_s, true}};
        _link->message(_publisherHandle, configure, {{u"type"_s, u"offer"_s}, {u"sdp"_s, sdp}},
                       [this](const QJsonObject& m, const QString& error) {
                           if (!error.isEmpty()) return fail(u"configure: "_s + error);
                           const QString answer =
                               m.value(u"jsep"_s).toObject().value(u"sdp"_s).toString();
                           if (answer.isEmpty()) return fail(u"configure: no answer"_s);
                           _publisher->setRemoteAnswer(answer, [this](const QString& error) {
                               if (!error.isEmpty()) fail(u"answer: "_s + error);
                           });
                       });
    });
}

void GstMediaSession::janusEvent(qint64 handle, const QJsonObject& m) {
    if (_failed) return;
    const QString kind = m.value(u"janus"_s).toString();
    if (handle == _publisherHandle) {
        if (kind == u"webrtcup") {
            if (!_published) {
                _published = true;
                if (onPublished) onPublished();
            }
        } else if (kind == u"hangup" || kind == u"detached") {
            fail(u"janus hung up"_s);
        } else if (kind == u"event") {
            const QJsonObject data =
                m.value(u"plugindata"_s).toObject().value(u"data"_s).toObject();
            publishersAnnounced(data.value(u"publishers"_s).toArray());
            for (const char* key : {"unpublished", "leaving"}) {
                const QJsonValue v = data.value(QLatin1StringView(key));
                // Only a number names a feed; a missing key or a string is passed over.
                if (v.isDouble()) feedGone(v.toInteger());
            }
            if (data.value(u"videoroom"_s).toString() == u"destroyed")
                fail(u"janus room destroyed"_s);
        }
        return;
    }
    for (const auto& sub : std::as_const(_subscribers)) {
        if (sub->handle != handle) continue;
        // The loop walks the live map and feedGone() removes an entry from it, so the return below
        // must follow at once; going on would use a broken iterator.
        if (kind == u"hangup" || kind == u"detached") feedGone(sub->feed);
        return;
    }
}

void GstMediaSession::publishersAnnounced(const QJsonArray& publishers) {
    for (const QJsonValue& p : publishers) {
        const qint64 feed = p.toObject().value(u"id"_s).toInteger();
        // A missing id reads as 0 and is skipped; our own feed is left out so that we do not
        // receive ourselves.
        if (feed > 0 && feed != _config.janus.feed) _announced.insert(feed);
    }
    subscribeDue();
}

// Unlike dropSubscriber() alone, this also forgets the announcement, so the feed is not subscribed
// to again until Janus announces it anew, even if it is still wanted.
void GstMediaSession::feedGone(qint64 feed) {
    _announced.remove(feed);
    dropSubscriber(feed);
}

void GstMediaSession::setRemoteFeeds(const QSet<qint64>& feeds) {
    _wanted = feeds;
    // A copy of the keys, because dropSubscriber() changes the map. Going from {5, 7} to {7, 9}
    // drops 5, leaves 7 untouched and subscribes to 9 if it has been announced.
    const auto current = _subscribers.keys();
    for (qint64 feed : current) {
        if (!_wanted.contains(feed)) dropSubscriber(feed);
    }
    subscribeDue();
}

void GstMediaSession::subscribeDue() {
    if (_failed || !_link || _privateId == 0)
        return;  // subscribers need the publisher's private id
    for (qint64 feed : std::as_const(_wanted)) {
        if (_announced.contains(feed) && !_subscribers.contains(feed)) subscribe(feed);
    }
}

void GstMediaSession::subscribe(qint64 feed) {
    auto sub = std::make_shared<Subscriber>();
    sub->feed = feed;
    // Entered before Janus answers, so that another subscribeDue() in the meantime does not
    // subscribe to the feed twice.
    _subscribers.insert(feed, sub);
    std::weak_ptr<Subscriber> weak = sub;
    _link->attach([this, weak, feed](qint64 handle, const QString& error) {
        auto sub = weak.lock();
        if (!sub || _failed) return;
        if (!error.isEmpty()) {
            qCInfo(lcGstSession) << "subscriber not attached:" << error;
            _subscribers.remove(feed);
            return;
        }
        sub->handle = handle;
        sub->peer = std::make_unique<GstPeer>(_pipeline->pipeline(), GstPeer::Role::subscriber,
                                              sessionIsLoopback(_config.janus.url), _post,
                                              u"subscriber-%1"_s.arg(feed));
        // The streaming thread holds its own references: the session may be gone by then.
        auto elements =
            std::make_shared<SessionElements>(_pipeline->pipeline(), _pipeline->mixer());
        GstUiPost post = _post;
        // Streaming thread: build the branch and the track, then tell the UI (where the post
        // runs only while this session lives).
        sub->peer->onIncomingPad = [this, elements, post, weak,
                                    feed](GstPad* pad) -> std::function<void()> {
            auto meter = std::make_shared<GstAudioMeter>(post);
            auto frames = std::make_shared<GstFrameSlot>(post);
            const auto branch = GstRoomPipeline::linkIncoming(elements->pipeline, elements->mixer,
                                                              pad, meter, frames);
            if (!branch.bin) return {};
            auto track =
                branch.video
                    ? std::make_shared<GstRoomTrack>(MediaTrackKind::video, frames, nullptr)
                    : std::make_shared<GstRoomTrack>(MediaTrackKind::audio, nullptr, meter);
            const QString mid = sessionPadMid(pad);
            post.post([this, weak, feed, mid, track] {
                auto sub = weak.lock();
                if (!sub || _failed) return;
                sub->tracks.append(track);
                // The join reply filled the map before the offer went to the peer, and pads come
                // from that offer, so an empty value means there is no mapping for this mid.
                QString feedMid = sub->feedMids.value(mid);
                if (feedMid.isEmpty()) {
                    // Without the mapping a call's feed still has one track of each kind.
                    feedMid = track->kind() == MediaTrackKind::audio ? u"audio"_s : u"video"_s;
                }
                if (onRemoteTrack) onRemoteTrack(feed, feedMid, track);
            });
            return [elements, branch] {
                GstRoomPipeline::removeBranch(elements->pipeline, elements->mixer, branch);
            };
        };
        sub->peer->onCandidate = [this, weak](int mline, const QString& candidate) {
            if (auto sub = weak.lock()) _link->trickle(sub->handle, mline, candidate);
        };
        sub->peer->onGatheringDone = [this, weak] {
            if (auto sub = weak.lock()) _link->trickleCompleted(sub->handle);
        };
        sub->peer->onIceState = [this, feed](GstPeer::IceState state) {
            if (state == GstPeer::IceState::failed) feedGone(feed);
        };
        // Queued on the worker ahead of answerOffer() below, so the element is started before the
        // offer reaches it.
        sub->peer->start(true);
        QJsonObject join{{u"request"_s, u"join"_s},
                         {u"ptype"_s, u"subscriber"_s},
                         {u"room"_s, _config.janus.room},
                         {u"streams"_s, QJsonArray{QJsonObject{{u"feed"_s, feed}}}},
                         {u"token"_s, _config.janus.token}};
        if (_privateId) join.insert(u"private_id"_s, _privateId);
        _link->message(
            handle, join, {}, [this, weak, feed](const QJsonObject& m, const QString& error) {
                auto sub = weak.lock();
                if (!sub || _failed) return;
                if (!error.isEmpty()) {
                    // Announced but not ready to serve yet: ask again shortly.
                    qCInfo(lcGstSession) << "subscription refused:" << error;
                    // dropSubscriber(), not feedGone(): the feed must stay announced for the retry
                    // to find it. The timer subscribes again only if the feed is still wanted
                    // then, and another refusal means another 500 ms.
                    dropSubscriber(feed);
                    QTimer::singleShot(kSessionResubscribeMs, this, [this] { subscribeDue(); });
                    return;
                }
                const QJsonObject data =
                    m.value(u"plugindata"_s).toObject().value(u"data"_s).toObject();
                for (const QJsonValue& s : data.value(u"streams"_s).toArray()) {
                    const QJsonObject stream = s.toObject();
                    // Janus numbers the streams of this connection separately: an entry with mid 0
                    // and feed_mid 2 maps our 0 to the publisher's 2, which onRemoteTrack then
                    // gets.
                    sub->feedMids.insert(stream.value(u"mid"_s).toString(),
                                         stream.value(u"feed_mid"_s).toString());
                }
                const QString offer = m.value(u"jsep"_s).toObject().value(u"sdp"_s).toString();
                sub->peer->answerOffer(
                    offer, [this, weak](const QString& sdp, const QString& error) {
                        auto sub = weak.lock();
                        if (!sub || _failed) return;
                        if (!error.isEmpty()) {
                            qCInfo(lcGstSession) << "subscription not answered:" << error;
                            return;
                        }
                        _link->message(sub->handle, {{u"request"_s, u"start"_s}},
                                       {{u"type"_s, u"answer"_s}, {u"sdp"_s, sdp}},
                                       [](const QJsonObject&, const QString&) {});
                    });
            });
    });
}

void GstMediaSession::dropSubscriber(qint64 feed) {
    // Taken out first, so a call coming back from onRemoteFeedGone finds the feed gone already. A
    // feed without a subscriber causes no callback.
    auto sub = _subscribers.take(feed);
    if (!sub) return;
    if (sub->handle && _link && !_failed) _link->detach(sub->handle);
    sub->tracks.clear();
    sub->peer.reset();
    if (onRemoteFeedGone) onRemoteFeedGone(feed);
}

void GstMediaSession::setMicOn(bool on) {
    _config.micOn = on;
    if (_pipeline) _pipeline->setMicMuted(!on);
}

void GstMediaSession::setCameraOn(bool on, const QString& deviceId) {
    _config.cameraOn = on;
    _config.cameraDeviceId = deviceId;
    if (_pipeline) _pipeline->setCameraOn(on, deviceId);
}

void GstMediaSession::setScreen(const QString& display, std::function<void(bool ok)> done) {
    if (!_pipeline || _failed) {
        // done is called without a check, so it must not be empty. It does not run at all if the
        // session is destroyed first.
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    _pipeline->setScreen(display, std::move(done));
}

// Reports the first cause and drops later ones. The flag is set before onFailed so that calls made
// from there see a failed session. Nothing is torn down here; that is left to the destructor.
void GstMediaSession::fail(const QString& why) {
    if (_failed) return;
    _failed = true;
    qCInfo(lcGstSession) << "media session failed:" << why;
    if (onFailed) onFailed(why);
}
