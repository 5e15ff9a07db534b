#pragma once

// The room control's frames as the client reads and writes them (the wire is described in
// docs/atlas.md). The reader takes outside input: it checks every member it uses and answers
// nothing for a frame it cannot trust; unknown members are ignored.

#include "core/media/room/media_room.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

struct RoomControlTrack {
    QString mid;
    MediaTrackKind kind = MediaTrackKind::audio;
    MediaTrackSource source = MediaTrackSource::unknown;
    bool muted = false;
    bool operator==(const RoomControlTrack&) const = default;
};

struct RoomControlParticipant {
    QString identity;
    QString name;
    QString metadata;
    QMap<QString, QString> attributes;
    bool canPublish = false;
    bool canSubscribe = false;
    bool canPublishData = false;
    bool canUpdateMetadata = false;
    std::optional<qint64> feed;
    QList<RoomControlTrack> tracks;
};

struct RoomControlRoomInfo {
    QString name;
    QString metadata;
    bool recording = false;
};

struct RoomControlJanus {
    QUrl url;
    QString token;
    qint64 room = 0;
    qint64 feed = 0;
};

struct RoomControlFrame {
    enum class Type {
        joined,
        refused,
        pong,
        participantJoined,
        participantUpdated,
        participantLeft,
        roomUpdated,
        packet,
        leave,
        streamOpen,   // stream (its header, sender and kind), textStream
        streamChunk,  // stream.id, payload, from
        streamClose,  // stream.id, reason (empty: ended; else aborted), from
        mute,         // the server muted one of this client's tracks: topic holds its mid
        janus,        // let in from a lobby: the media service's admission (janus)
        other,  // a frame this client does not act on
    };
    Type type = Type::other;
    bool resumed = false;
    RoomControlRoomInfo room;
    RoomControlParticipant participant;  // joined: the local one; joined/updated: that one
    QList<RoomControlParticipant> participants;
    std::optional<RoomControlJanus> janus;
    int pingIntervalMs = 0;
    int pingTimeoutMs = 0;
    QString reason;
    QString identity;
    QString topic;
    QByteArray payload;
    std::optional<QString> from;
    MediaStreamInfo stream;
    bool textStream = false;
};

std::optional<RoomControlFrame> roomControlReadFrame(const QByteArray& text);

QByteArray roomControlJoinFrame(const QString& token);
QByteArray roomControlPingFrame();
QByteArray roomControlLeaveFrame();
QByteArray roomControlTracksFrame(const QList<RoomControlTrack>& tracks);
// A stream to everyone: its header, its pieces (at most 64 KiB each), its end.
QByteArray roomControlStreamOpenFrame(const MediaStreamInfo& info, bool text);
QByteArray roomControlStreamChunkFrame(const QString& id, const QByteArray& data);
QByteArray roomControlStreamCloseFrame(const QString& id, const QString& reason);
