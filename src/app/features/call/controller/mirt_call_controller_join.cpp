/*
 * Takes a call from the request to start or join it up to connected media, and deals with its loss
 * and with switching to another call. start() and join() wrap their task in reportJoinFailure();
 * the task either expands the call already open, stores a pending switch, or runs connectWith().
 * Each run of connectWith() takes a new number from _m->attempt, and live() compares it after a
 * wait, so an overtaken run stops without touching the newer one's state. Media events pass the
 * same test. A dropped connection leads through teardown() to checkLost(), which may offer the
 * call for rejoinLost().
 */
#include "features/call/controller/mirt_call_controller.h"

#include "features/call/controller/mirt_call_quietly.h"
#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/call/data/mirt_call_api.h"
#include "features/call/media/mirt_room_calls.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

namespace {


// A free function that owns its platform pointer, so the question can stay open while
// connectWith() goes on with the request.
QCoro::Task<bool> joinPermission(std::shared_ptr<MirtCallPlatform> platform, bool camera) {
    try {
        auto asking = camera ? platform->requestCameraPermission() : platform->requestMicPermission();
        co_return co_await asking;
    } catch (const std::exception&) {
        co_return false;  // a failure counts as refused
    }
}

class JoinStateError : public MirtError {
public:
    using MirtError::MirtError;
};

}  // namespace

// True while attempt a is still the newest and the controller is not disposed; given a media, that
// one must also still be in use. If attempt 4 waits and attempt 5 begins, live(4) is false from
// then on.
bool MirtCallController::live(qint64 a, const MirtCallMedia* media) const {
    return _alive && _m->attempt == a && (!media || _media.get() == media);
}

// Tells connection trouble from real errors. reportJoinFailure() passes such failures on without a
// report, and connectWith() only logs them when the media cannot connect.
bool MirtCallController::networkKind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtMediaRoomError& e) {
        switch (e.kind()) {
        case MediaRoomErrorKind::timeout:
        case MediaRoomErrorKind::webSocket:
        case MediaRoomErrorKind::socket:
        case MediaRoomErrorKind::mediaTransport:
        case MediaRoomErrorKind::connectRefused:
            return true;
        default:
            return false;
        }
    } catch (const ApiError& e) {
        // Time-outs and a failed socket; an answer with an error status is no network failure.
        return e.kind() == ApiErrorKind::connectionTimeout || e.kind() == ApiErrorKind::sendTimeout ||
               e.kind() == ApiErrorKind::receiveTimeout || e.kind() == ApiErrorKind::connectionError;
    } catch (...) {
        return false;
    }
}

void MirtCallController::logCanceledAttempt(const QString& step, const std::exception_ptr& error) {
    mirtSpawn(ErrorReporter::log(u"[Call] 已取消的通話嘗試失敗（"_s + step + u"）："_s + ErrorReporter::describe(error)));
}

// Awaits the action, reports its failure at most once, and throws it again so that the caller
// still sees it. The failure is kept in a variable because co_await is not allowed inside a catch
// block.
QCoro::Task<void> MirtCallController::reportJoinFailure(QString reason, std::shared_ptr<JoinAttempt> attempt,
                                                        QCoro::Task<void> action) {
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    bool unavailable = false;
    try {
        std::rethrow_exception(failure);
    } catch (const MirtMediaUnavailable&) {
        unavailable = true;
    } catch (...) {
    }
    // The comparison is by identity: exception pointers are equal only when they refer to the same
    // exception object. connectWith() therefore stores in the attempt the very pointer it
    // rethrows, which marks it as dealt with.
    if (failure != attempt->reported && !unavailable && !networkKind(failure)) {
        auto reporting = ErrorReporter::caught(failure, {}, reason);
        co_await reporting;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> MirtCallController::start(qint64 roomId, MirtCallKind kind) {
    auto keep = shared_from_this();
    auto attempt = std::make_shared<JoinAttempt>();
    auto action = startTask(attempt, roomId, kind);
    auto running = reportJoinFailure(u"發起通話失敗"_s, attempt, std::move(action));
    co_await running;
}

QCoro::Task<void> MirtCallController::join(qint64 callId, bool audioOnly, bool fromSystemUi) {
    auto keep = shared_from_this();
    auto attempt = std::make_shared<JoinAttempt>();
    auto action = joinTask(attempt, callId, audioOnly, fromSystemUi);
    auto running = reportJoinFailure(u"加入通話失敗"_s, attempt, std::move(action));
    co_await running;
}

// Connects only from idle with no current call. A second tap for the same room, whether its call
// is current or still being started, just brings the call view back, and any other case waits as a
// pending switch for confirmSwitch().
QCoro::Task<void> MirtCallController::startTask(std::shared_ptr<JoinAttempt> attempt, qint64 roomId,
                                                MirtCallKind kind) {
    if (!_alive) co_return;
    if (blockedByMeeting(std::nullopt, std::nullopt)) co_return;
    if ((_last.current && _last.current->roomId == roomId) || _startingRoomId == roomId) {
        expand();
        co_return;
    }
    if (!_last.current && _last.connState == MirtCallConnState::idle) {
        auto api = _d.api;
        Request request = [api, roomId, kind] { return api->start(roomId, kind); };
        auto connecting = connectWith(attempt, std::move(request), false, kind, std::nullopt, roomId, false);
        co_await connecting;
        co_return;
    }
    replacePending(MirtCallSwitchStart{roomId, kind});
}

QCoro::Task<void> MirtCallController::joinTask(std::shared_ptr<JoinAttempt> attempt, qint64 callId,
                                               bool audioOnly, bool fromSystemUi) {
    if (!_alive) co_return;
    // Comes before the meeting check, so a repeated join of the call already open or under way is
    // never declined by blockedByMeeting().
    if ((_last.current && _last.current->id == callId) || _joiningCallId == callId) {
        expand();
        co_return;
    }
    if (blockedByMeeting(callId, fromSystemUi ? std::optional<qint64>(callId) : std::nullopt)) co_return;
    if (!_last.current && _last.connState == MirtCallConnState::idle) {
        bool system = fromSystemUi;
        // The call being joined may be the one waiting as a pending switch. Its system flag is
        // taken over and the entry is removed here, because replacePending() inside connectWith()
        // would otherwise drop the system call and decline the very call being joined.
        if (const auto* join = mirtPendingJoin(_last); join && join->callId == callId) {
            system = system || join->fromSystemUi;
            auto s = _last;
            s.pendingSwitch.reset();
            set(std::move(s));
        }
        auto api = _d.api;
        Request request = [api, callId] { return api->join(callId); };
        auto connecting = connectWith(attempt, std::move(request), audioOnly, kindOfCall(callId), callId,
                                      std::nullopt, system);
        co_await connecting;
        co_return;
    }
    replacePending(MirtCallSwitchJoin{callId, audioOnly, fromSystemUi});
}

// Refuses a call during an online meeting and returns true when it did. A matching incoming call
// is taken down and declined, and a call accepted in the system's own screen is dropped there as
// well.
bool MirtCallController::blockedByMeeting(std::optional<qint64> callId, std::optional<qint64> systemCallId) {
    if (!_d.meetingActive || !_d.meetingActive()) return false;
    if (callId && _last.incoming && _last.incoming->id == *callId) {
        mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
        clearIncoming();
        // When both ids name the same call, the decline is left to the block below, so that it is
        // sent once.
        if (systemCallId != callId) mirtCallSpawnQuietly(sendDecline(*callId));
    }
    if (systemCallId) {
        mirtCallSpawnQuietly(_d.platform->dropSystemCall(*systemCallId));
        mirtCallSpawnQuietly(sendDecline(*systemCallId));
    }
    notice(u"線上會議進行中，請先離開會議再通話"_s, true);
    return true;
}

// Looks at the ringing call first, then the lost one, then the known live calls. An empty result
// means the room is not known yet, and bumpAction() then counts globally.
std::optional<qint64> MirtCallController::roomOfCall(qint64 callId) const {
    if (_last.incoming && _last.incoming->id == callId) return _last.incoming->roomId;
    if (_last.lostCall && _last.lostCall->id == callId) return _last.lostCall->roomId;
    for (const auto& c : _last.calls) {
        if (c.id == callId) return c.roomId;
    }
    return std::nullopt;
}

std::optional<MirtCallKind> MirtCallController::kindOfCall(qint64 callId) const {
    if (_last.incoming && _last.incoming->id == callId) return _last.incoming->kind;
    if (_last.lostCall && _last.lostCall->id == callId) return _last.lostCall->kind;
    for (const auto& c : _last.calls) {
        if (c.id == callId) return c.kind;
    }
    return std::nullopt;
}

// Without a known room the action is counted in the global counter instead of under one room.
void MirtCallController::bumpAction(std::optional<qint64> roomId) {
    if (roomId) {
        ++_m->roomActions[*roomId];
    } else {
        ++_m->globalActions;
    }
}

// Runs one attempt from request to running media. joinId is given for a join and roomId for a
// start. After a wait the attempt checks live() before it changes shared state; a failure it
// handled itself is stored in attempt->reported before it is thrown.
QCoro::Task<void> MirtCallController::connectWith(std::shared_ptr<JoinAttempt> attempt, Request request,
                                                  bool audioOnly, std::optional<MirtCallKind> kind,
                                                  std::optional<qint64> joinId, std::optional<qint64> roomId,
                                                  bool fromSystemUi) {
    auto keep = shared_from_this();
    auto platform = _d.platform;
    // 1-2
    const auto callRoom = roomId ? roomId : (joinId ? roomOfCall(*joinId) : std::nullopt);
    // Read before clearIncoming(), which takes the ringing call away. If the user answered in the
    // system's screen, that screen now belongs to this call and must stay.
    if (_last.incoming && !fromSystemUi) mirtCallSpawnQuietly(platform->hideSystemIncoming());
    clearIncoming();
    clearLost();
    replacePending(std::nullopt);
    // 3-5
    const qint64 a = ++_m->attempt;
    bumpAction(callRoom);
    _m->audioOnly = audioOnly;
    // An unknown kind counts as video: joining a call that kindOfCall() cannot find gives an empty
    // kind, which differs from voice, so the expectation is true unless audioOnly was asked for.
    _m->expectVideo = !audioOnly && kind != MirtCallKind::voice;
    _joiningCallId = joinId;
    _startingRoomId = roomId;
    // Only set for a call taken from the system's screen; an attempt made inside the app leaves
    // the old value as it is.
    if (fromSystemUi) _systemCallId = joinId;
    {
        auto s = _last;
        s.connState = MirtCallConnState::connecting;
        s.minimized = false;
        set(std::move(s));
    }
    // 6: the microphone is asked while the request goes out.
    auto mic = joinPermission(platform, false);
    // 7
    MirtCallJoinRes answer;
    try {
        auto asking = request();
        answer = co_await asking;
    } catch (const std::exception&) {
        attempt->reported = std::current_exception();
    }
    if (attempt->reported) {
        // Only the newest attempt may tear down. An overtaken one just logs, since teardown()
        // would otherwise hit the attempt that replaced it.
        if (live(a)) {
            auto reporting = ErrorReporter::caught(attempt->reported, {}, u"取得通話連線資訊失敗"_s);
            co_await reporting;
            auto tearing = teardown();
            co_await tearing;
        } else {
            logCanceledAttempt(u"取得連線資訊"_s, attempt->reported);
        }
        std::rethrow_exception(attempt->reported);
    }
    // 8: a late answer still left the call ringing on the server.
    if (!live(a)) {
        postLeave(answer.call.id);
        co_return;
    }
    _joiningCallId.reset();
    // 9
    if (answer.url.isEmpty() || answer.token.isEmpty()) {
        // An answer without address or token cannot be connected. The state is taken down first,
        // then the failure is made here and reported as non-fatal.
        auto tearing = teardown();
        co_await tearing;
        attempt->reported = std::make_exception_ptr(JoinStateError(u"通話伺服器回應不完整"_s));
        auto reporting = ErrorReporter::nonFatal(attempt->reported, {}, u"通話伺服器回應不完整"_s);
        co_await reporting;
        std::rethrow_exception(attempt->reported);
    }
    // 10-11
    if (callGone(answer.call)) {
        // The call can end while the request is under way, either in the answer itself or through
        // an id noted in endedIds.
        auto aborting = abortGone(answer.call, joinId);
        co_await aborting;
        co_return;
    }
    applyCall(answer.call);
    {
        auto s = _last;
        s.current = answer.call;
        set(std::move(s));
    }
    // 12
    const bool video = answer.call.kind == MirtCallKind::video && !audioOnly;
    std::optional<QCoro::Task<std::optional<MirtRoomView>>> roomLookup;
    // The task starts running at once and is awaited only after the connection stands, so the
    // lookup costs the connection no time.
    if (_d.roomLookup) roomLookup.emplace(_d.roomLookup(answer.call.roomId));
    // 13: the camera is asked only once the microphone has been answered.
    const bool micGranted = co_await mic;
    std::optional<QCoro::Task<bool>> camera;
    if (video && live(a)) camera.emplace(joinPermission(platform, true));
    if (!live(a)) co_return;
    // 14-15
    std::shared_ptr<MirtCallMedia> media;
    try {
        // A missing factory takes the same path as one that throws, and a factory that returns
        // null is given its own failure below.
        if (!_d.mediaFactory) throw MirtError(u"未設定通話媒體實作"_s);
        media = _d.mediaFactory();
    } catch (const std::exception&) {
        attempt->reported = std::current_exception();
    }
    if (!media) {
        if (!attempt->reported) attempt->reported = std::make_exception_ptr(MirtError(u"未設定通話媒體實作"_s));
        if (live(a)) {
            auto reporting = ErrorReporter::caught(attempt->reported, {}, u"建立通話媒體失敗"_s);
            co_await reporting;
            auto tearing = teardown();
            co_await tearing;
        } else {
            logCanceledAttempt(u"建立媒體"_s, attempt->reported);
        }
        std::rethrow_exception(attempt->reported);
    }
    _media = media;
    // Bound before connect(), so that events sent during the connection are heard. _media must
    // already be set, as onMediaEvent() ignores events of any other media.
    bindMedia(media, a);
    // 16: one's own unanswered call holds the audio engine until someone answers.
    if (mirtCallOutgoingUnanswered(answer.call, {}, authUid())) {
        try {
            auto holding = media->setAudioEngineHeld(true);
            co_await holding;
            if (live(a, media.get())) {
                // Someone may have answered while the hold was being placed. Raising the mark and
                // syncing at once releases the engine in that case, instead of waiting for the
                // next state change.
                _m->engineHeld = true;
                syncEngineHold();
            }
        } catch (const std::exception&) {
            mirtSpawn(ErrorReporter::log(u"[Call] 暫緩音訊引擎失敗："_s + ErrorReporter::describe(std::current_exception())));
        }
    }
    // 17
    std::exception_ptr connectFailure;
    try {
        auto connecting = media->connect(answer.url, answer.token, micGranted);
        co_await connecting;
        // Not fatal: enableMedia() finds the microphone still off and tries once more.
        if (micGranted && !media->micOn()) mirtSpawn(ErrorReporter::log(u"[Call] 連線時發布麥克風失敗，改為連線後再開"_s));
    } catch (const std::exception&) {
        connectFailure = std::current_exception();
    }
    if (connectFailure) {
        const auto failure = connectFailure;
        // Taken once, before any teardown, because teardown would change the answer and the steps
        // below must agree with each other.
        const bool stillLive = live(a, media.get());
        if (stillLive) {
            if (networkKind(failure)) {
                mirtSpawn(ErrorReporter::log(u"[Call] 連上通話伺服器失敗："_s + ErrorReporter::describe(failure)));
            } else {
                mirtSpawn(ErrorReporter::caught(failure, {}, u"連上通話伺服器失敗"_s));
            }
        } else {
            logCanceledAttempt(u"連線"_s, failure);
        }
        attempt->reported = failure;
        if (stillLive) {
            auto tearing = teardown();
            co_await tearing;
            // The server had already answered the request, so it is told that this client is out
            // of the call.
            postLeave(answer.call.id);
        } else {
            // The media of an overtaken attempt is closed here directly and the shared state stays
            // untouched.
            mirtCallSpawnQuietly(media->disconnect());
        }
        std::rethrow_exception(failure);
    }
    // 18-19
    if (!live(a, media.get())) {
        mirtCallSpawnQuietly(media->disconnect());
        co_return;
    }
    // Prefers the state's copy of the call, which may have been updated while the media connected,
    // over the older answer.
    const auto now = _last.current ? *_last.current : answer.call;
    if (callGone(now)) {
        auto aborting = abortGone(now, joinId);
        co_await aborting;
        co_return;
    }
    // 20
    _startingRoomId.reset();
    {
        auto s = _last;
        s.connState = MirtCallConnState::connected;
        set(std::move(s));
    }
    sync();
    // 21
    std::optional<MirtRoomView> room;
    if (roomLookup) {
        try {
            room = co_await *roomLookup;
        } catch (const std::exception&) {
            room.reset();
        }
    }
    if (!live(a, media.get())) co_return;
    // A failed or empty lookup counts as not direct, and the call then does not end by itself when
    // the others leave.
    _m->isDirect = room && room->type == MirtRoomType::direct;
    mirtCallSpawnQuietly(platform->setWakeLock(true));
    mirtCallSpawnQuietly(platform->reportCallConnected());
    // 22
    auto enabling = enableMedia(media, a, &camera, micGranted, video);
    const bool stillLive = co_await enabling;
    if (!stillLive) co_return;
    try {
        // Video starts on the speaker and voice on the earpiece. A failure here is ignored, as the
        // call works without the preference.
        auto preferring = media->setSpeakerPreferred(video);
        co_await preferring;
    } catch (const std::exception&) {
    }
    if (!live(a, media.get())) co_return;
    // Not forced, unlike the routes the user picks in selectAudioOutput() and toggleSpeaker().
    if (_last.current) applyCallAudioRoute(_last.current->id, video, false);
    {
        auto s = _last;
        s.speakerOn = video;
        set(std::move(s));
    }
    sync();
    // Not awaited, so the join is complete without the list of outputs.
    mirtSpawn(refreshAudioOutputs(), u"call outputs"_s);
}

// Switches on the microphone and then the camera of a connected call. A device that fails or is
// refused gives a notice and the call goes on; false means only that the attempt was overtaken.
QCoro::Task<bool> MirtCallController::enableMedia(std::shared_ptr<MirtCallMedia> media, qint64 a,
                                                  std::optional<QCoro::Task<bool>>* camera, bool micGranted,
                                                  bool video) {
    auto keep = shared_from_this();
    if (micGranted) {
        // connect() was already told to publish the microphone if it was granted, so this is
        // needed only when that did not work.
        if (!media->micOn()) {
            try {
                auto enabling = media->setMicEnabled(true);
                co_await enabling;
            } catch (const std::exception&) {
                if (live(a, media.get())) notice(u"無法開啟麥克風："_s + mediaErrorText(std::current_exception()), true);
            }
            if (!live(a, media.get())) co_return false;
        }
    } else {
        notice(u"沒有麥克風權限，對方聽不到你的聲音；請到系統設定允許Velkin使用麥克風"_s, true);
    }
    mirtCallSpawnQuietly(_d.platform->requestBluetooth());
    if (video && camera && *camera) {
        // Waits for the question that connectWith() put to the user before connecting. The task
        // lives in that method's frame, which outlasts this one because it awaits the result.
        const bool granted = co_await **camera;
        if (!live(a, media.get())) co_return false;
        if (granted) {
            try {
                auto enabling = media->setCameraEnabled(true);
                co_await enabling;
            } catch (const std::exception&) {
                if (live(a, media.get())) notice(u"無法開啟鏡頭："_s + mediaErrorText(std::current_exception()), true);
            }
            if (!live(a, media.get())) co_return false;
        } else {
            notice(u"沒有相機權限，請到系統設定允許Velkin使用相機"_s, true);
        }
    }
    sync();
    co_return live(a, media.get());
}

// The listener holds both objects weakly, so the subscription, itself a member of the controller,
// keeps neither alive. The attempt number is captured to sort out events of an earlier call.
void MirtCallController::bindMedia(const std::shared_ptr<MirtCallMedia>& media, qint64 a) {
    std::weak_ptr<MirtCallController> weak = weak_from_this();
    std::weak_ptr<MirtCallMedia> weakMedia = media;
    _mediaSub = media->events().listen([weak, weakMedia, a](const MirtMediaEvent& event) {
        auto self = weak.lock();
        auto m = weakMedia.lock();
        if (self && m) self->onMediaEvent(m, a, event);
    });
}

// Turns media events into state. An event from an overtaken attempt or a replaced media is
// dropped, and kinds without a branch of their own just cause a sync().
void MirtCallController::onMediaEvent(const std::shared_ptr<MirtCallMedia>& media, qint64 a,
                                      const MirtMediaEvent& event) {
    if (!live(a, media.get())) return;
    if (std::holds_alternative<MirtMediaParticipantJoined>(event)) {
        if (media->remoteCount() > 0) clearPeerLeft();
        sync();
    } else if (std::holds_alternative<MirtMediaParticipantLeft>(event)) {
        sync();
        // Only a connected direct call in which someone else had been present starts the
        // countdown. If the one remote person leaves, remoteCount() goes from 1 to 0 and peerLeft
        // is shown; while the timer runs, another such event does not restart it.
        if (_m->isDirect && _m->hadRemote && media->remoteCount() == 0 &&
            _last.connState == MirtCallConnState::connected && !_peerLeftTimer.isActive()) {
            auto s = _last;
            s.peerLeft = true;
            set(std::move(s));
            std::weak_ptr<MirtCallController> weak = weak_from_this();
            std::weak_ptr<MirtCallMedia> weakMedia = media;
            if (auto* clock = _clock.get()) {
                _peerLeftTimer = clock->timer(3'000, [weak, weakMedia] {
                    auto self = weak.lock();
                    if (!self || !self->_alive) return;
                    self->_peerLeftTimer = MirtTimer();
                    auto m = weakMedia.lock();
                    // Checked again when the timer fires: the person may be back, or the media may
                    // belong to a different call by now.
                    if (!m || self->_media != m || m->remoteCount() > 0) return;
                    mirtSpawn(self->endCurrent(), u"call peer left"_s);
                    self->notice(u"對方已離開，通話已結束"_s);
                });
            }
        }
    } else if (std::holds_alternative<MirtMediaDisconnected>(event)) {
        // The call and the audio-only wish are copied before teardown starts, since checkLost()
        // needs them afterwards.
        const auto call = _last.current;
        const bool audioOnly = _m->audioOnly;
        mirtSpawn(teardown(), u"call teardown"_s);
        notice(u"通話已中斷：與通話伺服器的連線已斷開"_s, true);
        if (call) mirtSpawn(checkLost(*call, audioOnly), u"call lost check"_s);
    } else if (std::holds_alternative<MirtMediaReconnected>(event)) {
        auto s = _last;
        s.connState = MirtCallConnState::connected;
        set(std::move(s));
        sync();
    } else if (std::holds_alternative<MirtMediaReconnecting>(event)) {
        auto s = _last;
        s.connState = MirtCallConnState::reconnecting;
        set(std::move(s));
    } else {
        sync();
    }
}

// Called when someone is present again: stops the countdown and takes the mark back, publishing a
// state only if the mark was set.
void MirtCallController::clearPeerLeft() {
    _peerLeftTimer.cancel();
    if (_last.peerLeft) {
        auto s = _last;
        s.peerLeft = false;
        set(std::move(s));
    }
}

// The ids noted as ended count as well, because a view of the call fetched earlier can still look
// alive.
bool MirtCallController::callGone(const MirtCallView& call) const {
    return call.isOver() || _m->endedIds.contains(call.id);
}

QCoro::Task<void> MirtCallController::abortGone(MirtCallView call, std::optional<qint64> joinId) {
    auto keep = shared_from_this();
    auto tearing = teardown();
    co_await tearing;
    // A call someone else started and this client merely joined needs no leave message once it is
    // gone. One's own call, or one opened by a start request, gets it.
    const bool othersCall = joinId && call.startedBy != authUid();
    if (!othersCall) postLeave(call.id);
    notice(u"通話已結束"_s);
}

// Asks the server whether the call that dropped is still running and offers it for rejoining if
// so. A failed request offers nothing.
QCoro::Task<void> MirtCallController::checkLost(MirtCallView call, bool audioOnly) {
    auto keep = shared_from_this();
    const qint64 gen = ++_m->lostGen;
    std::optional<MirtCallView> live;
    try {
        auto asking = _d.api->active(call.roomId);
        live = co_await asking;
    } catch (const std::exception&) {
        co_return;
    }
    // Results count only if no newer check or clearLost() raised the generation meanwhile: a check
    // begun as 3 is ignored once lostGen is 4. A new call under way also makes the offer
    // pointless.
    if (!_alive || _m->lostGen != gen || _last.current || _last.connState != MirtCallConnState::idle) co_return;
    // The room may have a different call by now, so the id must match the lost one.
    if (!live || live->id != call.id || live->isOver() || _m->endedIds.contains(live->id)) co_return;
    _m->lostAudioOnly = audioOnly;
    auto s = _last;
    s.lostCall = live;
    set(std::move(s));
}

void MirtCallController::clearLost() {
    // Raised even when no lost call is shown, so that a check still waiting for the server cannot
    // bring one up afterwards.
    ++_m->lostGen;
    if (!_last.lostCall) return;
    auto s = _last;
    s.lostCall.reset();
    set(std::move(s));
}

QCoro::Task<void> MirtCallController::rejoinLost() {
    auto keep = shared_from_this();
    if (!_last.lostCall) co_return;
    // The wish and the id are read first, because clearLost() empties the entry they belong to.
    const bool audioOnly = _m->lostAudioOnly;
    const qint64 id = _last.lostCall->id;
    clearLost();
    auto joining = join(id, audioOnly);
    co_await joining;
}

void MirtCallController::dismissLost() { clearLost(); }

// Every change of the pending switch that could leave a system call behind goes through here.
// Replacing or clearing a join that came from the system's screen drops and declines it there.
void MirtCallController::replacePending(std::optional<MirtCallPendingSwitch> next) {
    const auto* present = mirtPendingJoin(_last);
    const auto* nextJoin = next ? std::get_if<MirtCallSwitchJoin>(&*next) : nullptr;
    // The same call asked for twice is kept, not declined. If call 7 waits from the system's
    // screen and is then joined in the app, the new entry takes the newer audioOnly and keeps
    // fromSystemUi true.
    if (present && nextJoin && present->callId == nextJoin->callId) {
        next = MirtCallSwitchJoin{nextJoin->callId, nextJoin->audioOnly, nextJoin->fromSystemUi || present->fromSystemUi};
    } else if (present && present->fromSystemUi) {
        dropSystemPending(*present);
    }
    // Nothing was waiting and nothing is to wait, so no state is published.
    if (!_last.pendingSwitch && !next) return;
    auto s = _last;
    s.pendingSwitch = next;
    set(std::move(s));
}

void MirtCallController::dropSystemPending(const MirtCallSwitchJoin& join) {
    mirtCallSpawnQuietly(_d.platform->dropSystemCall(join.callId));
    mirtCallSpawnQuietly(sendDecline(join.callId));
}

// Removes a waiting join only if it is for this call. Unlike dropSystemPending(), it sends no
// decline.
void MirtCallController::clearPendingCall(qint64 callId) {
    const auto* join = mirtPendingJoin(_last);
    if (!join || join->callId != callId) return;
    if (join->fromSystemUi) mirtCallSpawnQuietly(_d.platform->dropSystemCall(callId));
    auto s = _last;
    s.pendingSwitch.reset();
    set(std::move(s));
}

QCoro::Task<void> MirtCallController::confirmSwitch() {
    auto keep = shared_from_this();
    if (!_last.pendingSwitch) co_return;
    // A copy, as the entry is removed from the state before leaving. If it stayed, the
    // replacePending() call inside connectWith() could decline the system call that is about to be
    // joined.
    const auto waiting = *_last.pendingSwitch;
    {
        auto s = _last;
        s.pendingSwitch.reset();
        set(std::move(s));
    }
    auto leaving = leave();
    co_await leaving;
    // The controller can be disposed while the old call is being left, and then no new one may
    // begin.
    if (!_alive) co_return;
    if (const auto* st = std::get_if<MirtCallSwitchStart>(&waiting)) {
        auto starting = start(st->roomId, st->kind);
        co_await starting;
    } else {
        const auto& j = std::get<MirtCallSwitchJoin>(waiting);
        auto joining = join(j.callId, j.audioOnly, j.fromSystemUi);
        co_await joining;
    }
}

// Giving up a join that came from the system's screen also drops and declines that call.
void MirtCallController::cancelSwitch() { replacePending(std::nullopt); }
