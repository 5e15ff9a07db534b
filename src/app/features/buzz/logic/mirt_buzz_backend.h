#pragma once

// What the buzz controller needs of the chat data: the server's messages, the pending buzzes,
// acknowledging one, the stored room, the muted-room snapshot's direct flag, who is signed in and
// the server-corrected time. One implementation over the chat repository.

#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/state/providers.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <memory>
#include <optional>

class MirtChatRepository;
class MirtServerMessage;
class PreferencesStore;

class MirtBuzzBackend {
public:
    virtual ~MirtBuzzBackend() = default;
    virtual Stream<MirtServerMessage> events() const = 0;
    // Failures reach the caller.
    virtual QCoro::Task<QList<MirtBuzzIncoming>> pending() = 0;
    virtual QCoro::Task<MirtBuzzView> ack(qint64 buzzId, MirtBuzzAckAction action) = 0;
    // None for a room not stored and on any failure.
    virtual QCoro::Task<std::optional<MirtRoomView>> room(qint64 roomId) = 0;
    // The muted-room snapshot's word on the room: direct or group; none when it does not list it
    // or cannot be read.
    virtual QCoro::Task<std::optional<bool>> snapshotDirect(qint64 roomId) = 0;
    virtual qint64 meId() const = 0;
    virtual QDateTime now() const = 0;
};

class MirtRepoBuzzBackend final : public MirtBuzzBackend {
public:
    MirtRepoBuzzBackend(std::shared_ptr<MirtChatRepository> repository, std::shared_ptr<PreferencesStore> preferences);

    Stream<MirtServerMessage> events() const override;
    QCoro::Task<QList<MirtBuzzIncoming>> pending() override;
    QCoro::Task<MirtBuzzView> ack(qint64 buzzId, MirtBuzzAckAction action) override;
    QCoro::Task<std::optional<MirtRoomView>> room(qint64 roomId) override;
    QCoro::Task<std::optional<bool>> snapshotDirect(qint64 roomId) override;
    qint64 meId() const override;
    QDateTime now() const override;

private:
    std::shared_ptr<MirtChatRepository> _repo;
    std::shared_ptr<PreferencesStore> _preferences;
};

// None while no chat repository runs; a new backend for each new repository.
extern const Provider<std::shared_ptr<MirtBuzzBackend>> mirtBuzzBackendProvider;
