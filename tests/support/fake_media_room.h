#pragma once

// A scriptable media room for unit tests: the test keeps the FakeMediaRooms control and hands
// its factory to the code under test, which owns (and destroys) the rooms. Participants,
// publications, device lists and connect failures are set on the control; events are sent with
// send(). Completions are posted to the event loop, as the real engine's are.

#include "core/media/room/media_room.h"

#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

class FakeMediaTrack final : public MediaTrack {
public:
    explicit FakeMediaTrack(MediaTrackKind kind) : _kind(kind) {}
    MediaTrackKind kind() const override { return _kind; }

private:
    MediaTrackKind _kind;
};

class FakeMediaRooms : public std::enable_shared_from_this<FakeMediaRooms> {
public:
    static std::shared_ptr<FakeMediaRooms> create() { return std::make_shared<FakeMediaRooms>(); }

    std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)> factory();

    // Script.
    QList<MediaParticipantInfo> remotes;
    // Becomes the local participant when a connect succeeds.
    MediaParticipantInfo localOnConnect = defaultLocal();
    QList<MediaDevice> videoInputs;
    QList<MediaDevice> audioOutputs;
    MediaRoomError connectFailure;  // kind none: connects
    MediaRoomError operationFailure;  // for the publishing and output operations

    // A track the room owns until its room is gone (then references to it go dead).
    MediaTrackRef makeTrack(MediaTrackKind kind);
    // Delivers to the live listener, if any; true when it was delivered.
    bool send(const MediaRoomEvent& event);
    void send(MediaRoomEvent::Type type);

    // What happened, one entry per call: "connect mic", "connect", "listen", "dispose listener",
    // "mic on", "camera off", "switch camera <id>", "output <id>", "disconnect", "destroyed".
    QStringList log;
    int roomsMade = 0;
    MediaRoomOptions lastOptions;
    std::optional<MediaFastConnect> lastFastConnect;
    QString lastUrl;
    QString lastToken;
    // The local participant while connected.
    std::optional<MediaParticipantInfo> local;
    bool listenerLive() const { return static_cast<bool>(_listener); }

private:
    static MediaParticipantInfo defaultLocal() {
        MediaParticipantInfo me;
        me.identity = QStringLiteral("u:1");
        me.name = QStringLiteral("我");
        me.isLocal = true;
        return me;
    }
    friend class FakeMediaRoom;
    friend class FakeMediaRoomListener;
    std::function<void(const MediaRoomEvent&)> _listener;
    quint64 _listenerId = 0;
    std::vector<std::shared_ptr<MediaTrack>> _tracks;
};
