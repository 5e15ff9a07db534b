#pragma once

// The media side of one connection to a room: a Janus session, the room's pipeline, the
// publisher and one subscriber per remote feed. It lives exactly as long as that connection; a
// reconnect makes a new one. Destroying it leaves Janus and hands GStreamer's teardown to the
// worker thread. UI thread only; its callbacks come from the event loop.

#include "media/room/gst_room_pipeline.h"
#include "media/room/gst_room_track.h"
#include "media/room/room_control_frames.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>
#include <memory>

class GstPeer;
class JanusLink;

class GstMediaSession final : public QObject {
public:
    struct Config {
        RoomControlJanus janus;
        QString identity;
        GstRoomMediaSettings media;
        bool micOn = false;
        bool cameraOn = false;
        QString cameraDeviceId;
    };

    GstMediaSession(Config config, QObject* parent = nullptr);
    ~GstMediaSession() override;

    // Joins Janus and publishes; onPublished once the publisher's media is up, onFailed
    // otherwise (and whenever the media is lost later).
    void start();
    void setMicOn(bool on);
    void setCameraOn(bool on, const QString& deviceId);
    // Shares the X display with this name, or stops sharing when it is empty; done(false) when
    // the display could not be grabbed (nothing is sent then).
    void setScreen(const QString& display, std::function<void(bool ok)> done);
    // The feeds of the room's other participants: each one Janus has announced is subscribed to,
    // a feed no longer listed is dropped.
    void setRemoteFeeds(const QSet<qint64>& feeds);

    QString micMid() const { return _micMid; }
    QString cameraMid() const { return _cameraMid; }
    QString screenMid() const { return _screenMid; }
    std::shared_ptr<GstRoomTrack> micTrack() const { return _micTrack; }
    std::shared_ptr<GstRoomTrack> cameraTrack() const { return _cameraTrack; }
    std::shared_ptr<GstRoomTrack> screenTrack() const { return _screenTrack; }

    std::function<void()> onPublished;
    std::function<void(const QString& why)> onFailed;
    // A remote track arrived (feedMid: the mid in its publisher's offer) or went with its feed.
    std::function<void(qint64 feed, const QString& feedMid,
                       const std::shared_ptr<GstRoomTrack>& track)>
        onRemoteTrack;
    std::function<void(qint64 feed)> onRemoteFeedGone;

private:
    struct Subscriber;

    void joined(const QJsonObject& data);
    void janusEvent(qint64 handle, const QJsonObject& message);
    void publishersAnnounced(const QJsonArray& publishers);
    void feedGone(qint64 feed);
    void subscribeDue();
    void subscribe(qint64 feed);
    void dropSubscriber(qint64 feed);
    void fail(const QString& why);

    Config _config;
    GstUiPost _post;
    JanusLink* _link = nullptr;
    std::unique_ptr<GstRoomPipeline> _pipeline;
    std::unique_ptr<GstPeer> _publisher;
    std::shared_ptr<GstRoomTrack> _micTrack;
    std::shared_ptr<GstRoomTrack> _cameraTrack;
    std::shared_ptr<GstRoomTrack> _screenTrack;
    QHash<qint64, std::shared_ptr<Subscriber>> _subscribers;
    QSet<qint64> _announced;
    QSet<qint64> _wanted;
    QString _micMid;
    QString _cameraMid;
    QString _screenMid;
    qint64 _publisherHandle = 0;
    qint64 _privateId = 0;
    bool _published = false;
    bool _failed = false;
    bool _cameraOn = false;
};
