#pragma once

// The call media over a media room: one object per connect attempt, never reconnected.

#include "core/media/room/media_room.h"
#include "features/call/media/mirt_call_media.h"

#include <functional>
#include <memory>

class MirtAudioEngineGate;

class RoomCallMedia final : public MirtCallMedia {
public:
    using RoomFactory = std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)>;

    // With the shared engine gate and the installed media engine; start-up's factory.
    static std::shared_ptr<MirtCallMedia> create();
    // Empty arguments take the shared gate and the installed engine.
    explicit RoomCallMedia(std::shared_ptr<MirtAudioEngineGate> engineGate = {}, RoomFactory roomFactory = {});
    ~RoomCallMedia() override;

    Stream<MirtMediaEvent> events() const override { return _events.stream(); }
    QCoro::Task<void> connect(QString url, QString token, bool micAtConnect) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> setMicEnabled(bool on) override;
    QCoro::Task<void> setCameraEnabled(bool on) override;
    QCoro::Task<void> flipCamera() override;
    QCoro::Task<QList<MirtAudioOutput>> audioOutputs() override;
    QCoro::Task<void> selectAudioOutput(MirtAudioOutput output) override;
    // A mobile notion (loudspeaker over earpiece): nothing on the desktop.
    QCoro::Task<void> setSpeakerPreferred(bool) override { co_return; }
    QList<MirtCallParticipant> snapshot() const override;
    bool micOn() const override;
    bool camOn() const override;
    int remoteCount() const override;
    QCoro::Task<void> setAudioEngineHeld(bool held) override;

private:
    // Made on first use; null once disconnect() has begun.
    MediaRoom* room();
    std::optional<MediaParticipantInfo> local() const;
    void emitEvent(const MirtMediaEvent& event);
    QCoro::Task<QList<MediaDevice>> audioDevices();

    std::shared_ptr<MirtAudioEngineGate> _gate;
    RoomFactory _roomFactory;
    StreamController<MirtMediaEvent> _events;
    std::unique_ptr<MediaRoom> _room;
    std::unique_ptr<MediaRoomListener> _listener;
    bool _disconnected = false;
    bool _cameraFront = true;
    bool _engineHeld = false;
    // False once destroyed, checked after every wait; also this object's token at the gate.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
