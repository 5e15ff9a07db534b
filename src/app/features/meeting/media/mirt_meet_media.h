#pragma once

// One meeting's connection to its media room, as the meeting controller sees it: plain
// participant snapshots, the local devices, the in-meeting chat and a stream of events.

#include "core/media/room/media_room.h"
#include "features/call/media/mirt_call_media.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// One participant at the moment of the snapshot; rebuilt on every snapshot. The tracks are
// borrowed from the media object's room.
struct MirtMeetParticipant {
    QString identity;
    std::optional<qint64> userId;
    QString name;  // never empty: "我" for me, "與會者" for others the room names not
    std::optional<QString> avatar;
    bool isLocal = false;
    bool isHost = false;
    bool inLobby = false;
    std::optional<qint64> handAt;
    bool speaking = false;
    bool micOn = false;
    bool camOn = false;
    MediaTrackRef videoTrack;
    MediaTrackRef screenTrack;
    bool mirror = false;

    // The call tile: the camera picture, or with `screen` the shared one (then camera on and
    // never mirrored).
    MirtCallParticipant toCallParticipant(bool screen = false) const;
    bool operator==(const MirtMeetParticipant&) const = default;
};

// A screen or window offered for sharing.
struct MirtScreenSource {
    QString id;
    QString name;
    bool isWindow = false;
    // Its local preview cannot show itself; never known on the desktop, so always false there.
    bool previewSafe = false;
    std::optional<QByteArray> thumbnail;
    bool operator==(const MirtScreenSource&) const = default;
};

enum class MirtMeetDisconnectReason { removed, roomDeleted, other };

struct MirtMeetReconnecting {
    bool operator==(const MirtMeetReconnecting&) const = default;
};
struct MirtMeetReconnected {
    bool operator==(const MirtMeetReconnected&) const = default;
};
struct MirtMeetDisconnected {
    MirtMeetDisconnectReason reason = MirtMeetDisconnectReason::other;
    bool operator==(const MirtMeetDisconnected&) const = default;
};
// Anything the snapshot shows changed; isLocal only for my own attributes or permissions.
struct MirtMeetChanged {
    bool isLocal = false;
    bool operator==(const MirtMeetChanged&) const = default;
};
// Re-read isRecording and roomMetadata.
struct MirtMeetRecordingChanged {
    bool operator==(const MirtMeetRecordingChanged&) const = default;
};
struct MirtMeetSessionChanged {
    qint64 session = 0;
    qint64 previous = 0;
    bool operator==(const MirtMeetSessionChanged&) const = default;
};
struct MirtMeetChatReceived {
    QString id;
    QString identity;
    QString text;
    qint64 at = 0;
    bool operator==(const MirtMeetChatReceived&) const = default;
};
struct MirtMeetFileReceived {
    QString id;
    QString identity;
    QString name;
    QString mime;
    QByteArray bytes;
    qint64 at = 0;
    bool operator==(const MirtMeetFileReceived&) const = default;
};
using MirtMeetMediaEvent =
    std::variant<MirtMeetReconnecting, MirtMeetReconnected, MirtMeetDisconnected, MirtMeetChanged,
                 MirtMeetRecordingChanged, MirtMeetSessionChanged, MirtMeetChatReceived,
                 MirtMeetFileReceived>;

// The id and time a chat send went out with.
struct MirtMeetSent {
    qint64 at = 0;
    QString id;
    bool operator==(const MirtMeetSent&) const = default;
};

// One join: made, listened to, connected, used, disconnected; never connected again.
class MirtMeetMedia {
public:
    virtual ~MirtMeetMedia() = default;

    // Open from construction; nothing arrives once disconnect() has begun.
    virtual Stream<MirtMeetMediaEvent> events() const = 0;
    // Chat and file reception are set up before the room is joined.
    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    // Safe at any time and more than once; never fails; ends with the event stream closed.
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> setMicEnabled(bool on) = 0;
    virtual QCoro::Task<void> setCameraEnabled(bool on) = 0;
    // Starting needs a source id on the desktop ("請選擇要分享的畫面"); a half-started share is
    // withdrawn before a failure is passed on.
    virtual QCoro::Task<void> setScreenShareEnabled(bool on, bool previewSafe,
                                                    std::optional<QString> sourceId) = 0;
    virtual QCoro::Task<QList<MirtScreenSource>> screenSources() = 0;
    virtual QCoro::Task<void> setSpeakerPreferred() = 0;
    // Me first (once connected), then the others in the order the room learned of them.
    virtual QList<MirtMeetParticipant> snapshot() const = 0;
    virtual bool micOn() const = 0;
    virtual bool camOn() const = 0;
    virtual bool screenOn() const = 0;
    virtual bool screenPreviewSafe() const = 0;
    virtual std::optional<bool> localCanSubscribe() const = 0;
    virtual bool localLobbyAttr() const = 0;
    virtual std::optional<QString> roomMetadata() const = 0;
    virtual std::optional<bool> isRecording() const = 0;
    // "尚未連上會議" when not connected.
    virtual QCoro::Task<MirtMeetSent> sendChat(QString text) = 0;
    // Also MirtArgumentError "超過會中聊天單檔上限" past the file limit.
    virtual QCoro::Task<MirtMeetSent> sendChatFile(QByteArray bytes, QString mime, QString name) = 0;
};

// Makes a new media object for each join.
using MirtMeetMediaFactory = std::function<std::shared_ptr<MirtMeetMedia>()>;

// The default factory: throws MirtUnsupportedError "未設定會議媒體實作".
MirtMeetMediaFactory mirtUnsetMeetMediaFactory();
