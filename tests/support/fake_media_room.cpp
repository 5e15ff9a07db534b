#include "support/fake_media_room.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

namespace {

void fakeRoomPost(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

MediaRoomError fakeRoomNotConnected() { return {MediaRoomErrorKind::invalidState, u"not connected"_s}; }

}  // namespace

class FakeMediaRoomListener final : public MediaRoomListener {
public:
    FakeMediaRoomListener(std::weak_ptr<FakeMediaRooms> rooms, quint64 id) : _rooms(std::move(rooms)), _id(id) {}
    ~FakeMediaRoomListener() override { dispose(); }
    void dispose() override {
        auto rooms = _rooms.lock();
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
    ~FakeMediaRoom() override {
        _rooms->_listener = nullptr;
        _rooms->local.reset();
        _rooms->_tracks.clear();
        _rooms->log.append(u"destroyed"_s);
    }

    std::unique_ptr<MediaRoomListener> listen(std::function<void(const MediaRoomEvent&)> onEvent) override {
        _rooms->_listener = std::move(onEvent);
        _rooms->log.append(u"listen"_s);
        return std::make_unique<FakeMediaRoomListener>(_rooms, ++_rooms->_listenerId);
    }
    void connect(const QString& url, const QString& token, std::optional<MediaFastConnect> fast,
                 MediaRoomDone done) override {
        _rooms->log.append(fast && fast->microphone ? u"connect mic"_s : u"connect"_s);
        _rooms->lastUrl = url;
        _rooms->lastToken = token;
        _rooms->lastFastConnect = fast;
        const MediaRoomError failure = _rooms->connectFailure;
        if (failure.ok()) {
            _state = MediaConnectionState::connected;
            _rooms->local = _rooms->localOnConnect;
            if (fast && fast->microphone) _rooms->local->microphoneEnabled = true;
        }
        fakeRoomPost([done, failure] { done(failure); });
    }
    void disconnect(std::function<void()> done) override {
        _rooms->log.append(u"disconnect"_s);
        _rooms->_listener = nullptr;
        _rooms->local.reset();
        _state = MediaConnectionState::disconnected;
        fakeRoomPost(std::move(done));
    }
    MediaConnectionState connectionState() const override { return _state; }
    std::optional<QString> roomMetadata() const override { return std::nullopt; }
    bool isRecording() const override { return false; }
    QList<MediaParticipantInfo> remoteParticipants() const override { return _rooms->remotes; }
    std::optional<MediaParticipantInfo> localParticipant() const override { return _rooms->local; }

    void setMicrophoneEnabled(bool on, MediaRoomDone done) override {
        _rooms->log.append(on ? u"mic on"_s : u"mic off"_s);
        if (!finish(done)) return;
        _rooms->local->microphoneEnabled = on;
    }
    void setCameraEnabled(bool on, const MediaCameraCapture& capture, MediaRoomDone done) override {
        _rooms->log.append(on ? u"camera on %1x%2@%3"_s.arg(capture.width).arg(capture.height).arg(capture.fps)
                              : u"camera off"_s);
        if (!finish(done)) return;
        auto& me = *_rooms->local;
        me.cameraEnabled = on;
        me.video.clear();
        if (!on) return;
        MediaPublication pub;
        pub.sid = u"TR_cam"_s;
        pub.kind = MediaTrackKind::video;
        pub.source = MediaTrackSource::camera;
        pub.subscribed = true;
        pub.track = _rooms->makeTrack(MediaTrackKind::video);
        pub.deviceId = !capture.deviceId.isEmpty()      ? capture.deviceId
                       : _rooms->videoInputs.isEmpty() ? QString()
                                                        : _rooms->videoInputs.first().deviceId;
        me.video.append(pub);
    }
    void switchCamera(const QString& deviceId, MediaRoomDone done) override {
        _rooms->log.append(u"switch camera "_s + deviceId);
        if (!finish(done)) return;
        for (auto& pub : _rooms->local->video) {
            if (pub.source == MediaTrackSource::camera) pub.deviceId = deviceId;
        }
    }
    void publishScreenShare(const MediaScreenCapture&,
                            std::function<void(const QString&, const MediaRoomError&)> done) override {
        fakeRoomPost([done] { done({}, fakeRoomNotConnected()); });
    }
    void setScreenShareEnabled(bool, MediaRoomDone done) override { fakeRoomPost([done] { done(fakeRoomNotConnected()); }); }
    void unpublishTrack(const QString&, MediaRoomDone done) override { fakeRoomPost([done] { done(fakeRoomNotConnected()); }); }
    void videoInputs(std::function<void(const QList<MediaDevice>&)> done) override {
        const auto list = _rooms->videoInputs;
        fakeRoomPost([done, list] { done(list); });
    }
    void audioOutputs(std::function<void(const QList<MediaDevice>&)> done) override {
        const auto list = _rooms->audioOutputs;
        fakeRoomPost([done, list] { done(list); });
    }
    void setAudioOutput(const QString& deviceId, MediaRoomDone done) override {
        _rooms->log.append(u"output "_s + deviceId);
        const MediaRoomError failure = _rooms->operationFailure;
        fakeRoomPost([done, failure] { done(failure); });
    }
    void screenSources(int, int, std::function<void(const QList<MediaScreenSource>&)> done) override {
        fakeRoomPost([done] { done({}); });
    }
    bool registerTextStreamHandler(const QString&, MediaTextStreamHandler) override { return true; }
    void unregisterTextStreamHandler(const QString&) override {}
    bool registerByteStreamHandler(const QString&, MediaByteStreamHandler) override { return true; }
    void unregisterByteStreamHandler(const QString&) override {}
    void sendText(const QString&, const QString&,
                  std::function<void(const MediaStreamInfo&, const MediaRoomError&)> done) override {
        fakeRoomPost([done] { done({}, fakeRoomNotConnected()); });
    }
    void openByteStream(const MediaStreamInfo&,
                        std::function<void(std::shared_ptr<MediaByteStreamWriter>, const MediaRoomError&)> done) override {
        fakeRoomPost([done] { done(nullptr, fakeRoomNotConnected()); });
    }

private:
    // Posts the outcome; true when the operation is to take effect.
    bool finish(const MediaRoomDone& done) {
        MediaRoomError outcome = _rooms->operationFailure;
        if (outcome.ok() && !_rooms->local) outcome = fakeRoomNotConnected();
        fakeRoomPost([done, outcome] { done(outcome); });
        return outcome.ok();
    }

    std::shared_ptr<FakeMediaRooms> _rooms;
    MediaConnectionState _state = MediaConnectionState::disconnected;
};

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

MediaTrackRef FakeMediaRooms::makeTrack(MediaTrackKind kind) {
    auto track = std::make_shared<FakeMediaTrack>(kind);
    _tracks.push_back(track);
    return MediaTrackRef(track);
}

bool FakeMediaRooms::send(const MediaRoomEvent& event) {
    if (!_listener) return false;
    auto deliver = _listener;  // a listener may dispose itself while it runs
    deliver(event);
    return true;
}

void FakeMediaRooms::send(MediaRoomEvent::Type type) {
    MediaRoomEvent event;
    event.type = type;
    send(event);
}
