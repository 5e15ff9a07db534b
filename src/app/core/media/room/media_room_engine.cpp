/*
 * Supplies rooms and video views through one process-wide pair of factory functions, filled with
 * parts that do nothing until others are set. mediaRoomEngine() hands out the current pair and
 * setMediaRoomEngine() overwrites it in place. The inert room stays disconnected, and its
 * asynchronous calls answer through the event loop, mostly with an error or an empty list, so
 * callers run their normal failure paths without testing whether an engine exists.
 */
#include "core/media/room/media_room_engine.h"

#include "core/media/room/media_video_view.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

namespace {

// Completions are never called from inside the call that started them.
void mediaInertPost(std::function<void()> fn) {
    // The queued type defers fn even on the application object's own thread, where an automatic
    // connection would run it at once. A test must therefore let events run before it sees an
    // answer.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

MediaRoomError mediaInertError() {
    return {MediaRoomErrorKind::invalidState, u"not connected"_s};
}

class MediaInertListener final : public MediaRoomListener {
public:
    void dispose() override {}
};

class MediaInertRoom final : public MediaRoom {
public:
    // The callback is dropped, since a room that never connects has no events to tell; the caller
    // still gets a listener to dispose of, not null.
    std::unique_ptr<MediaRoomListener> listen(std::function<void(const MediaRoomEvent&)>) override {
        return std::make_unique<MediaInertListener>();
    }
    void connect(const QString&, const QString&, std::optional<MediaFastConnect>, MediaRoomDone done) override {
        mediaInertPost([done] { done({MediaRoomErrorKind::connectRefused, u"no media engine"_s}); });
    }
    void disconnect(std::function<void()> done) override { mediaInertPost(std::move(done)); }
    MediaConnectionState connectionState() const override { return MediaConnectionState::disconnected; }
    std::optional<QString> roomMetadata() const override { return std::nullopt; }
    bool isRecording() const override { return false; }
    QList<MediaParticipantInfo> remoteParticipants() const override { return {}; }
    std::optional<MediaParticipantInfo> localParticipant() const override { return std::nullopt; }
    void setMicrophoneEnabled(bool, MediaRoomDone done) override { fail(std::move(done)); }
    void setCameraEnabled(bool, const MediaCameraCapture&, MediaRoomDone done) override { fail(std::move(done)); }
    void switchCamera(const QString&, MediaRoomDone done) override { fail(std::move(done)); }
    void publishScreenShare(const MediaScreenCapture&,
                            std::function<void(const QString&, const MediaRoomError&)> done) override {
        mediaInertPost([done] { done({}, mediaInertError()); });
    }
    void setScreenShareEnabled(bool, MediaRoomDone done) override { fail(std::move(done)); }
    void unpublishTrack(const QString&, MediaRoomDone done) override { fail(std::move(done)); }
    void videoInputs(std::function<void(const QList<MediaDevice>&)> done) override {
        mediaInertPost([done] { done({}); });
    }
    void audioOutputs(std::function<void(const QList<MediaDevice>&)> done) override {
        mediaInertPost([done] { done({}); });
    }
    void setAudioOutput(const QString&, MediaRoomDone done) override {
        mediaInertPost([done] { done({MediaRoomErrorKind::device, u"no such output"_s}); });
    }
    void screenSources(int, int, std::function<void(const QList<MediaScreenSource>&)> done) override {
        mediaInertPost([done] { done({}); });
    }
    // Returns true though the handler is dropped, so set-up code that checks the result carries
    // on; a second registration under the same name is accepted as well.
    bool registerTextStreamHandler(const QString&, MediaTextStreamHandler, qint64) override { return true; }
    void unregisterTextStreamHandler(const QString&) override {}
    bool registerByteStreamHandler(const QString&, MediaByteStreamHandler) override { return true; }
    void unregisterByteStreamHandler(const QString&) override {}
    void sendText(const QString&, const QString&,
                  std::function<void(const MediaStreamInfo&, const MediaRoomError&)> done) override {
        mediaInertPost([done] { done({}, mediaInertError()); });
    }
    void openByteStream(const MediaStreamInfo&,
                        std::function<void(std::shared_ptr<MediaByteStreamWriter>, const MediaRoomError&)> done) override {
        mediaInertPost([done] { done(nullptr, mediaInertError()); });
    }

private:
    static void fail(MediaRoomDone done) {
        mediaInertPost([done] { done(mediaInertError()); });
    }
};

class MediaInertVideoView final : public MediaVideoView {
public:
    using MediaVideoView::MediaVideoView;
    void setTrack(const MediaTrackRef&) override {}
    void setFit(MediaVideoFit) override {}
    void setMirrored(bool) override {}
    qint64 framesDrawn() const override { return 0; }
};

MediaRoomEngine& mediaInstalledEngine() {
    // Built at the first call and already filled with the inert functions, so the pair is never
    // seen empty, whatever the start-up order.
    static MediaRoomEngine engine{createInertMediaRoom, createInertVideoView};
    return engine;
}

}  // namespace

std::unique_ptr<MediaRoom> createInertMediaRoom(const MediaRoomOptions&) {
    return std::make_unique<MediaInertRoom>();
}

// The parent deletes the view, as usual in Qt; with a null parent the caller has to.
MediaVideoView* createInertVideoView(QWidget* parent) { return new MediaInertVideoView(parent); }

const MediaRoomEngine& mediaRoomEngine() { return mediaInstalledEngine(); }

// Each function is checked by itself: an engine with createRoom alone gives its own rooms but
// inert views, and a default-constructed one brings back the inert engine. A reference kept from
// mediaRoomEngine() sees the new functions, while rooms and views made earlier stay as they are.
void setMediaRoomEngine(MediaRoomEngine engine) {
    if (!engine.createRoom) engine.createRoom = createInertMediaRoom;
    if (!engine.createVideoView) engine.createVideoView = createInertVideoView;
    mediaInstalledEngine() = std::move(engine);
}
