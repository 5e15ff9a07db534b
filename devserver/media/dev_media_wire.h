#pragma once

// The room control's frames (the wire is in docs/atlas.md): the reader of what a client sends,
// checked field by field, and the writers of what the control sends. Qt Core only, so the fuzz
// target reads with it.

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

inline constexpr qsizetype kDevMediaMaxFrameBytes = 256 * 1024;
inline constexpr qsizetype kDevMediaMaxPieceBytes = 64 * 1024;  // a packet's payload, a chunk's data

struct DevMediaTrack {
    QString mid;
    QString kind;    // audio, video
    QString source;  // microphone, camera, screen_share, screen_share_audio
    bool muted = false;
    bool operator==(const DevMediaTrack&) const = default;
};

struct DevMediaPermissions {
    bool canPublish = true;
    bool canSubscribe = true;
    bool canPublishData = true;
    bool canUpdateMetadata = true;
};

using DevMediaAttributes = QMap<QString, QString>;
// An attribute change: a null value removes the key.
using DevMediaAttributeChanges = QMap<QString, std::optional<QString>>;

struct DevMediaParticipantView {
    QString identity;
    QString name;
    QString metadata;
    DevMediaAttributes attributes;
    DevMediaPermissions permissions;
    std::optional<qint64> feed;
    QList<DevMediaTrack> tracks;
    qint64 joinedAtMs = 0;
};

struct DevMediaRoomView {
    QString name;
    QString metadata;
    bool recording = false;
};

struct DevMediaStreamHeader {
    QString id;
    QString topic;
    QString kind;  // text, bytes
    qint64 timestamp = 0;
    std::optional<QString> name;
    std::optional<QString> mime;
    std::optional<qint64> size;
    DevMediaAttributes attributes;
};

struct DevMediaClientFrame {
    enum class Kind { invalid, join, ping, tracks, update, packet, streamOpen, streamChunk, streamClose, leave };
    Kind kind = Kind::invalid;
    QString why;  // invalid: which check failed (names a field, never its value)

    QString token;                 // join
    QList<DevMediaTrack> tracks;   // tracks
    std::optional<QString> name;   // update
    std::optional<QString> metadata;
    DevMediaAttributeChanges attributes;
    QString topic;                 // packet
    QByteArray payload;            // packet payload, chunk data
    std::optional<QStringList> to; // packet, stream_open
    DevMediaStreamHeader stream;   // stream_open (stream.id also for chunk and close)
    std::optional<QString> reason; // stream_close
};

DevMediaClientFrame devMediaReadClientFrame(const QByteArray& text);

// Attributes as the wire carries them, checked: at most 64 keys of 1 to 128 characters, values
// of at most 4096; none when anything fails. `allowNull` admits nulls (an update's removals).
std::optional<DevMediaAttributeChanges> devMediaReadAttributes(const QJsonValue& value, bool allowNull);
bool devMediaIdentityForm(const QString& identity);
// An update frame's name, metadata and attribute changes applied to a participant; the
// attributes stay within 64 keys (changes that would pass it are not applied).
void devMediaApplyUpdate(DevMediaParticipantView& p, const DevMediaClientFrame& update);

namespace devmedia {
QJsonObject participant(const DevMediaParticipantView& p);
QJsonObject room(const DevMediaRoomView& r);
QByteArray frame(const QJsonObject& o);
QByteArray joined(bool resumed, const DevMediaRoomView& room, const DevMediaParticipantView& local,
                  const QList<DevMediaParticipantView>& others, const std::optional<QJsonObject>& janus,
                  qint64 pingIntervalMs, qint64 pingTimeoutMs);
QByteArray refused(const QString& reason, const QString& message);
QByteArray pong();
QByteArray participantJoined(const DevMediaParticipantView& p);
QByteArray participantUpdated(const DevMediaParticipantView& p);
QByteArray participantLeft(const QString& identity);
QByteArray roomUpdated(const DevMediaRoomView& r);
QByteArray packet(const QString& topic, const QByteArray& payload, const std::optional<QString>& from);
QByteArray streamOpen(const DevMediaStreamHeader& h, const QString& from);
QByteArray streamChunk(const QString& id, const QByteArray& data, const QString& from);
QByteArray streamClose(const QString& id, const std::optional<QString>& reason, const QString& from);
QByteArray leave(const QString& reason);
// Let in from a lobby: its Janus admission, as "joined" would have carried it.
QByteArray janusAdmission(const QJsonObject& janus);
// The server muted the participant's track `mid`.
QByteArray mute(const QString& mid);
}  // namespace devmedia
