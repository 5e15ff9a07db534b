#pragma once

#include "core/media/room/media_room.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/records/enum_table.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// A media failure whose message the user reads unchanged ("只有一顆鏡頭", "找不到聲音輸出裝置").
class MirtMediaUnavailable : public MirtError {
public:
    explicit MirtMediaUnavailable(QString message);
    // "MirtMediaUnavailable: " and the message.
    QString text() const { return QStringLiteral("MirtMediaUnavailable: ") + message(); }
    const char* what() const noexcept override { return _text.constData(); }

private:
    QByteArray _text;
};

// What happens in a media room; each is a value without fields.
struct MirtMediaParticipantJoined {
    bool operator==(const MirtMediaParticipantJoined&) const = default;
};
struct MirtMediaParticipantLeft {
    bool operator==(const MirtMediaParticipantLeft&) const = default;
};
// The room ended for a reason other than this client's own disconnect.
struct MirtMediaDisconnected {
    bool operator==(const MirtMediaDisconnected&) const = default;
};
// Sent again on each reconnect attempt.
struct MirtMediaReconnecting {
    bool operator==(const MirtMediaReconnecting&) const = default;
};
struct MirtMediaReconnected {
    bool operator==(const MirtMediaReconnected&) const = default;
};
// Something the participant list shows changed.
struct MirtMediaChanged {
    bool operator==(const MirtMediaChanged&) const = default;
};
using MirtMediaEvent = std::variant<MirtMediaParticipantJoined, MirtMediaParticipantLeft,
                                    MirtMediaDisconnected, MirtMediaReconnecting,
                                    MirtMediaReconnected, MirtMediaChanged>;

// One participant as the call and meeting tiles draw it.
struct MirtCallParticipant {
    QString identity;              // "u:<user id>" for members
    std::optional<qint64> userId;  // from the identity; none for another form
    QString name;
    std::optional<QString> avatar;  // none when absent or empty
    bool isLocal = false;
    bool speaking = false;
    bool micOn = false;
    bool camOn = false;
    MediaTrackRef videoTrack;  // borrowed from the room; null while camOn is false
    bool mirror = false;                         // the local front camera

    bool operator==(const MirtCallParticipant&) const = default;
};

enum class MirtAudioOutputKind { speaker, earpiece, bluetooth, wiredHeadset, other };
inline constexpr MirtEnumEntry<MirtAudioOutputKind> kMirtAudioOutputKinds[] = {
    {MirtAudioOutputKind::speaker, u"speaker"},
    {MirtAudioOutputKind::earpiece, u"earpiece"},
    {MirtAudioOutputKind::bluetooth, u"bluetooth"},
    {MirtAudioOutputKind::wiredHeadset, u"wiredHeadset"},
    {MirtAudioOutputKind::other, u"other"},
};
constexpr MirtEnumInfo<MirtAudioOutputKind> mirtEnumInfo(MirtAudioOutputKind) {
    return {u"MirtAudioOutputKind", kMirtAudioOutputKinds};
}
// "speaker", "earpiece", "bluetooth" and "wired-headset" name the first four; any other id is
// other.
MirtAudioOutputKind mirtAudioOutputKindOf(const QString& deviceId);

// An audio output to pick. Equal by id: a list read again with new labels keeps the choice.
struct MirtAudioOutput {
    QString id;
    QString label;
    MirtAudioOutputKind kind = MirtAudioOutputKind::other;

    bool operator==(const MirtAudioOutput& other) const { return id == other.id; }
};

// One call attempt's media room. Made by the factory per connect attempt, never reconnected
// after disconnect(); its event stream closes then and nothing is emitted once it has started.
class MirtCallMedia {
public:
    virtual ~MirtCallMedia() = default;

    virtual Stream<MirtMediaEvent> events() const = 0;
    // Joins with the URL and token the server handed out; with micAtConnect the microphone is
    // published as part of joining.
    virtual QCoro::Task<void> connect(QString url, QString token, bool micAtConnect) = 0;
    // Idempotent; never fails.
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> setMicEnabled(bool on) = 0;
    virtual QCoro::Task<void> setCameraEnabled(bool on) = 0;
    // May fail with MirtMediaUnavailable "只有一顆鏡頭".
    virtual QCoro::Task<void> flipCamera() = 0;
    virtual QCoro::Task<QList<MirtAudioOutput>> audioOutputs() = 0;
    // Fails with MirtMediaUnavailable "找不到聲音輸出裝置" when the device has gone.
    virtual QCoro::Task<void> selectAudioOutput(MirtAudioOutput output) = 0;
    virtual QCoro::Task<void> setSpeakerPreferred(bool preferred) = 0;
    // The remote participants in the room's order, then the local one (once it exists).
    virtual QList<MirtCallParticipant> snapshot() const = 0;
    virtual bool micOn() const = 0;
    virtual bool camOn() const = 0;
    virtual int remoteCount() const = 0;
    // Holds or releases the shared audio engine for this call.
    virtual QCoro::Task<void> setAudioEngineHeld(bool held) = 0;
};

// Makes a new media object for each connect attempt.
using MirtCallMediaFactory = std::function<std::shared_ptr<MirtCallMedia>()>;

// The default factory: throws MirtUnsupportedError "未設定通話媒體實作".
MirtCallMediaFactory mirtUnsetCallMediaFactory();
