/*
 * Switches the devices of the running call and keeps the platform in step with the call state. A
 * device action holds the controller and its own copy of the media while it waits, then publishes
 * a changed copy of _last through set(). sync() carries what the media reports into that state.
 * The syncing methods after it compare a wish with flags in the shared memory _m and act only on a
 * change, so they can be run again with the same state at no cost.
 */
#include "features/call/controller/mirt_call_controller.h"

#include "features/call/controller/mirt_call_quietly.h"
#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>

using namespace Qt::StringLiterals;

namespace {


// Rethrows the stored exception to learn its type. The callers still show a notice when this is
// true, but they skip the error report, as a missing device is no program error.
bool devicesUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtMediaUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Rebuilds the participant list and the device marks from the media, which is the source of truth
// for both. Without media only the list is emptied; the other fields keep their values.
void MirtCallController::sync() {
    if (!_alive) return;
    auto s = _last;
    if (!_media) {
        s.participants.clear();
        set(std::move(s));
        return;
    }
    auto list = _media->snapshot();
    // The local entry takes its name from the signed-in profile rather than from the media room. A
    // missing or empty profile avatar leaves the one the media supplied.
    if (const auto me = _d.me ? _d.me() : std::nullopt) {
        for (auto& p : list) {
            if (!p.isLocal) continue;
            p.name = me->name;
            if (me->avatar && !me->avatar->isEmpty()) p.avatar = me->avatar;
        }
    }
    // Only ever raised here, not lowered when the others go: onMediaEvent() needs to know that
    // someone was present before it treats an empty room as a departure.
    if (_media->remoteCount() > 0) _m->hadRemote = true;
    s.participants = std::move(list);
    s.micOn = _media->micOn();
    s.camOn = _media->camOn();
    set(std::move(s));
}

// An ApiError gets its own wording; whatever else was thrown is shown as a device that is missing
// or in use.
QString MirtCallController::mediaErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError&) {
        return mirtErrorText(error);
    } catch (...) {
        return u"找不到可用的裝置或裝置被其他程式占用"_s;
    }
}

QCoro::Task<void> MirtCallController::toggleMic() {
    auto toggling = toggleDevice(false);
    co_await toggling;
}

QCoro::Task<void> MirtCallController::toggleCam() {
    auto toggling = toggleDevice(true);
    co_await toggling;
}

// Shared by both toggles. The wish is the opposite of what the media reports at this moment, not
// of the mark in the state, which could lag behind it.
QCoro::Task<void> MirtCallController::toggleDevice(bool camera) {
    auto keep = shared_from_this();
    auto media = _media;
    if (!media) co_return;
    const bool wish = camera ? !media->camOn() : !media->micOn();
    // Permission is asked only when switching on.
    if (wish) {
        bool granted = false;
        // A request that throws leaves granted at false, so it ends in the same notice as a
        // refusal.
        try {
            auto asking = camera ? _d.platform->requestCameraPermission() : _d.platform->requestMicPermission();
            granted = co_await asking;
        } catch (const std::exception&) {
        }
        if (!_alive) co_return;
        if (!granted) {
            notice(camera ? u"沒有相機權限，請到系統設定允許Velkin使用相機"_s
                          : u"沒有麥克風權限，請到系統設定允許Velkin使用麥克風"_s,
                   true);
            co_return;
        }
    }
    try {
        auto switching = camera ? media->setCameraEnabled(wish) : media->setMicEnabled(wish);
        co_await switching;
    } catch (const std::exception&) {
        notice((camera ? u"無法開啟鏡頭："_s : u"無法開啟麥克風："_s) + mediaErrorText(std::current_exception()), true);
    }
    // Runs after a failure too, so that the button returns to what the media really does.
    sync();
}

QCoro::Task<void> MirtCallController::flipCamera() {
    auto keep = shared_from_this();
    auto media = _media;
    if (!media || !media->camOn()) co_return;
    try {
        auto flipping = media->flipCamera();
        co_await flipping;
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        if (!devicesUnavailable(error)) mirtSpawn(ErrorReporter::caught(error, {}, u"通話切換鏡頭失敗"_s));
        notice(u"無法切換鏡頭：找不到另一顆鏡頭"_s, true);
    }
    sync();
}

QCoro::Task<void> MirtCallController::refreshAudioOutputs() {
    auto keep = shared_from_this();
    auto media = _media;
    if (!media) co_return;
    QList<MirtAudioOutput> outputs;
    try {
        auto reading = media->audioOutputs();
        outputs = co_await reading;
    } catch (const std::exception&) {
        co_return;
    }
    // The call may have ended or been replaced while the list was read; without this check the
    // outputs of an old call would land in the state of a new one.
    if (!_alive || _media != media) co_return;
    auto s = _last;
    s.audioOutputs = outputs;
    set(std::move(s));
}

QCoro::Task<void> MirtCallController::selectAudioOutput(MirtAudioOutput output) {
    auto keep = shared_from_this();
    auto media = _media;
    if (!media) co_return;
    try {
        auto selecting = media->selectAudioOutput(output);
        co_await selecting;
        if (!_alive || _media != media) co_return;
        const bool speaker = output.kind == MirtAudioOutputKind::speaker;
        // Only speaker and earpiece can be expressed by the route's single flag. Any other kind is
        // chosen on the media alone, and speakerOn then becomes false.
        if (_last.current && (speaker || output.kind == MirtAudioOutputKind::earpiece)) {
            applyCallAudioRoute(_last.current->id, speaker, true);
        }
        auto s = _last;
        s.audioOutput = output;
        s.speakerOn = speaker;
        set(std::move(s));
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        if (!devicesUnavailable(error)) mirtSpawn(ErrorReporter::caught(error, {}, u"通話切換聲音輸出失敗"_s));
        notice(u"切換聲音輸出失敗，請確認裝置可用"_s, true);
    }
}

QCoro::Task<void> MirtCallController::toggleSpeaker() {
    auto keep = shared_from_this();
    auto media = _media;
    if (!media || _m->speakerBusy) co_return;
    _m->speakerBusy = true;
    // The destructor lowers the busy mark on every way out, including a failure of the media that
    // passes to the caller. It holds the memory itself, so it does not depend on the controller's
    // members.
    struct BusyReset {
        std::shared_ptr<MirtCallMemory> m;
        ~BusyReset() { m->speakerBusy = false; }
    } reset{_m};
    const bool wish = !_last.speakerOn;
    auto preferring = media->setSpeakerPreferred(wish);
    co_await preferring;
    if (!_alive || _media != media) co_return;
    if (_last.current) applyCallAudioRoute(_last.current->id, wish, true);
    auto s = _last;
    s.speakerOn = wish;
    // An output picked earlier by selectAudioOutput() no longer describes the sound once the
    // speaker preference changes, so the choice is cleared.
    s.audioOutput.reset();
    set(std::move(s));
}

void MirtCallController::minimize() {
    auto s = _last;
    s.minimized = true;
    set(std::move(s));
}

void MirtCallController::expand() {
    auto s = _last;
    s.minimized = false;
    set(std::move(s));
}

void MirtCallController::applyCallAudioRoute(qint64 callId, bool speaker, bool force) {
    // Everything the task needs is passed as a parameter and not captured: parameters are kept in
    // the coroutine's frame, while captures would die with this temporary lambda at the end of the
    // statement.
    mirtSpawn([](std::shared_ptr<MirtCallPlatform> platform, qint64 id, bool speaker, bool force) -> QCoro::Task<void> {
        try {
            auto routing = platform->setCallAudioRoute(id, speaker, force);
            co_await routing;
        } catch (const std::exception&) {
            mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"通話切換喇叭／聽筒失敗"_s));
        }
    }(_d.platform, callId, speaker, force), u"call route"_s);
}

// Before a call is current, the expectation set by connectWith() answers. Afterwards the call's
// real kind does, so a video call joined with sound only counts as no video.
bool MirtCallController::joinedWithVideo() const {
    if (!_last.current) return _m->expectVideo;
    return _last.current->kind == MirtCallKind::video && !_m->audioOnly;
}

// Starts and stops on the edges of the wish. When an outgoing call is answered, ringbackOn falls
// and stopRingback(false) runs; ringbackUsed stays set until the call is gone, and then
// stopRingback(true) runs once.
void MirtCallController::syncRingback() {
    const bool wish = mirtCallShouldRingback(_last, authUid());
    if (wish && !_m->ringbackOn) {
        _m->ringbackOn = true;
        _m->ringbackUsed = true;
        mirtCallSpawnQuietly(_d.platform->startRingback());
    } else if (!wish && _m->ringbackOn) {
        _m->ringbackOn = false;
        if (_last.current) mirtCallSpawnQuietly(_d.platform->stopRingback(false));
    }
    // The player is released only once no call is current.
    if (!_last.current && _m->ringbackUsed) {
        _m->ringbackUsed = false;
        mirtCallSpawnQuietly(_d.platform->stopRingback(true));
    }
}

// Releases the hold that connectWith() placed on the audio engine, as soon as the call no longer
// counts as outgoing and unanswered. The mark is lowered before the request, so a further sync
// cannot send a second release.
void MirtCallController::syncEngineHold() {
    if (!_m->engineHeld) return;
    if (mirtCallOutgoingUnanswered(_last.current, _last.participants, authUid())) return;
    _m->engineHeld = false;
    if (!_media) return;
    mirtSpawn([](std::shared_ptr<MirtCallMedia> media) -> QCoro::Task<void> {
        try {
            auto releasing = media->setAudioEngineHeld(false);
            co_await releasing;
        } catch (const std::exception&) {
            mirtSpawn(ErrorReporter::log(u"[Call] 放行音訊引擎失敗："_s + ErrorReporter::describe(std::current_exception())));
        }
    }(_media), u"call engine"_s);
}

void MirtCallController::syncProximity(bool wish) {
    if (wish == _m->proximityOn) return;
    _m->proximityOn = wish;
    mirtCallSpawnQuietly(_d.platform->setProximityEnabled(wish));
}

void MirtCallController::syncLockState(bool busy, bool screenShown) {
    // Whether a step is already queued is read before the pair is overwritten. With (true, true)
    // and then (false, false) in one turn, one step is queued and it finds only (false, false).
    const bool scheduled = _m->lockPending.has_value();
    _m->lockPending = std::make_pair(busy, screenShown);
    if (scheduled) return;
    // At most one platform call per turn of the event loop, with the last pair. The task holds
    // the memory and the platform, not the controller, so a disposal's last pair still lands
    // while the platform lives. The platform is held weakly: the application deletes steps still
    // queued at its end under a lock that the platform's own objects need when they go with it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [m = _m, weakPlatform = std::weak_ptr<MirtCallPlatform>(_d.platform)] {
            // Emptying the slot lets the next syncLockState() queue a new step. A pair equal to
            // the last one applied ends here without a platform call.
            const auto pair = std::exchange(m->lockPending, std::nullopt);
            const auto platform = weakPlatform.lock();
            if (!platform || !pair || pair == m->lockApplied) return;
            m->lockApplied = pair;
            mirtCallSpawnQuietly(platform->setCallLockState(pair->first, pair->second));
        },
        Qt::QueuedConnection);
}
