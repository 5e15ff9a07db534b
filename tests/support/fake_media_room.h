#pragma once

// A scriptable media room for unit tests: the test keeps the FakeMediaRooms control and hands
// its factory to the code under test, which owns (and destroys) the rooms. Participants,
// publications, device lists and connect failures are set on the control; events are sent with
// send(). Completions are posted to the event loop, as the real engine's are.

#include "core/media/room/media_room.h"

#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class FakeMediaTrack final : public MediaTrack {
public:
    explicit FakeMediaTrack(MediaTrackKind kind) : _kind(kind) {}
    MediaTrackKind kind() const override { return _kind; }

private:
    MediaTrackKind _kind;
};

// An incoming byte stream the test feeds by hand.
class FakeByteStreamReader final : public MediaByteStreamReader {
public:
    explicit FakeByteStreamReader(MediaStreamInfo info) : _info(std::move(info)) {}
    MediaStreamInfo info() const override { return _info; }
    void cancel() override { cancelled = true; }
    // Each delivers only while not cancelled; true when it was delivered.
    bool chunk(const QByteArray& data) {
        if (cancelled || !onChunk) return false;
        onChunk(data);
        return true;
    }
    bool end() {
        if (cancelled || !onEnd) return false;
        onEnd();
        return true;
    }
    bool fail() {
        if (cancelled || !onError) return false;
        onError({MediaRoomErrorKind::other, QStringLiteral("broken")});
        return true;
    }
    bool cancelled = false;

private:
    MediaStreamInfo _info;
};

// What a writer opened by the code under test received.
struct FakeByteStreamSent {
    MediaStreamInfo header;
    QList<qsizetype> chunkSizes;
    QByteArray bytes;
    bool closed = false;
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

    std::optional<QString> metadata;
    bool recording = false;
    QList<MediaScreenSource> screens;
    MediaRoomError screenPublishFailure;
    MediaRoomError screenToggleFailure;
    // The write with this index (from 0) fails; -1: none does.
    int failWriteAt = -1;
    qint64 nextTimestamp = 1'700'000'000'000;

    // Registered stream handlers by topic, with the text limit.
    std::map<QString, std::pair<MediaTextStreamHandler, qint64>> textHandlers;
    std::map<QString, MediaByteStreamHandler> byteHandlers;
    // Hands a text to the topic's handler (an error past its limit); false without one.
    bool deliverText(const QString& topic, const MediaStreamInfo& info, const QString& text);
    // Opens an incoming byte stream at the topic's handler; null without one.
    std::shared_ptr<FakeByteStreamReader> openIncoming(const QString& topic, MediaStreamInfo info);
    QList<std::pair<QString, QString>> sentTexts;  // topic, text
    QList<std::shared_ptr<FakeByteStreamSent>> sentStreams;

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
