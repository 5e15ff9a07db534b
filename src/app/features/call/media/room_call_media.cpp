/*
 * Runs one call attempt over a media room, turning the room's callbacks into tasks and its events
 * into call events. The room is made on first use and dropped by disconnect(), after which it is
 * never made again. Tasks may resume after this object is gone, so they copy the shared _alive
 * flag and test it before touching members. The same pointer serves as the token that names this
 * object to the audio engine gate.
 */
#include "features/call/media/room_call_media.h"

#include "core/media/room/media_room_engine.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/mirt_call_room_rules.h"
#include "features/call/media/mirt_room_calls.h"

#include <QtCore/QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRoomCallMedia, "velkin.call.media")

namespace {

// Leaving never fails: a failed step is noted and the next one runs.
void roomCallStepFailed(const char* step, const std::exception& error) {
    qCDebug(lcRoomCallMedia) << "disconnect:" << step << "failed:" << error.what();
}

}  // namespace

std::shared_ptr<MirtCallMedia> RoomCallMedia::create() { return std::make_shared<RoomCallMedia>(); }

// Null arguments fall back to the shared gate and the engine's own room maker.
RoomCallMedia::RoomCallMedia(std::shared_ptr<MirtAudioEngineGate> engineGate, RoomFactory roomFactory)
    : _gate(engineGate ? std::move(engineGate) : MirtAudioEngineGate::instance()),
      _roomFactory(roomFactory ? std::move(roomFactory) : mediaRoomEngine().createRoom) {}

// The flag falls first so that suspended tasks see it; the listener, which captures this object,
// goes before the room that calls it.
RoomCallMedia::~RoomCallMedia() {
    *_alive = false;
    if (_listener) _listener->dispose();
    _listener.reset();
    _room.reset();
    _events.close();
}

// Creates the room on demand; null once disconnect() has begun, so callers must test the result.
MediaRoom* RoomCallMedia::room() {
    if (_disconnected) return nullptr;
    if (!_room) _room = _roomFactory(mirtTeamRoomOptions());
    return _room.get();
}

// None without a room, after disconnect() has begun, or while the room has no local participant.
std::optional<MediaParticipantInfo> RoomCallMedia::local() const {
    if (!_room || _disconnected) return std::nullopt;
    return _room->localParticipant();
}

void RoomCallMedia::emitEvent(const MirtMediaEvent& event) {
    if (_disconnected || _events.isClosed()) return;
    _events.add(event);
}

QCoro::Task<void> RoomCallMedia::connect(QString url, QString token, bool micAtConnect) {
    MediaRoom* joining = room();
    if (!joining) throw MirtMediaRoomError({MediaRoomErrorKind::invalidState, u"the call media was disconnected"_s});
    const auto alive = _alive;
    // Listening starts before the join, so events raised while joining are passed on too.
    _listener = joining->listen([this](const MediaRoomEvent& event) {
        if (auto mapped = mirtCallMediaEventOf(event)) emitEvent(*mapped);
    });
    // An earlier call may have left the engine's audio partly off. A failure to repair it is
    // logged and does not stop the join.
    try {
        auto recovering = _gate->recover();
        co_await recovering;
    } catch (const std::exception& error) {
        qCDebug(lcRoomCallMedia) << "audio engine recovery failed:" << error.what();
    }
    if (!*alive) co_return;
    // disconnect() may have run during the wait, so the room is fetched again; null now means the
    // attempt was cancelled.
    joining = room();
    if (!joining) throw MirtMediaRoomError({MediaRoomErrorKind::cancelled, u"the call media was disconnected"_s});
    std::optional<MediaFastConnect> fast;
    // Without micAtConnect this stays empty and the microphone waits for setMicEnabled().
    if (micAtConnect) fast = MediaFastConnect{true, false, false};
    auto connecting = mirtRoomAwait<MediaRoomError>(
        [joining, url, token, fast](std::function<void(const MediaRoomError&)> done) {
            joining->connect(url, token, fast, std::move(done));
        });
    const MediaRoomError error = co_await connecting;
    // Tested before the error, so a join that outlives this object ends quietly instead of
    // throwing.
    if (!*alive) co_return;
    mirtThrowIfRoomFailed(error);
}

QCoro::Task<void> RoomCallMedia::disconnect() {
    if (_disconnected) co_return;
    const auto alive = _alive;
    // Set before the first wait: a second call returns at once, no more events go out and room()
    // stops making rooms.
    _disconnected = true;
    if (_engineHeld) {
        _engineHeld = false;
        try {
            auto releasing = _gate->release(_alive);
            co_await releasing;
        } catch (const std::exception& error) {
            roomCallStepFailed("engine release", error);
        }
        if (!*alive) co_return;
    }
    // Dropped before leaving, so what the room reports while closing is not passed on.
    if (_listener) _listener->dispose();
    _listener.reset();
    if (_room) {
        // _room keeps ownership during the wait and is reset only after the room has confirmed.
        MediaRoom* leaving = _room.get();
        auto left = mirtRoomAwait<bool>([leaving](std::function<void(const bool&)> done) {
            leaving->disconnect([done] { done(true); });
        });
        co_await left;
        if (!*alive) co_return;
    }
    _room.reset();
    _events.close();
}

QCoro::Task<void> RoomCallMedia::setMicEnabled(bool on) {
    // Without a local participant the request is dropped silently, not remembered for later.
    if (!local()) co_return;
    MediaRoom* r = _room.get();
    auto switching = mirtRoomDo([r, on](MediaRoomDone done) { r->setMicrophoneEnabled(on, std::move(done)); });
    co_await switching;
}

QCoro::Task<void> RoomCallMedia::setCameraEnabled(bool on) {
    // Recorded even when the request is dropped below; snapshot() reads it to mirror the local
    // tile.
    if (on) _cameraFront = true;
    if (!local()) co_return;
    MediaRoom* r = _room.get();
    const MediaCameraCapture capture = mirtTeamRoomOptions().camera;
    auto switching = mirtRoomDo(
        [r, on, capture](MediaRoomDone done) { r->setCameraEnabled(on, capture, std::move(done)); });
    co_await switching;
}

QCoro::Task<void> RoomCallMedia::flipCamera() {
    const auto me = local();
    if (!me) co_return;
    const MediaPublication* camera = nullptr;
    for (const auto& pub : me->video) {
        // A muted camera still qualifies as long as it has a track.
        if (pub.source == MediaTrackSource::camera && !pub.track.isNull()) {
            camera = &pub;
            break;
        }
    }
    // Nothing to switch before the camera was first on.
    if (!camera) co_return;
    // Copied before the wait, to be looked up in the camera list that arrives afterwards.
    const QString current = camera->deviceId;
    const auto alive = _alive;
    MediaRoom* r = _room.get();
    auto listing = mirtRoomAwait<QList<MediaDevice>>(
        [r](std::function<void(const QList<MediaDevice>&)> done) { r->videoInputs(std::move(done)); });
    const QList<MediaDevice> cameras = co_await listing;
    // The flag comes first because local() reads members; the second test catches a disconnect
    // during the wait.
    if (!*alive || !local()) co_return;
    if (cameras.size() < 2) throw MirtMediaUnavailable(u"只有一顆鏡頭"_s);
    // Stays 0 when the current id is empty or not listed, which picks the first camera.
    qsizetype next = 0;
    if (!current.isEmpty()) {
        for (qsizetype i = 0; i < cameras.size(); ++i) {
            if (cameras[i].deviceId == current) {
                // Wraps around: with three cameras, index 2 leads to (2 + 1) % 3 = 0.
                next = (i + 1) % cameras.size();
                break;
            }
        }
    }
    r = _room.get();
    const QString target = cameras[next].deviceId;
    auto switching = mirtRoomDo([r, target](MediaRoomDone done) { r->switchCamera(target, std::move(done)); });
    co_await switching;
    if (!*alive) co_return;
    // Announced here so that listeners read the tiles again after the switch.
    emitEvent(MirtMediaChanged{});
}

QCoro::Task<QList<MediaDevice>> RoomCallMedia::audioDevices() {
    // This may create the room, so outputs can be listed before connect(); after disconnect() the
    // list is empty.
    MediaRoom* r = room();
    if (!r) co_return QList<MediaDevice>();
    auto listing = mirtRoomAwait<QList<MediaDevice>>(
        [r](std::function<void(const QList<MediaDevice>&)> done) { r->audioOutputs(std::move(done)); });
    const QList<MediaDevice> devices = co_await listing;
    co_return devices;
}

QCoro::Task<QList<MirtAudioOutput>> RoomCallMedia::audioOutputs() {
    auto listing = audioDevices();
    const QList<MediaDevice> devices = co_await listing;
    QList<MirtAudioOutput> outputs;
    for (const auto& device : devices) {
        // Devices without an id are left out, and the order is kept.
        if (auto output = mirtCallAudioOutputOf(device)) outputs.append(*output);
    }
    co_return outputs;
}

QCoro::Task<void> RoomCallMedia::selectAudioOutput(MirtAudioOutput output) {
    const auto alive = _alive;
    // The list is read afresh, since the device may have gone since the picker showed it.
    auto listing = audioDevices();
    const QList<MediaDevice> devices = co_await listing;
    if (!*alive) co_return;
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&output](const MediaDevice& d) { return d.deviceId == output.id; });
    // After disconnect() the list is empty, so a late choice ends in this error as well.
    if (found == devices.end() || output.id.isEmpty()) throw MirtMediaUnavailable(u"找不到聲音輸出裝置"_s);
    MediaRoom* r = room();
    // Reached with null when disconnect() ran while the list was being fetched.
    if (!r) co_return;
    const QString id = found->deviceId;
    auto choosing = mirtRoomDo([r, id](MediaRoomDone done) { r->setAudioOutput(id, std::move(done)); });
    co_await choosing;
}

QList<MirtCallParticipant> RoomCallMedia::snapshot() const {
    QList<MirtCallParticipant> out;
    // An empty list, not an error, without a room or once disconnect() has begun.
    if (!_room || _disconnected) return out;
    for (const auto& remote : _room->remoteParticipants()) out.append(mirtCallRemoteParticipantOf(remote));
    if (const auto me = _room->localParticipant()) out.append(mirtCallLocalParticipantOf(*me, _cameraFront));
    return out;
}

bool RoomCallMedia::micOn() const {
    const auto me = local();
    return me && me->microphoneEnabled;
}

bool RoomCallMedia::camOn() const {
    const auto me = local();
    return me && me->cameraEnabled;
}

int RoomCallMedia::remoteCount() const {
    if (!_room || _disconnected) return 0;
    return static_cast<int>(_room->remoteParticipants().size());
}

QCoro::Task<void> RoomCallMedia::setAudioEngineHeld(bool held) {
    // Repeated requests stop here, so the gate sees changes only.
    if (held == _engineHeld) co_return;
    if (!held) {
        // Cleared before the wait, so a disconnect() meanwhile does not release a second time.
        _engineHeld = false;
        auto releasing = _gate->release(_alive);
        co_await releasing;
        co_return;
    }
    // A hold taken now would have no later disconnect() to release it.
    if (_disconnected) co_return;
    // Set before the wait so that a disconnect() during it knows to release the gate.
    _engineHeld = true;
    const auto alive = _alive;
    try {
        auto holding = _gate->hold(_alive);
        co_await holding;
    } catch (...) {
        // The object may be gone by now, so the member is reset only while the flag stands; the
        // failure still reaches the caller.
        if (*alive) _engineHeld = false;
        throw;
    }
}
