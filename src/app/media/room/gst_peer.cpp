/*
 * Wraps a webrtcbin element so that its owner stays on the UI thread while GStreamer calls in from
 * threads of its own. State lives in Shared, which signal handlers and promise callbacks reach
 * through weak references; their results are posted back to the UI loop. Work that may block goes
 * to gstRunOffUi(), in the order start, descriptions, teardown. createOffer() waits until the sink
 * pads have caps, while answerOffer() sets the remote offer and then creates the answer. The
 * destructor hands the element to the worker, which stops it and interrupts promises still open.
 */
#include "media/room/gst_peer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QtCore/QLoggingCategory>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstPeer, "velkin.media.peer")

struct GstPeer::Shared {
    GstPeer* owner = nullptr;  // UI thread only; null once the peer is gone
    GstUiPost post;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GObject* ice = nullptr;  // kept: the agent must live as long as the address added to it
    std::mutex mutex;        // guards what follows
    GstWebRTCDataChannel* channel = nullptr;
    // Copied from onIncomingPad by start(), because pads arrive on streaming threads and must not
    // read the peer's own member.
    std::function<std::function<void()>(GstPad*)> incoming;
    SdpDone offerDone;
    // Caps arrive pad by pad, perhaps on several threads; this lets one create-offer through for
    // each createOffer().
    bool offerAsked = false;
    std::vector<std::function<void()>> teardown;
    bool closing = false;  // the teardown took its steps
    // Promises webrtcbin has not answered yet, each with a reference of ours: a closing
    // webrtcbin may drop them unanswered, so the teardown interrupts what is left.
    std::set<GstPromise*> promises;
};

namespace {

using SharedRef = std::weak_ptr<GstPeer::Shared>;

// Signals and promises carry plain pointers, so each gets its own weak reference on the heap,
// deleted by the matching free function below. A strong one would keep Shared alive for as long as
// the element has handlers.
SharedRef* gstPeerRef(const std::shared_ptr<GstPeer::Shared>& s) {
    return new SharedRef(s);
}
void gstPeerRefFree(gpointer data, GClosure*) {
    delete static_cast<SharedRef*>(data);
}
void gstPeerRefFreePlain(gpointer data) {
    delete static_cast<SharedRef*>(data);
}

std::shared_ptr<GstPeer::Shared> gstPeerLock(gpointer data) {
    return static_cast<SharedRef*>(data)->lock();
}

// Adds a second reference for the set and returns the same pointer, so it can stand in the emit
// call itself: the promise is then tracked before webrtcbin can answer it. Must not be called with
// the mutex held.
GstPromise* gstPeerTrackPromise(const std::shared_ptr<GstPeer::Shared>& s, GstPromise* promise) {
    std::lock_guard lock(s->mutex);
    s->promises.insert(gst_promise_ref(promise));
    return promise;
}

void gstPeerUntrackPromise(const std::shared_ptr<GstPeer::Shared>& s, GstPromise* promise) {
    if (!s) return;
    std::lock_guard lock(s->mutex);
    // Erasing succeeds once, so the extra reference is dropped once; the callback's own reference
    // still keeps the promise alive here.
    if (s->promises.erase(promise)) gst_promise_unref(promise);
}

// Runs fn with the peer on the UI loop, if the peer is still there then.
void gstPeerPost(const std::shared_ptr<GstPeer::Shared>& s, std::function<void(GstPeer&)> fn) {
    s->post.post([weak = SharedRef(s), fn = std::move(fn)] {
        auto locked = weak.lock();
        // Both tests are needed: during teardown the worker still holds Shared, but the destructor
        // has cleared owner already.
        if (locked && locked->owner) fn(*locked->owner);
    });
}

// A description set without complaint replies with nothing.
QString gstPeerReplyError(const GstStructure* reply) {
    if (!reply) return {};
    if (gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        QString text = error ? QString::fromUtf8(error->message) : u"error"_s;
        if (error) g_error_free(error);
        return text;
    }
    return {};
}

void gstPeerOnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto s = gstPeerLock(data);
    if (!s) return;
    const QString text = QString::fromUtf8(candidate);
    gstPeerPost(s, [mline, text](GstPeer& p) {
        if (p.onCandidate) p.onCandidate(int(mline), text);
    });
}

void gstPeerOnGathering(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    auto s = gstPeerLock(data);
    if (!s) return;
    gstPeerPost(s, [](GstPeer& p) {
        if (p.onGatheringDone) p.onGatheringDone();
    });
}

void gstPeerOnIceState(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    GstPeer::IceState mapped = GstPeer::IceState::checking;
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
        state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
        mapped = GstPeer::IceState::connected;
    } else if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
               state == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED) {
        mapped = GstPeer::IceState::failed;
    } else {
        return;
    }
    auto s = gstPeerLock(data);
    if (!s) return;
    gstPeerPost(s, [mapped](GstPeer& p) {
        if (p.onIceState) p.onIceState(mapped);
    });
}

void gstPeerOnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    // webrtcbin's sink pads, which carry what we send, are announced here too.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto s = gstPeerLock(data);
    if (!s) return;
    std::function<std::function<void()>(GstPad*)> incoming;
    {
        std::lock_guard lock(s->mutex);
        // Copied under the lock but called without it: building a branch takes time, and a
        // callback that used addTeardown() would need the same mutex.
        incoming = s->incoming;
    }
    if (!incoming) return;
    auto undo = incoming(pad);
    if (!undo) return;
    // The peer may be destroyed while incoming() builds its branch. Testing closing and adding the
    // step under one lock means the step is either taken by the teardown or queued from here, not
    // lost.
    std::lock_guard lock(s->mutex);
    if (s->closing) {
        // The teardown already ran its steps: this one follows it on the worker.
        gstRunOffUi(std::move(undo));
        return;
    }
    s->teardown.push_back(std::move(undo));
}

void gstPeerOnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto s = gstPeerLock(data);
    if (!s || !bytes) return;
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    QByteArray copy(raw, qsizetype(size));
    gstPeerPost(s, [copy](GstPeer& p) {
        if (p.onData) p.onData(copy);
    });
}

void gstPeerOnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    auto s = gstPeerLock(data);
    if (!s || !text) return;
    // Text and binary messages both end in onData, which cannot tell them apart; text stops at its
    // terminating zero.
    QByteArray copy(text);
    gstPeerPost(s, [copy](GstPeer& p) {
        if (p.onData) p.onData(copy);
    });
}

void gstPeerWatchChannel(const std::shared_ptr<GstPeer::Shared>& s, GstWebRTCDataChannel* channel) {
    g_signal_connect_data(channel, "on-message-data", G_CALLBACK(gstPeerOnMessageData),
                          gstPeerRef(s), gstPeerRefFree, GConnectFlags(0));
    g_signal_connect_data(channel, "on-message-string", G_CALLBACK(gstPeerOnMessageString),
                          gstPeerRef(s), gstPeerRefFree, GConnectFlags(0));
}

void gstPeerOnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto s = gstPeerLock(data);
    if (!s) return;
    gstPeerWatchChannel(s, channel);
    std::lock_guard lock(s->mutex);
    // A channel from the other side is kept only if there is none yet, while gstPeerOpenChannel()
    // replaces what it finds, so our own channel wins in either order.
    if (!s->channel) s->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
}

void gstPeerOpenChannel(const std::shared_ptr<GstPeer::Shared>& s) {
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(s->webrtc, "create-data-channel", "velkin", nullptr, &channel);
    if (!channel) {
        qCWarning(lcGstPeer) << "no data channel";
        return;
    }
    gstPeerWatchChannel(s, channel);
    std::lock_guard lock(s->mutex);
    if (s->channel) gst_object_unref(s->channel);
    s->channel = channel;
}

// --- offer (publisher) ---

void gstPeerOfferCreated(GstPromise* promise, gpointer data) {
    auto s = gstPeerLock(data);
    gstPeerUntrackPromise(s, promise);
    // The reply belongs to the promise: read it in full before letting the promise go.
    const GstStructure* reply = gst_promise_get_reply(promise);
    QString error = gstPeerReplyError(reply);
    GstWebRTCSessionDescription* offer = nullptr;
    if (error.isEmpty())
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!s) {
        if (offer) gst_webrtc_session_description_free(offer);
        return;
    }
    QString sdp;
    if (offer) {
        // Setting the local description starts ICE gathering; no promise is passed, so its outcome
        // is not awaited. The text handed on is the offer as created, and candidates follow
        // through onCandidate.
        g_signal_emit_by_name(s->webrtc, "set-local-description", offer, nullptr);
        gchar* text = gst_sdp_message_as_text(offer->sdp);
        sdp = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(offer);
    } else if (error.isEmpty()) {
        error = u"no offer"_s;
    }
    GstPeer::SdpDone done;
    {
        std::lock_guard lock(s->mutex);
        done = std::move(s->offerDone);
        // A moved-from std::function may still hold something, and gstPeerTryOffer() takes a
        // non-empty offerDone as a waiting request, so it is cleared explicitly.
        s->offerDone = nullptr;
    }
    if (!done) return;
    if (sdp.isEmpty() && error.isEmpty()) error = u"no offer"_s;
    s->post.post([done, sdp, error] { done(sdp, error); });
}

// True when the sink pads walked here all have caps, false when there are none at all. With three
// pads and caps on two, the offer waits for the third: webrtcbin describes its media from the
// caps, so asking earlier could leave a stream undescribed.
bool gstPeerAllSinkCaps(GstElement* webrtc) {
    bool all = true;
    bool any = false;
    GstIterator* it = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        any = true;
        if (!gst_pad_has_current_caps(pad)) all = false;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return any && all;
}

void gstPeerTryOffer(const std::shared_ptr<GstPeer::Shared>& s) {
    {
        std::lock_guard lock(s->mutex);
        // Called from the worker and from caps notifications. Without a waiting request, or once
        // create-offer is on its way, there is nothing to do; test and flag share one lock so that
        // a single caller gets through.
        if (!s->offerDone || s->offerAsked) return;
        if (!gstPeerAllSinkCaps(s->webrtc)) return;
        s->offerAsked = true;
    }
    GstPromise* promise =
        gst_promise_new_with_change_func(gstPeerOfferCreated, gstPeerRef(s), gstPeerRefFreePlain);
    // Sent outside the lock, since gstPeerTrackPromise() takes the same mutex, which is not
    // recursive, and would deadlock.
    g_signal_emit_by_name(s->webrtc, "create-offer", nullptr, gstPeerTrackPromise(s, promise));
}

void gstPeerOnSinkCaps(GstPad*, GParamSpec*, gpointer data) {
    if (auto s = gstPeerLock(data)) gstPeerTryOffer(s);
}

// --- answer (subscriber) and remote descriptions ---

struct GstPeerRemoteStep {
    SharedRef peer;
    std::function<void(const std::shared_ptr<GstPeer::Shared>&, const QString& error)> next;
};

void gstPeerRemoteSet(GstPromise* promise, gpointer data) {
    auto* step = static_cast<GstPeerRemoteStep*>(data);
    gstPeerUntrackPromise(step->peer.lock(), promise);
    const QString error = gstPeerReplyError(gst_promise_get_reply(promise));
    gst_promise_unref(promise);
    if (auto s = step->peer.lock()) step->next(s, error);
}

void gstPeerRemoteStepFree(gpointer data) {
    delete static_cast<GstPeerRemoteStep*>(data);
}

void gstPeerSetRemote(
    const std::shared_ptr<GstPeer::Shared>& s, GstWebRTCSDPType type, const QString& sdp,
    std::function<void(const std::shared_ptr<GstPeer::Shared>&, const QString& error)> next) {
    GstSDPMessage* message = nullptr;
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK || !message) {
        if (message) gst_sdp_message_free(message);
        next(s, u"unreadable session description"_s);
        return;
    }
    // The description takes over the parsed message, so freeing it at the end frees both.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
    GstPromise* promise = gst_promise_new_with_change_func(
        gstPeerRemoteSet, new GstPeerRemoteStep{SharedRef(s), std::move(next)},
        gstPeerRemoteStepFree);
    g_signal_emit_by_name(s->webrtc, "set-remote-description", desc, gstPeerTrackPromise(s, promise));
    gst_webrtc_session_description_free(desc);
}

void gstPeerSetRemoteLater(
    const std::shared_ptr<GstPeer::Shared>& s, GstWebRTCSDPType type, const QString& sdp,
    std::function<void(const std::shared_ptr<GstPeer::Shared>&, const QString& error)> next) {
    gstRunOffUi([weak = SharedRef(s), type, sdp, next = std::move(next)] {
        if (auto locked = weak.lock()) gstPeerSetRemote(locked, type, sdp, next);
    });
}

struct GstPeerAnswerStep {
    SharedRef peer;
    GstPeer::SdpDone done;
};

void gstPeerAnswerCreated(GstPromise* promise, gpointer data) {
    auto* step = static_cast<GstPeerAnswerStep*>(data);
    gstPeerUntrackPromise(step->peer.lock(), promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    QString error = gstPeerReplyError(reply);
    GstWebRTCSessionDescription* answer = nullptr;
    if (error.isEmpty())
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    auto s = step->peer.lock();
    QString sdp;
    if (s && answer) {
        g_signal_emit_by_name(s->webrtc, "set-local-description", answer, nullptr);
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        sdp = QString::fromUtf8(text);
        g_free(text);
    } else if (error.isEmpty()) {
        error = u"no answer"_s;
    }
    if (answer) gst_webrtc_session_description_free(answer);
    if (!s) return;
    s->post.post([done = step->done, sdp, error] { done(sdp, error); });
}

void gstPeerAnswerStepFree(gpointer data) {
    delete static_cast<GstPeerAnswerStep*>(data);
}

}  // namespace

GstPeer::GstPeer(GstElement* pipeline, Role role, bool loopbackOnly, GstUiPost post,
                 const QString& name)
    : _shared(std::make_shared<Shared>()) {
    auto& s = *_shared;
    s.owner = this;
    s.post = std::move(post);
    s.pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    s.webrtc = gst_element_factory_make("webrtcbin", name.toUtf8().constData());
    // The factory returns a floating reference; sinking it makes it ours, so the bin adds its own
    // and the element outlives gst_bin_remove() until the worker releases it.
    gst_object_ref_sink(s.webrtc);
    g_object_set(s.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100,
                 nullptr);
    // An address added by hand makes the agent gather on that address alone instead of on the
    // machine's interfaces. If it cannot be added, the peer goes on unrestricted with a warning.
    if (loopbackOnly) {
        g_object_get(s.webrtc, "ice-agent", &s.ice, nullptr);
        gboolean added = FALSE;
        if (s.ice) g_signal_emit_by_name(s.ice, "add-local-ip-address", "127.0.0.1", &added);
        if (!added) qCWarning(lcGstPeer) << "could not restrict ICE to the loopback address";
    }
    g_signal_connect_data(s.webrtc, "on-ice-candidate", G_CALLBACK(gstPeerOnCandidate),
                          gstPeerRef(_shared), gstPeerRefFree, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "notify::ice-gathering-state", G_CALLBACK(gstPeerOnGathering),
                          gstPeerRef(_shared), gstPeerRefFree, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "notify::ice-connection-state", G_CALLBACK(gstPeerOnIceState),
                          gstPeerRef(_shared), gstPeerRefFree, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "pad-added", G_CALLBACK(gstPeerOnPadAdded), gstPeerRef(_shared),
                          gstPeerRefFree, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "on-data-channel", G_CALLBACK(gstPeerOnDataChannel),
                          gstPeerRef(_shared), gstPeerRefFree, GConnectFlags(0));
    // Adding does not start the element: it stays stopped until start(), so the owner can link its
    // pads and set its callbacks first.
    gst_bin_add(GST_BIN(s.pipeline), s.webrtc);
    Q_UNUSED(role);
}

GstPeer::~GstPeer() {
    auto s = std::move(_shared);
    // From here posted callbacks find no owner and do nothing. Shared itself lives on in the
    // worker's step, since handlers and promises still lock it while the element stops.
    s->owner = nullptr;
    GstElement* pipeline = s->pipeline;
    GstElement* webrtc = s->webrtc;
    GObject* ice = s->ice;
    GstWebRTCDataChannel* channel = nullptr;
    std::vector<std::function<void()>> steps;
    {
        // Taken in one go: a pad callback running now has either added its undo step before this
        // or will see closing and queue it itself.
        std::lock_guard lock(s->mutex);
        steps = std::move(s->teardown);
        s->closing = true;
        channel = s->channel;
        s->channel = nullptr;
        s->incoming = nullptr;
        s->offerDone = nullptr;
    }
    s->pipeline = nullptr;
    s->ice = nullptr;
    // Leaving the pipeline may wait for streaming threads: never on the UI thread.
    gstRunOffUi([pipeline, webrtc, ice, channel, s, steps = std::move(steps)] {
        // Stopping comes first, so that the element no longer pushes data into the branches when
        // the steps take them out.
        gst_element_set_state(webrtc, GST_STATE_NULL);
        for (const auto& step : steps) step();
        // What the stopped element will never answer is answered now (its callbacks let go).
        std::set<GstPromise*> unanswered;
        {
            // Interrupting a promise runs its callback, which locks the mutex and erases from the
            // set. So the set is copied, with a reference to each, and walked without the lock.
            std::lock_guard lock(s->mutex);
            for (GstPromise* p : s->promises) unanswered.insert(gst_promise_ref(p));
        }
        for (GstPromise* p : unanswered) {
            gst_promise_interrupt(p);
            gst_promise_unref(p);
        }
        gst_bin_remove(GST_BIN(pipeline), webrtc);
        if (channel) gst_object_unref(channel);
        if (ice) g_object_unref(ice);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
    });
}

GstElement* GstPeer::webrtc() const {
    return _shared->webrtc;
}

void GstPeer::start(bool withDataChannel) {
    GstElement* webrtc = GST_ELEMENT(gst_object_ref(_shared->webrtc));
    {
        std::lock_guard lock(_shared->mutex);
        // A callback assigned to onIncomingPad after this is not seen.
        _shared->incoming = onIncomingPad;
    }
    gstRunOffUi([webrtc, withDataChannel, weak = SharedRef(_shared)] {
        gst_element_sync_state_with_parent(webrtc);
        // A channel can be made only once the element runs.
        if (withDataChannel) {
            if (auto s = weak.lock()) gstPeerOpenChannel(s);
        }
        gst_object_unref(webrtc);
    });
}

// Steps run on the worker in the order they were added, along with the undo steps of incoming
// pads, after the element has stopped.
void GstPeer::addTeardown(std::function<void()> step) {
    std::lock_guard lock(_shared->mutex);
    _shared->teardown.push_back(std::move(step));
}

void GstPeer::createOffer(SdpDone done) {
    {
        std::lock_guard lock(_shared->mutex);
        // A new request replaces one still waiting, whose callback is then not called. Clearing
        // offerAsked lets create-offer be sent again.
        _shared->offerDone = std::move(done);
        _shared->offerAsked = false;
    }
    // The pads must exist by now; later ones are not watched. Watching starts before the first
    // try, so caps set in between are caught by one or the other.
    GstIterator* it = gst_element_iterate_sink_pads(_shared->webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        g_signal_connect_data(pad, "notify::caps", G_CALLBACK(gstPeerOnSinkCaps),
                              gstPeerRef(_shared), gstPeerRefFree, GConnectFlags(0));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gstRunOffUi([weak = SharedRef(_shared)] {
        if (auto s = weak.lock()) gstPeerTryOffer(s);
    });
}

// Descriptions go through the worker too, so that they reach the element after start() did.
void GstPeer::setRemoteAnswer(const QString& sdp, std::function<void(const QString& error)> done) {
    gstPeerSetRemoteLater(
        _shared, GST_WEBRTC_SDP_TYPE_ANSWER, sdp,
        [done = std::move(done)](const std::shared_ptr<Shared>& s, const QString& error) {
            s->post.post([done, error] { done(error); });
        });
}

void GstPeer::answerOffer(const QString& sdp, SdpDone done) {
    // An answer can be created only once the remote offer is set, so create-answer is sent from
    // the completion of that step. On failure done gets an empty description and the error.
    gstPeerSetRemoteLater(
        _shared, GST_WEBRTC_SDP_TYPE_OFFER, sdp,
        [done = std::move(done)](const std::shared_ptr<Shared>& s, const QString& error) {
            if (!error.isEmpty()) {
                s->post.post([done, error] { done({}, error); });
                return;
            }
            GstPromise* promise = gst_promise_new_with_change_func(
                gstPeerAnswerCreated, new GstPeerAnswerStep{SharedRef(s), done},
                gstPeerAnswerStepFree);
            g_signal_emit_by_name(s->webrtc, "create-answer", nullptr, gstPeerTrackPromise(s, promise));
        });
}

void GstPeer::sendData(const QByteArray& data) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard lock(_shared->mutex);
        // An extra reference keeps the channel alive while it is used without the lock, even if
        // another thread replaces or releases it.
        if (_shared->channel) channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(_shared->channel));
    }
    if (!channel) return;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    // Data is dropped, not queued, while the channel is missing or not open.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        // Sent as a C string, so the data must be text without zero bytes: of "ab", a zero byte
        // and "cd", just "ab" would go out.
        gst_webrtc_data_channel_send_string(channel, data.constData());
    }
    gst_object_unref(channel);
}
