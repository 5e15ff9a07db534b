#pragma once

// The meeting media over a media room: one object per join, never connected again after
// disconnect(). Chat texts and files travel as streams on "mirt-chat" and "mirt-file"; the
// server announces minutes sessions on "mirt-live".

#include "core/media/room/media_room.h"
#include "features/meeting/media/mirt_meet_media.h"

#include <QtCore/QHash>

#include <functional>
#include <memory>

class MirtClock;

class RoomMeetMedia final : public MirtMeetMedia {
public:
    using RoomFactory = std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)>;

    // Over the installed media engine and the system clock; start-up's factory.
    static std::shared_ptr<MirtMeetMedia> create();
    // Empty arguments take the installed engine and the system clock.
    explicit RoomMeetMedia(RoomFactory roomFactory = {}, MirtClock* clock = nullptr);
    ~RoomMeetMedia() override;

    Stream<MirtMeetMediaEvent> events() const override { return _events.stream(); }
    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> setMicEnabled(bool on) override;
    QCoro::Task<void> setCameraEnabled(bool on) override;
    QCoro::Task<void> setScreenShareEnabled(bool on, bool previewSafe, std::optional<QString> sourceId) override;
    QCoro::Task<QList<MirtScreenSource>> screenSources() override;
    // A mobile notion: nothing on the desktop.
    QCoro::Task<void> setSpeakerPreferred() override { co_return; }
    QList<MirtMeetParticipant> snapshot() const override;
    bool micOn() const override;
    bool camOn() const override;
    bool screenOn() const override;
    bool screenPreviewSafe() const override;
    std::optional<bool> localCanSubscribe() const override;
    bool localLobbyAttr() const override;
    std::optional<QString> roomMetadata() const override;
    std::optional<bool> isRecording() const override;
    QCoro::Task<MirtMeetSent> sendChat(QString text) override;
    QCoro::Task<MirtMeetSent> sendChatFile(QByteArray bytes, QString mime, QString name) override;

    // File receptions in progress (for tests and diagnostics).
    int receptionsInProgress() const { return _receiving; }

private:
    struct Reception;

    // Made on first use; null once disconnect() has begun.
    MediaRoom* room();
    std::optional<MediaParticipantInfo> local() const;
    void emitEvent(MirtMeetMediaEvent event);
    void onRoomEvent(const MediaRoomEvent& event);
    void onChatText(const MediaStreamInfo& info, const QString& text, const MediaRoomError& error);
    void onFileStream(const std::shared_ptr<MediaByteStreamReader>& reader);
    void finishReception(const std::shared_ptr<Reception>& reception, bool ok);
    QString fallbackId(QChar prefix);

    RoomFactory _roomFactory;
    MirtClock& _clock;
    StreamController<MirtMeetMediaEvent> _events;
    std::unique_ptr<MediaRoom> _room;
    std::unique_ptr<MediaRoomListener> _listener;
    bool _disposed = false;
    bool _cameraFront = true;
    bool _chatRegistered = false;
    bool _fileRegistered = false;
    int _counter = 0;
    int _receiving = 0;
    quint64 _nextReception = 0;
    QHash<quint64, std::shared_ptr<Reception>> _receptions;  // each one's abort
    bool _previewSafe = false;
    // False once destroyed, checked after every wait.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
