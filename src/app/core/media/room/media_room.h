#pragma once

// A real-time media room: join one room of the room service, publish the local microphone,
// camera and screen, and see the other participants and their tracks. It knows nothing of
// calls or meetings. The engine behind it lives in a module loaded at first use, so this header
// shares only plain Qt types, standard types and callbacks across that edge.
//
// Threading: every method is called on the Qt (UI) thread. Every callback — listener events,
// completions, stream chunks — is delivered on that thread from the event loop, never from
// inside the call that started it. No listener event is delivered once disconnect() has begun.
// A completion is called exactly once; operations still pending when the room disconnects or is
// destroyed complete with MediaRoomError::cancelled (posted, so the callback must hold what it
// needs itself, not the room).

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

enum class MediaConnectionState { disconnected, connecting, connected, reconnecting };

// Why an operation failed. The connect failures are typed so that callers can word them; a
// refusal by the room service (bad, expired or foreign token) is connectNotAllowed, never a
// network kind.
enum class MediaRoomErrorKind {
    none,
    timeout,
    webSocket,
    socket,
    mediaTransport,
    connectNotAllowed,
    connectRefused,  // refused for another reason
    device,          // a capture or output device failed or is missing
    cancelled,       // the room disconnected or went away first
    invalidState,    // e.g. publishing before the room is connected
    other,
};

// The outcome of an operation: kind none is success. The message is for logs and never holds a
// token, a URL's query or SDP.
struct MediaRoomError {
    MediaRoomErrorKind kind = MediaRoomErrorKind::none;
    QString message;

    bool ok() const { return kind == MediaRoomErrorKind::none; }
};

using MediaRoomDone = std::function<void(const MediaRoomError& error)>;

enum class MediaDisconnectReason { clientInitiated, removed, roomDeleted, other };

enum class MediaTrackKind { audio, video };
enum class MediaTrackSource { unknown, microphone, camera, screenShare, screenShareAudio };

// A track of the engine. Only the engine (and its video view) knows the concrete type.
class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual MediaTrackKind kind() const = 0;
};

// A borrowed track: the room owns its tracks, and a reference goes dead (lock() answers null)
// when the track ends or its connection does; it never dangles. Two references are equal when
// they name the same track.
class MediaTrackRef {
public:
    MediaTrackRef() = default;
    explicit MediaTrackRef(const std::shared_ptr<MediaTrack>& track) : _track(track), _set(bool(track)) {}

    std::shared_ptr<MediaTrack> lock() const { return _track.lock(); }
    // Never set: no track at all (as opposed to one that has gone dead).
    bool isNull() const { return !_set; }
    bool operator==(const MediaTrackRef& other) const {
        return _set == other._set && !_track.owner_before(other._track) &&
               !other._track.owner_before(_track);
    }

private:
    std::weak_ptr<MediaTrack> _track;
    bool _set = false;
};

// One published track as seen now.
struct MediaPublication {
    QString sid;
    MediaTrackKind kind = MediaTrackKind::audio;
    MediaTrackSource source = MediaTrackSource::unknown;
    bool muted = false;
    bool subscribed = false;  // remote: this client receives it; local: always true
    MediaTrackRef track;      // null while there is no track (e.g. not subscribed)
    QString deviceId;         // local camera: the capture device in use; empty otherwise
};

// One participant as seen now: a copy, never updated in place.
struct MediaParticipantInfo {
    QString identity;
    QString name;
    QString metadata;  // as the room control set it; free text, usually JSON
    QMap<QString, QString> attributes;
    bool isLocal = false;
    bool speaking = false;
    QList<MediaPublication> audio;
    QList<MediaPublication> video;
    // The local participant's own switches (false for remote participants).
    bool microphoneEnabled = false;
    bool cameraEnabled = false;
    bool screenShareEnabled = false;
    // Whether the room control lets this participant receive others' tracks; none while unknown.
    std::optional<bool> canSubscribe;
};

// What the listener hears. Fields other than type are set where the type names them.
struct MediaRoomEvent {
    enum class Type {
        reconnecting,  // the connection dropped
        reconnectAttempt,
        reconnected,
        disconnected,  // reason; clientInitiated for this client's own disconnect()
        participantConnected,
        participantDisconnected,
        trackPublished,
        trackUnpublished,
        trackSubscribed,
        trackUnsubscribed,
        localTrackPublished,
        localTrackUnpublished,
        trackMuted,
        trackUnmuted,
        activeSpeakersChanged,
        participantMetadataChanged,
        participantNameChanged,
        participantAttributesChanged,
        participantPermissionsChanged,
        roomMetadataChanged,
        recordingStatusChanged,
        dataReceived,  // topic, data; fromServer when no participant sent it
    };
    Type type = Type::reconnecting;
    QString identity;  // the participant concerned, when one is
    bool isLocal = false;
    QString trackSid;
    MediaTrackSource source = MediaTrackSource::unknown;
    MediaDisconnectReason reason = MediaDisconnectReason::other;
    QString topic;
    QByteArray data;
    bool fromServer = false;
};

// Registered by MediaRoom::listen; delivers until disposed (or the room's disconnect() begins).
class MediaRoomListener {
public:
    virtual ~MediaRoomListener() = default;
    // Idempotent; no event is delivered once it returns.
    virtual void dispose() = 0;
};

struct MediaDevice {
    QString deviceId;
    QString label;
};

struct MediaScreenSource {
    QString id;
    QString name;
    bool isWindow = false;
    QByteArray thumbnail;  // encoded image; empty when none
};

struct MediaCameraCapture {
    int width = 1280;
    int height = 720;
    int fps = 30;
    int maxBitrate = 1'700'000;
    QString deviceId;  // empty: the default camera
};

struct MediaScreenCapture {
    int width = 1920;
    int height = 1080;
    int fps = 15;
    int maxBitrate = 2'500'000;
    QString sourceId;  // a MediaScreenSource id
};

// Fixed for the room's life, given when it is made.
struct MediaRoomOptions {
    MediaCameraCapture camera;
    MediaScreenCapture screen;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool dtx = true;
};

// Asked for as part of joining; without them nothing is published at connect.
struct MediaFastConnect {
    bool microphone = false;
    bool camera = false;
    bool screen = false;
};

// Header of a text or byte stream on a topic.
struct MediaStreamInfo {
    QString id;  // empty when the sender gave none
    QString topic;
    QString senderIdentity;
    std::optional<qint64> timestampMs;
    std::optional<qint64> totalSize;
    QString name;      // byte streams: the file name
    QString mimeType;  // byte streams
};

// An incoming byte stream. Chunks arrive until onEnd or onError; cancel() stops delivery.
class MediaByteStreamReader {
public:
    virtual ~MediaByteStreamReader() = default;
    virtual MediaStreamInfo info() const = 0;
    // Set the callbacks before returning from the handler; nothing arrives earlier.
    std::function<void(const QByteArray& chunk)> onChunk;
    std::function<void()> onEnd;
    std::function<void(const MediaRoomError& error)> onError;
    virtual void cancel() = 0;
};

// An outgoing byte stream, opened by MediaRoom::openByteStream.
class MediaByteStreamWriter {
public:
    virtual ~MediaByteStreamWriter() = default;
    virtual MediaStreamInfo info() const = 0;
    // The chunk may be a view of the caller's bytes: it is only read until done is called.
    virtual void write(const QByteArray& chunk, MediaRoomDone done) = 0;
    virtual void close(MediaRoomDone done) = 0;
};

using MediaTextStreamHandler =
    std::function<void(const MediaStreamInfo& info, const QString& text, const MediaRoomError& error)>;
using MediaByteStreamHandler = std::function<void(std::shared_ptr<MediaByteStreamReader> reader)>;

// One room for one connect attempt; never reconnected after disconnect(). Destroying it frees
// everything without blocking the UI thread.
class MediaRoom {
public:
    virtual ~MediaRoom() = default;

    // One listener at a time; a new one replaces the last.
    virtual std::unique_ptr<MediaRoomListener> listen(std::function<void(const MediaRoomEvent&)> onEvent) = 0;

    // url names the room control; token is the room token it checks. Completes once connected
    // (with the fast-connect tracks published) or with a typed failure.
    virtual void connect(const QString& url, const QString& token,
                         std::optional<MediaFastConnect> fastConnect, MediaRoomDone done) = 0;
    // Leaves the room; never fails. Listener events stop when it begins.
    virtual void disconnect(std::function<void()> done) = 0;

    virtual MediaConnectionState connectionState() const = 0;
    virtual std::optional<QString> roomMetadata() const = 0;
    virtual bool isRecording() const = 0;

    // The remote participants in the order the room learned of them.
    virtual QList<MediaParticipantInfo> remoteParticipants() const = 0;
    // None before the room has connected.
    virtual std::optional<MediaParticipantInfo> localParticipant() const = 0;

    // Local publishing. Without a connection they fail with invalidState.
    virtual void setMicrophoneEnabled(bool on, MediaRoomDone done) = 0;
    virtual void setCameraEnabled(bool on, const MediaCameraCapture& capture, MediaRoomDone done) = 0;
    // Moves the published camera track to another device.
    virtual void switchCamera(const QString& deviceId, MediaRoomDone done) = 0;
    // Creates and publishes a screen-share track; done gets its publication sid. A half-started
    // share is withdrawn before a failure is reported.
    virtual void publishScreenShare(const MediaScreenCapture& capture,
                                    std::function<void(const QString& sid, const MediaRoomError& error)> done) = 0;
    virtual void setScreenShareEnabled(bool on, MediaRoomDone done) = 0;
    // Unpublishes and stops a local track.
    virtual void unpublishTrack(const QString& sid, MediaRoomDone done) = 0;

    // Devices, in the engine's order.
    virtual void videoInputs(std::function<void(const QList<MediaDevice>&)> done) = 0;
    virtual void audioOutputs(std::function<void(const QList<MediaDevice>&)> done) = 0;
    // Plays the room's audio on that output (and makes it the room's default).
    virtual void setAudioOutput(const QString& deviceId, MediaRoomDone done) = 0;
    // Screens and windows with thumbnails of at most thumbWidth × thumbHeight.
    virtual void screenSources(int thumbWidth, int thumbHeight,
                               std::function<void(const QList<MediaScreenSource>&)> done) = 0;

    // Text and byte streams by topic. Registering a topic twice fails (returns false). A text
    // stream that announces or brings more than maxBytes is dropped unread: the handler gets an
    // error instead of the text.
    virtual bool registerTextStreamHandler(const QString& topic, MediaTextStreamHandler handler,
                                           qint64 maxBytes) = 0;
    virtual void unregisterTextStreamHandler(const QString& topic) = 0;
    virtual bool registerByteStreamHandler(const QString& topic, MediaByteStreamHandler handler) = 0;
    virtual void unregisterByteStreamHandler(const QString& topic) = 0;
    // Sends a text to everyone; done gets the stream's header (id and timestamp).
    virtual void sendText(const QString& text, const QString& topic,
                          std::function<void(const MediaStreamInfo& info, const MediaRoomError& error)> done) = 0;
    // Opens a byte stream to everyone; the writer is null on failure.
    virtual void openByteStream(const MediaStreamInfo& header,
                                std::function<void(std::shared_ptr<MediaByteStreamWriter> writer,
                                                   const MediaRoomError& error)> done) = 0;
};
