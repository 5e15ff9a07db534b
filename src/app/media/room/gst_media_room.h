/*
 * Runs one room connection from connect() to its end, holding the control link, the media session
 * and the tables of participants and streams behind the MediaRoom interface. Control frames and
 * track callbacks enter through private handlers that work on these shared members, and results
 * leave as events or as the done callbacks passed in by the caller. A generation number ties
 * asynchronous work to the connection it began on, so handlers that take one can tell a late
 * result from a current one. The same number and streamsUsable() are public for stream code
 * outside the class.
 */
#pragma once

// MediaRoom over the room control (devserver) and Janus with GStreamer webrtcbin. One object per
// connect attempt. A dropped connection is rebuilt with a bounded back-off; every event reaches
// the listener from the event loop, and none once disconnect() has begun.

#include "core/media/mirt_media_module.h"
#include "core/media/room/media_room.h"
#include "media/room/gst_room_pipeline.h"
#include "media/room/room_control_frames.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <map>
#include <memory>

// Forward declarations are enough while these types are held only by pointer here. Code that
// deletes or calls through the raw pointers needs the full definitions.
class GstMediaSession;
class GstRoomTrack;
class RoomControlLink;

// QObject has to stay the first base, because Qt's meta-object tooling requires that order with
// multiple inheritance.
class GstMediaRoom final : public QObject, public MediaRoom {
public:
    GstMediaRoom(const MediaRoomOptions& options, const MirtMediaTestSources* testSources);
    ~GstMediaRoom() override;

    std::unique_ptr<MediaRoomListener> listen(
        std::function<void(const MediaRoomEvent&)> onEvent) override;
    // This name and disconnect() hide the QObject functions of the same names inside the class, so
    // signal wiring in member functions must be written QObject::connect.
    void connect(const QString& url, const QString& token,
                 std::optional<MediaFastConnect> fastConnect, MediaRoomDone done) override;
    void disconnect(std::function<void()> done) override;
    MediaConnectionState connectionState() const override { return _state; }
    std::optional<QString> roomMetadata() const override;
    bool isRecording() const override { return _roomInfo.recording; }
    QList<MediaParticipantInfo> remoteParticipants() const override;
    std::optional<MediaParticipantInfo> localParticipant() const override;
    void setMicrophoneEnabled(bool on, MediaRoomDone done) override;
    void setCameraEnabled(bool on, const MediaCameraCapture& capture, MediaRoomDone done) override;
    void switchCamera(const QString& deviceId, MediaRoomDone done) override;
    void publishScreenShare(
        const MediaScreenCapture& capture,
        std::function<void(const QString& sid, const MediaRoomError& error)> done) override;
    void setScreenShareEnabled(bool on, MediaRoomDone done) override;
    void unpublishTrack(const QString& sid, MediaRoomDone done) override;
    void videoInputs(std::function<void(const QList<MediaDevice>&)> done) override;
    void audioOutputs(std::function<void(const QList<MediaDevice>&)> done) override;
    void setAudioOutput(const QString& deviceId, MediaRoomDone done) override;
    void screenSources(int thumbWidth, int thumbHeight,
                       std::function<void(const QList<MediaScreenSource>&)> done) override;
    bool registerTextStreamHandler(const QString& topic, MediaTextStreamHandler handler, qint64 maxBytes) override;
    void unregisterTextStreamHandler(const QString& topic) override;
    bool registerByteStreamHandler(const QString& topic, MediaByteStreamHandler handler) override;
    void unregisterByteStreamHandler(const QString& topic) override;
    void sendText(const QString& text, const QString& topic,
                  std::function<void(const MediaStreamInfo& info, const MediaRoomError& error)>
                      done) override;
    void openByteStream(const MediaStreamInfo& header,
                        std::function<void(std::shared_ptr<MediaByteStreamWriter> writer,
                                           const MediaRoomError& error)>
                            done) override;

    // Both types are incomplete here, which shared_ptr members and parameters allow. They are
    // public so that code outside the class can name them.
    struct ListenerState;
    struct Incoming;
    // Sends a stream piece on the current connection; false when it is gone or another one.
    bool sendStreamFrame(quint64 generation, const QByteArray& frame);
    quint64 generation() const { return _generation; }
    // All three conditions are needed: an ended room is refused whatever its state says, and the
    // null test guards use of the link.
    bool streamsUsable() const { return !_ended && _state == MediaConnectionState::connected && _control; }

private:
    struct Remote {
        RoomControlParticipant info;
        // A mid is unique only within one publisher's session, so two people can both have "0".
        // That is why the table sits inside each Remote.
        QHash<QString, std::shared_ptr<GstRoomTrack>> tracks;  // by the publisher's mid
        bool speaking = false;
        int quietReadings = 0;
    };

    void attempt();
    void joined(quint64 generation, const RoomControlFrame& frame);
    void published(quint64 generation);
    void attemptFailed(quint64 generation, const MediaRoomError& error);
    void dropped(const QString& why);
    void finish(MediaDisconnectReason reason, bool tellListener);
    void tearDownConnection();
    void frame(const RoomControlFrame& frame);
    void applyRemote(const RoomControlParticipant& now, bool announce);
    void serverMuted(const QString& mid);
    void startSession(quint64 generation, const RoomControlJanus& janus);
    void announceLocalTracks();
    void applyLocal(const RoomControlParticipant& now, bool announce);
    void removeRemote(const QString& identity, bool announce);
    void remoteTrack(qint64 feed, const QString& mid, const std::shared_ptr<GstRoomTrack>& track);
    void remoteFeedGone(qint64 feed);
    void reading(const QString& identity, const QString& mid, double dbfs, double hz);
    void localReading(double dbfs);
    void sendTracks();
    void screenStarted(quint64 generation, const QString& sourceId, bool ok);
    void dropScreenShare();
    void updateFeeds();
    void emitEvent(MediaRoomEvent event);
    void streamFrame(const RoomControlFrame& frame);
    // If the argument is the map's own element, erasing that entry ends the reference, so copy the
    // shared_ptr before touching _incoming.
    void dropIncoming(const std::shared_ptr<Incoming>& incoming, const QString& why);
    void failIncoming();
    void post(std::function<void()> fn);
    MediaParticipantInfo remoteInfo(const Remote& remote) const;
    // A result pointing into _remotes is valid only until that list is changed or detached. Look
    // it up again afterwards.
    Remote* remoteByFeed(qint64 feed);
    Remote* remoteByIdentity(const QString& identity);

    MediaRoomOptions _options;
    std::optional<MirtMediaTestSources> _test;
    std::shared_ptr<ListenerState> _listener;
    MediaConnectionState _state = MediaConnectionState::disconnected;
    QString _url;
    QString _token;
    MediaRoomDone _connectDone;
    // Must be null whenever there is no link, since streamsUsable() takes any other value as a
    // live one.
    RoomControlLink* _control = nullptr;
    GstMediaSession* _session = nullptr;
    quint64 _generation = 0;
    int _reconnectAttempt = 0;
    bool _used = false;
    bool _ended = false;
    bool _everConnected = false;
    QList<Remote> _remotes;  // in the order the room learned of them
    RoomControlParticipant _local;
    RoomControlRoomInfo _roomInfo;
    // Being switched on and being published are kept as separate flags, so a source can be on
    // while not yet published.
    bool _micOn = false;
    bool _micPublished = false;
    bool _cameraOn = false;
    bool _cameraPublished = false;
    QString _cameraDeviceId;
    QString _outputDeviceId;
    bool _screenOn = false;
    bool _screenPublished = false;
    QString _screenSourceId;  // the display being shared
    // One slot holds one waiting callback. Test it before calling, as an empty std::function
    // throws.
    std::function<void(const QString& sid, const MediaRoomError& error)> _screenStarting;
    struct TextHandler {
        MediaTextStreamHandler handler;
        qint64 maxBytes = 0;
    };
    std::map<QString, TextHandler> _textHandlers;
    std::map<QString, MediaByteStreamHandler> _byteHandlers;
    // The sender is part of the key so that equal stream ids from two senders do not collide.
    std::map<QString, std::shared_ptr<Incoming>> _incoming;  // by sender and stream id
    bool _localSpeaking = false;
    int _localQuiet = 0;
};
