/*
 * Implements an in-memory media room whose calls read and change state kept in one shared
 * FakeMediaRooms. The room side logs most calls, applies their effect at once and posts
 * completions to the event loop, while the test side (send, deliverText, openIncoming) calls
 * listeners and handlers directly on the caller's stack. Rooms from one factory share a single
 * listener slot, local participant, track list and handler maps, and destroying a room empties
 * these. Whether the local participant is set, not the connection state, decides if an operation
 * counts as connected.
 */
#include "support/fake_media_room.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Queues fn on the application object, so a completion runs on a later turn of the event loop and
// never inside the call it completes. It needs a live QCoreApplication, and a test must spin the
// loop to see the result.
void fakeRoomPost(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

MediaRoomError fakeRoomNotConnected() { return {MediaRoomErrorKind::invalidState, u"not connected"_s}; }

}  // namespace

// Handle for one listen() call, tied to it by id. If a first listen() got id 1 and a second got 2,
// disposing the first handle finds 2 and returns, so the newer listener stays and nothing is
// logged.
class FakeMediaRoomListener final : public MediaRoomListener {
public:
    FakeMediaRoomListener(std::weak_ptr<FakeMediaRooms> rooms, quint64 id) : _rooms(std::move(rooms)), _id(id) {}
    ~FakeMediaRoomListener() override { dispose(); }
    void dispose() override {
        auto rooms = _rooms.lock();
        // Letting go of the reference makes a second dispose(), such as the one from the
        // destructor, find no control and do nothing. The local pointer keeps the control alive
        // until this method returns.
        _rooms.reset();
        if (!rooms || rooms->_listenerId != _id) return;
        rooms->_listener = nullptr;
        rooms->log.append(u"dispose listener"_s);
    }

private:
    std::weak_ptr<FakeMediaRooms> _rooms;
    quint64 _id;
};

class FakeMediaRoom final : public MediaRoom {
public:
    explicit FakeMediaRoom(std::shared_ptr<FakeMediaRooms> rooms) : _rooms(std::move(rooms)) {}
    // Empties what belonged to the session; dropping the tracks is what makes references to them
    // go dead. The log, sentTexts and sentStreams stay for the test to read afterwards.
    ~FakeMediaRoom() override {
        _rooms->_listener = nullptr;
        _rooms->local.reset();
        _rooms->_tracks.clear();
        _rooms->textHandlers.clear();
        _rooms->byteHandlers.clear();
        _rooms->log.append(u"destroyed"_s);
    }

    std::unique_ptr<MediaRoomListener> listen(std::function<void(const MediaRoomEvent&)> onEvent) override {
        // Replaces an earlier listener without any dispose entry in the log.
        _rooms->_listener = std::move(onEvent);
        _rooms->log.append(u"listen"_s);
        // The id is raised before use, so the first handle gets 1, and handles from earlier calls
        // stop matching.
        return std::make_unique<FakeMediaRoomListener>(_rooms, ++_rooms->_listenerId);
    }
    // On success the state and local participant change before done is posted, so
    // connectionState() already reads connected when this returns. On failure both stay as they
    // were. No event is sent here: a test that needs one calls send().
    void connect(const QString& url, const QString& token, std::optional<MediaFastConnect> fast,
                 MediaRoomDone done) override {
        _rooms->log.append(fast && fast->microphone ? u"connect mic"_s : u"connect"_s);
        _rooms->lastUrl = url;
        _rooms->lastToken = token;
        _rooms->lastFastConnect = fast;
        // A copy, so a test that changes connectFailure before the completion runs does not alter
        // this outcome.
        const MediaRoomError failure = _rooms->connectFailure;
        if (failure.ok()) {
            _state = MediaConnectionState::connected;
            // Each connect starts from a fresh copy of the script, so changes made to local during
            // a session never reach localOnConnect.
            _rooms->local = _rooms->localOnConnect;
            if (fast && fast->microphone) _rooms->local->microphoneEnabled = true;
        }
        fakeRoomPost([done, failure] { done(failure); });
    }
    // Drops the listener at once, so send() returns false from here on, even before done has run.
    // Stream handlers and tracks are kept until they are removed or the room is destroyed.
    void disconnect(std::function<void()> done) override {
        _rooms->log.append(u"disconnect"_s);
        _rooms->_listener = nullptr;
        _rooms->local.reset();
        _state = MediaConnectionState::disconnected;
        fakeRoomPost(std::move(done));
    }
    MediaConnectionState connectionState() const override { return _state; }
    std::optional<QString> roomMetadata() const override { return _rooms->metadata; }
    bool isRecording() const override { return _rooms->recording; }
    QList<MediaParticipantInfo> remoteParticipants() const override { return _rooms->remotes; }
    std::optional<MediaParticipantInfo> localParticipant() const override { return _rooms->local; }

    void setMicrophoneEnabled(bool on, MediaRoomDone done) override {
        _rooms->log.append(on ? u"mic on"_s : u"mic off"_s);
        // finish() has already queued the completion, yet done still sees the new microphone
        // state, because the queue only runs after this method returns.
        if (!finish(done)) return;
        _rooms->local->microphoneEnabled = on;
    }
    // Logs the requested capture before checking the outcome, so failed attempts show up too: 1280
    // by 720 at 30 gives "camera on 1280x720@30".
    void setCameraEnabled(bool on, const MediaCameraCapture& capture, MediaRoomDone done) override {
        _rooms->log.append(on ? u"camera on %1x%2@%3"_s.arg(capture.width).arg(capture.height).arg(capture.fps)
                              : u"camera off"_s);
        if (!finish(done)) return;
        auto& me = *_rooms->local;
        me.cameraEnabled = on;
        // Clearing first keeps a second enabling from leaving two TR_cam entries.
        me.video.clear();
        if (!on) return;
        MediaPublication pub;
        pub.sid = u"TR_cam"_s;
        pub.kind = MediaTrackKind::video;
        pub.source = MediaTrackSource::camera;
        pub.subscribed = true;
        pub.track = _rooms->makeTrack(MediaTrackKind::video);
        // The requested device wins, then the first scripted input, then an empty id. With inputs
        // a and b and no device requested, the publication carries a.
        pub.deviceId = !capture.deviceId.isEmpty()      ? capture.deviceId
                       : _rooms->videoInputs.isEmpty() ? QString()
                                                        : _rooms->videoInputs.first().deviceId;
        me.video.append(pub);
    }
    // Rewrites the device id in place, so the publication keeps its sid and track. With no camera
    // publication it still completes without error and changes nothing.
    void switchCamera(const QString& deviceId, MediaRoomDone done) override {
        _rooms->log.append(u"switch camera "_s + deviceId);
        if (!finish(done)) return;
        for (auto& pub : _rooms->local->video) {
            if (pub.source == MediaTrackSource::camera) pub.deviceId = deviceId;
        }
    }
    // Fails by screenPublishFailure, not operationFailure, so a test can break screen sharing on
    // its own. The sid passed to done is empty on failure.
    void publishScreenShare(const MediaScreenCapture& capture,
                            std::function<void(const QString&, const MediaRoomError&)> done) override {
        _rooms->log.append(u"publish screen %1 %2x%3@%4 %5"_s.arg(capture.sourceId)
                               .arg(capture.width)
                               .arg(capture.height)
                               .arg(capture.fps)
                               .arg(capture.maxBitrate));
        MediaRoomError outcome = _rooms->screenPublishFailure;
        // A scripted failure takes precedence; the missing participant is reported only when the
        // script asks for success.
        if (outcome.ok() && !_rooms->local) outcome = fakeRoomNotConnected();
        if (outcome.ok()) {
            auto& me = *_rooms->local;
            me.screenShareEnabled = true;
            MediaPublication pub;
            pub.sid = u"TR_screen"_s;
            pub.kind = MediaTrackKind::video;
            pub.source = MediaTrackSource::screenShare;
            pub.subscribed = true;
            pub.track = _rooms->makeTrack(MediaTrackKind::video);
            me.video.append(pub);
        }
        const QString sid = outcome.ok() ? u"TR_screen"_s : QString();
        fakeRoomPost([done, sid, outcome] { done(sid, outcome); });
    }
    // Turning on only sets the flag and adds no publication, unlike publishScreenShare(). Turning
    // off removes the screen share publications and leaves the camera's alone.
    void setScreenShareEnabled(bool on, MediaRoomDone done) override {
        _rooms->log.append(on ? u"screen on"_s : u"screen off"_s);
        MediaRoomError outcome = _rooms->screenToggleFailure;
        if (outcome.ok() && !_rooms->local) outcome = fakeRoomNotConnected();
        if (outcome.ok()) {
            _rooms->local->screenShareEnabled = on;
            if (!on) _rooms->local->video.removeIf([](const MediaPublication& p) { return p.source == MediaTrackSource::screenShare; });
        }
        fakeRoomPost([done, outcome] { done(outcome); });
    }
    // Completes without error even for an unknown sid or with no local participant, so neither
    // operationFailure nor the screen failures apply here.
    void unpublishTrack(const QString& sid, MediaRoomDone done) override {
        _rooms->log.append(u"unpublish "_s + sid);
        if (_rooms->local) {
            _rooms->local->video.removeIf([&sid](const MediaPublication& p) { return p.sid == sid; });
            // Keeps the flag in step with the list; the sid is the fixed one publishScreenShare()
            // hands out.
            if (sid == u"TR_screen"_s) _rooms->local->screenShareEnabled = false;
        }
        fakeRoomPost([done] { done({}); });
    }
    void videoInputs(std::function<void(const QList<MediaDevice>&)> done) override {
        // The list is copied at the time of the call, so later edits to the script do not reach a
        // completion already queued.
        const auto list = _rooms->videoInputs;
        fakeRoomPost([done, list] { done(list); });
    }
    void audioOutputs(std::function<void(const QList<MediaDevice>&)> done) override {
        const auto list = _rooms->audioOutputs;
        fakeRoomPost([done, list] { done(list); });
    }
    void setAudioOutput(const QString& deviceId, MediaRoomDone done) override {
        _rooms->log.append(u"output "_s + deviceId);
        // Reads the failure directly instead of through finish(), so choosing an output works
        // without a local participant.
        const MediaRoomError failure = _rooms->operationFailure;
        fakeRoomPost([done, failure] { done(failure); });
    }
    // The size is only logged; the scripted sources come back unchanged whatever was asked.
    void screenSources(int width, int height, std::function<void(const QList<MediaScreenSource>&)> done) override {
        _rooms->log.append(u"sources %1x%2"_s.arg(width).arg(height));
        const auto list = _rooms->screens;
        fakeRoomPost([done, list] { done(list); });
    }
    // One handler per topic: a second registration returns false, leaves the first in place and
    // logs nothing. The byte limit is stored beside the handler and enforced in deliverText().
    bool registerTextStreamHandler(const QString& topic, MediaTextStreamHandler handler, qint64 maxBytes) override {
        if (_rooms->textHandlers.contains(topic)) return false;
        _rooms->log.append(u"register text "_s + topic);
        _rooms->textHandlers.emplace(topic, std::pair(std::move(handler), maxBytes));
        return true;
    }
    void unregisterTextStreamHandler(const QString& topic) override {
        // erase() returns the number removed, so unregistering an unknown topic leaves no log
        // entry.
        if (_rooms->textHandlers.erase(topic)) _rooms->log.append(u"unregister text "_s + topic);
    }
    bool registerByteStreamHandler(const QString& topic, MediaByteStreamHandler handler) override {
        if (_rooms->byteHandlers.contains(topic)) return false;
        _rooms->log.append(u"register bytes "_s + topic);
        _rooms->byteHandlers.emplace(topic, std::move(handler));
        return true;
    }
    void unregisterByteStreamHandler(const QString& topic) override {
        if (_rooms->byteHandlers.erase(topic)) _rooms->log.append(u"unregister bytes "_s + topic);
    }
    // Without a local participant the text is not recorded and done gets an error. Otherwise the
    // record is sentTexts, not the log.
    void sendText(const QString& text, const QString& topic,
                  std::function<void(const MediaStreamInfo&, const MediaRoomError&)> done) override {
        if (!_rooms->local) return fakeRoomPost([done] { done({}, fakeRoomNotConnected()); });
        _rooms->sentTexts.append({topic, text});
        MediaStreamInfo info;
        info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        info.topic = topic;
        info.senderIdentity = _rooms->local->identity;
        // The counter is shared with openByteStream() and rises by one per use, so stamps are
        // distinct and predictable: 1700000000000, then 1700000000001.
        info.timestampMs = _rooms->nextTimestamp++;
        // Counted in UTF-8 bytes, not characters: a single 我 counts as 3.
        info.totalSize = text.toUtf8().size();
        fakeRoomPost([done, info] { done(info, {}); });
    }
    void openByteStream(const MediaStreamInfo& header,
                        std::function<void(std::shared_ptr<MediaByteStreamWriter>, const MediaRoomError&)> done) override;

private:
    // Posts the outcome; true when the operation is to take effect.
    bool finish(const MediaRoomDone& done) {
        // The scripted failure is checked first, so with both a failure set and no participant the
        // caller sees the scripted one.
        MediaRoomError outcome = _rooms->operationFailure;
        if (outcome.ok() && !_rooms->local) outcome = fakeRoomNotConnected();
        fakeRoomPost([done, outcome] { done(outcome); });
        return outcome.ok();
    }

    // A strong reference, because the destructor writes to the control. The factory and the
    // listener handles hold weak ones, so they do not keep it alive.
    std::shared_ptr<FakeMediaRooms> _rooms;
    MediaConnectionState _state = MediaConnectionState::disconnected;
};

namespace {

// Shares its record with sentStreams, so the test can read the bytes after the writer is gone.
class FakeByteStreamWriter final : public MediaByteStreamWriter {
public:
    FakeByteStreamWriter(std::shared_ptr<FakeMediaRooms> rooms, std::shared_ptr<FakeByteStreamSent> sent)
        : _rooms(std::move(rooms)), _sent(std::move(sent)) {}
    MediaStreamInfo info() const override { return _sent->header; }
    // The size is recorded before the failure check, so the index counts attempts within this
    // stream. With failWriteAt 1 and chunks of 4, 4 and 2 bytes, chunkSizes holds all three, bytes
    // holds 6, and only the second write reports an error.
    void write(const QByteArray& chunk, MediaRoomDone done) override {
        const int index = static_cast<int>(_sent->chunkSizes.size());
        _sent->chunkSizes.append(chunk.size());
        MediaRoomError outcome;
        if (index == _rooms->failWriteAt) {
            outcome = {MediaRoomErrorKind::other, u"write failed"_s};
        } else {
            _sent->bytes.append(chunk.constData(), chunk.size());  // a copy: the chunk may be a view
        }
        fakeRoomPost([done, outcome] { done(outcome); });
    }
    void close(MediaRoomDone done) override {
        _sent->closed = true;
        fakeRoomPost([done] { done({}); });
    }

private:
    std::shared_ptr<FakeMediaRooms> _rooms;
    std::shared_ptr<FakeByteStreamSent> _sent;
};

}  // namespace

// Defined after the writer class because it constructs one. The sender is overwritten with the
// local identity, while a timestamp already in the header is kept. The stream is recorded before
// done runs, so the test can find it at once.
void FakeMediaRoom::openByteStream(
    const MediaStreamInfo& header,
    std::function<void(std::shared_ptr<MediaByteStreamWriter>, const MediaRoomError&)> done) {
    if (!_rooms->local) return fakeRoomPost([done] { done(nullptr, fakeRoomNotConnected()); });
    auto sent = std::make_shared<FakeByteStreamSent>();
    sent->header = header;
    sent->header.senderIdentity = _rooms->local->identity;
    if (!sent->header.timestampMs) sent->header.timestampMs = _rooms->nextTimestamp++;
    _rooms->sentStreams.append(sent);
    auto writer = std::make_shared<FakeByteStreamWriter>(_rooms, sent);
    fakeRoomPost([done, writer] { done(writer, {}); });
}

// True means a handler was called, even if it was given the error.
bool FakeMediaRooms::deliverText(const QString& topic, const MediaStreamInfo& info, const QString& text) {
    const auto it = textHandlers.find(topic);
    if (it == textHandlers.end()) return false;
    const auto handler = it->second.first;
    const qint64 limit = it->second.second;
    // The larger of the declared and the actual size counts. With a limit of 10, a 5 byte text
    // declared as 12 is refused, while a size of exactly 10 passes.
    const qint64 size = std::max<qint64>(info.totalSize.value_or(0), text.toUtf8().size());
    if (size > limit) {
        handler(info, {}, {MediaRoomErrorKind::other, u"text too long"_s});
    } else {
        handler(info, text, {});
    }
    return true;
}

// The handler runs before this returns, so it can set its callbacks on the reader before the test
// feeds the first chunk. It may also cancel at once; the reader is still returned, but then
// delivers nothing.
std::shared_ptr<FakeByteStreamReader> FakeMediaRooms::openIncoming(const QString& topic, MediaStreamInfo info) {
    const auto it = byteHandlers.find(topic);
    if (it == byteHandlers.end()) return nullptr;
    info.topic = topic;
    auto reader = std::make_shared<FakeByteStreamReader>(info);
    // A copy, so a handler that unregisters its own topic does not destroy the function being run.
    const auto handler = it->second;
    handler(reader);
    return reader;
}

// Needs a control owned by a shared_ptr, as create() gives, for shared_from_this() to work. The
// weak capture lets the control go while the code under test still holds the factory, which then
// returns null.
std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)> FakeMediaRooms::factory() {
    std::weak_ptr<FakeMediaRooms> weak = shared_from_this();
    return [weak](const MediaRoomOptions& options) -> std::unique_ptr<MediaRoom> {
        auto rooms = weak.lock();
        if (!rooms) return nullptr;
        ++rooms->roomsMade;
        rooms->lastOptions = options;
        return std::make_unique<FakeMediaRoom>(rooms);
    };
}

// The list holds the track until the room's destructor clears it, so turning the camera off does
// not end the track.
MediaTrackRef FakeMediaRooms::makeTrack(MediaTrackKind kind) {
    auto track = std::make_shared<FakeMediaTrack>(kind);
    _tracks.push_back(track);
    return MediaTrackRef(track);
}

// Runs the listener synchronously, unlike the posted completions. Returns false before listen()
// and after a dispose, a disconnect or the room's destruction.
bool FakeMediaRooms::send(const MediaRoomEvent& event) {
    if (!_listener) return false;
    auto deliver = _listener;  // a listener may dispose itself while it runs
    deliver(event);
    return true;
}

// For events that need no payload; whether a listener got it is not reported.
void FakeMediaRooms::send(MediaRoomEvent::Type type) {
    MediaRoomEvent event;
    event.type = type;
    send(event);
}
