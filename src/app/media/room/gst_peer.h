#pragma once

// One webrtcbin inside a room's pipeline: a publisher that offers, or a subscriber that answers
// Janus's offer. Its callbacks run on the UI loop (through the room's GstUiPost), except
// onIncomingPad, which runs on GStreamer's streaming thread so that the pad is linked before
// data flows. Destroying it takes the element out of the pipeline on the worker thread.

#include "media/room/gst_ui_post.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

class GstPeer {
public:
    enum class Role { publisher, subscriber };
    enum class IceState { checking, connected, failed };
    using SdpDone = std::function<void(const QString& sdp, const QString& error)>;

    // loopbackOnly: the service is on 127.0.0.1, so gather candidates there alone.
    GstPeer(GstElement* pipeline, Role role, bool loopbackOnly, GstUiPost post,
            const QString& name);
    ~GstPeer();
    GstPeer(const GstPeer&) = delete;
    GstPeer& operator=(const GstPeer&) = delete;

    GstElement* webrtc() const;

    // Publisher: once every sink pad has caps, creates the offer and sets it locally.
    void createOffer(SdpDone done);
    void setRemoteAnswer(const QString& sdp, std::function<void(const QString& error)> done);
    // Subscriber: sets Janus's offer, answers it and sets the answer locally.
    void answerOffer(const QString& sdp, SdpDone done);
    void sendData(const QByteArray& data);
    // Brings the element to the pipeline's state (on the worker thread), then opens this
    // side's data channel when asked: a subscriber must have one before Janus sends data.
    void start(bool withDataChannel);
    // Any thread: a step run on the worker before the element leaves the pipeline (taking out
    // the decode branches this peer feeds).
    void addTeardown(std::function<void()> step);

    std::function<void(int mline, const QString& candidate)> onCandidate;
    std::function<void()> onGatheringDone;
    std::function<void(IceState state)> onIceState;
    std::function<void(const QByteArray& data)> onData;
    // Streaming thread: a stream's pad appeared; link it before returning, and answer the step
    // that takes what was linked out again when this peer goes (empty: nothing to undo).
    std::function<std::function<void()>(GstPad* pad)> onIncomingPad;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};
