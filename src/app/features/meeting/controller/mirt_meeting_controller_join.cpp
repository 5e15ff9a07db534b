/*
 * Takes a loaded meeting from the join request to a running live meeting. The join asks the API
 * for a url and token, connects a media object, and then either waits in the lobby or goes live;
 * checkAdmitted makes that second move later for those who waited. Going live starts the room poll
 * and the local devices, or puts the devices off until the app is visible again. Entering and
 * leaving meeting mode bracket all this with the activity mark, the keep-alive handle and the
 * platform's wake lock. Work resumed after a wait compares the attempt number, so an abandoned
 * join does not change a newer one.
 */
#include "features/meeting/controller/mirt_meeting_controller.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/call/media/mirt_room_calls.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/meeting/data/mirt_meet_device_key.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/meeting/logic/mirt_meeting_activity.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "features/meeting/platform/mirt_meet_platform.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// For work whose failure must not disturb the meeting. The task is taken by value, so this frame
// owns it until it has finished.
QCoro::Task<void> meetQuietly(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
    }
}

// The two steps have separate handlers, so a failed wake lock release does not keep the ongoing
// display from being stopped. It holds the platform and not the controller, and can therefore
// finish after the controller is gone.
QCoro::Task<void> meetPlatformOff(std::shared_ptr<MirtMeetPlatform> platform) {
    try {
        auto off = platform->setWakeLock(false);
        co_await off;
    } catch (const std::exception&) {
    }
    try {
        auto stop = platform->stopOngoing();
        co_await stop;
    } catch (const std::exception&) {
    }
}

}  // namespace

// Tells connection trouble, which join only logs, from other failures, which it reports. Covers
// both the media room's and the API's errors; an unknown type counts as not network.
bool MirtMeetingController::networkKind(const std::exception_ptr& error) {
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
            return false;  // a refused permission (connectNotAllowed) is reported
        }
    } catch (const ApiError& e) {
        return e.kind() == ApiErrorKind::connectionTimeout || e.kind() == ApiErrorKind::sendTimeout ||
               e.kind() == ApiErrorKind::receiveTimeout || e.kind() == ApiErrorKind::connectionError;
    } catch (...) {
        return false;
    }
}

// Runs one join from the checks to lobby or live. The refusals at the top come before the attempt
// number is raised, so a refused press leaves running work untouched.
QCoro::Task<void> MirtMeetingController::join(QString passcode) {
    auto keep = shared_from_this();
    const MirtMeetState at = state();
    if (!at.info || at.joining || at.phase == MirtMeetPhase::joining || at.phase == MirtMeetPhase::lobby ||
        at.phase == MirtMeetPhase::live) {
        co_return;
    }
    // A copy, because the info in state may be replaced during the waits; the 410 branch and the
    // merge with the reply both build on it.
    const auto held = *at.info;
    const auto marked = _d.activity ? _d.activity->state() : std::nullopt;
    // A mark carrying this meeting's own code does not block, so the same meeting can be joined
    // again.
    if (marked && *marked != _code) {
        change({.errorText = u"你正在其他會議中，請先離開那場會議"_s});
        co_return;
    }
    if (_d.callBusy && _d.callBusy()) {
        change({.errorText = u"通話中無法加入會議，請先結束通話"_s});
        co_return;
    }
    passcode = passcode.trimmed();
    if (at.needPasscode() && passcode.isEmpty()) {
        change({.errorText = u"請輸入會議密碼"_s});
        co_return;
    }
    // From here on, work that still holds an older number stops at its next check.
    const qint64 attempt = ++_attempt;
    _joinedUserId = _d.userId ? _d.userId() : std::nullopt;
    change({.errorText = QString(), .joining = true});

    QString device;
    // Only a signed-in user has a device key to send. If it can't be fetched the join goes on with
    // an empty device value.
    if (_joinedUserId) {
        try {
            auto key = _d.deviceKey ? _d.deviceKey() : nullptr;
            if (!key) throw MirtError(u"沒有會議裝置金鑰"_s);
            auto getting = key->get();
            device = co_await getting;
        } catch (const std::exception&) {
            // The key is never part of the report.
            mirtSpawn(ErrorReporter::nonFatal(std::current_exception(), {}, u"取得會議裝置金鑰失敗"_s));
        }
    }
    if (!current(attempt)) co_return;

    // The passcode goes only where the meeting still asks for one.
    const QString sent = state().needPasscode() ? passcode : QString();
    MirtMeetingJoinRes reply;
    try {
        auto joining = _d.api->join(_code, device, sent);
        reply = co_await joining;
    } catch (const std::exception&) {
        if (!current(attempt)) co_return;
        const auto error = std::current_exception();
        int status = 0;
        try {
            std::rethrow_exception(error);
        } catch (const ApiError& e) {
            status = e.statusCode().value_or(0);
        } catch (...) {
        }
        // Status 410 means the meeting is gone for good, so the page turns to ended and is no
        // longer joinable. Every other failure, including one without a status (0 here), keeps the
        // phase and shows a text, so the user can try again.
        if (status == 410) {
            auto closed = held;
            closed.status = MirtMeetingStatus::ended;
            closed.joinable = false;
            change({.phase = MirtMeetPhase::ended, .info = closed, .joining = false});
        } else {
            change({.errorText = mirtMeetJoinErrorText(error), .joining = false});
        }
        co_return;
    }
    if (!current(attempt)) co_return;
    // Checked before the phase changes and meeting mode begins, so there is nothing to undo.
    if (reply.url.isEmpty() || reply.token.isEmpty()) {
        change({.errorText = u"會議伺服器回應不完整"_s, .joining = false});
        co_return;
    }
    change({.phase = MirtMeetPhase::joining,
            .info = held.mergeJoin(reply.meeting),
            .isHost = reply.isHost,
            .canRecord = reply.canRecord,
            .identity = reply.identity,
            .connState = MirtCallConnState::connecting});
    // Has to follow the phase change: updateOngoing, started from here, does nothing unless the
    // phase is joining, lobby or live.
    enterMeetingMode();

    std::shared_ptr<MirtMeetMedia> media;
    try {
        if (!_d.mediaFactory) throw MirtError(u"未設定會議媒體實作"_s);
        media = _d.mediaFactory();
        if (!media) throw MirtError(u"未設定會議媒體實作"_s);
    } catch (const std::exception&) {
        mirtSpawn(ErrorReporter::nonFatal(std::current_exception(), {}, u"建立會議媒體失敗"_s));
        // No media object is held yet, so undoing meeting mode and the phase is enough; the later
        // connect failure goes through teardown instead.
        exitMeetingMode();
        change({.phase = MirtMeetPhase::prejoin,
                .errorText = u"無法建立會議連線"_s,
                .connState = MirtCallConnState::idle,
                .joining = false});
        co_return;
    }
    _media = media;
    std::weak_ptr<MirtMeetingController> weak = weak_from_this();
    std::weak_ptr<MirtMeetMedia> weakMedia = media;
    // Listening starts before connecting, so events raised during the connect are not missed. The
    // pointers are weak because the controller holds the media and its subscription, and strong
    // ones could keep both alive in a circle. The attempt goes along so that onMedia can recognise
    // a late event.
    _mediaSub = media->events().listen([weak, weakMedia, attempt](const MirtMeetMediaEvent& event) {
        auto self = weak.lock();
        auto m = weakMedia.lock();
        if (self && m) self->onMedia(m, attempt, event);
    });

    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the failure path has to wait for teardown.
    std::exception_ptr connectFailure;
    try {
        auto connecting = media->connect(reply.url, reply.token);
        co_await connecting;
    } catch (const std::exception&) {
        connectFailure = std::current_exception();
    }
    if (connectFailure) {
        if (_attempt != attempt) co_return;
        if (networkKind(connectFailure)) {
            mirtSpawn(ErrorReporter::log(u"[Meet] 連上會議伺服器失敗："_s + ErrorReporter::describe(connectFailure)));
        } else {
            mirtSpawn(ErrorReporter::caught(connectFailure, {}, u"連上會議伺服器失敗"_s));
        }
        auto tearing = teardown();
        co_await tearing;
        change({.phase = MirtMeetPhase::prejoin,
                .errorText = u"無法連上會議伺服器，請檢查網路後重試"_s,
                .joining = false});
        co_return;
    }
    if (!current(attempt)) {
        // The connect finished after the join had been abandoned. When _media no longer points to
        // this object it is disconnected here, so the late connection does not stay open.
        if (_media != media) mirtSpawn(meetQuietly(media->disconnect()));
        co_return;
    }
    // The recording flags are read from the room at once, so a recording that began before this
    // user joined is shown.
    change({.connState = MirtCallConnState::connected,
            .joining = false,
            .mediaRecording = media->isRecording(),
            .metaRecording = mirtMeetRoomRecFlag(media->roomMetadata())});
    if (reply.inLobby) {
        change({.phase = MirtMeetPhase::lobby});
        sync();
        // Admission may have come while the connection was being made, so it is checked right
        // away, in the strict form that needs an explicit permission to subscribe.
        auto checking = checkAdmitted(media, true);
        co_await checking;
    } else {
        auto entering = enterLive(media);
        co_await entering;
    }
}

// Moves from lobby to live once the lobby attribute is gone and subscribing is not refused. The
// permission can also be unknown: with requireSubscribe that keeps the user in the lobby, without
// it the user counts as admitted.
QCoro::Task<void> MirtMeetingController::checkAdmitted(std::shared_ptr<MirtMeetMedia> media, bool requireSubscribe) {
    auto keep = shared_from_this();
    // Also makes repeated calls harmless: enterLive sets the phase before its first wait, so a
    // second call finds it live and returns.
    if (!_alive || state().phase != MirtMeetPhase::lobby || _media != media) co_return;
    const auto canSubscribe = media->localCanSubscribe();
    const bool stillInLobby = media->localLobbyAttr() || canSubscribe == false;
    if (stillInLobby) co_return;
    if (requireSubscribe && canSubscribe != true) co_return;
    notice(u"主持人已允許你加入"_s);
    auto entering = enterLive(media);
    co_await entering;
}

QCoro::Task<void> MirtMeetingController::enterLive(std::shared_ptr<MirtMeetMedia> media) {
    auto keep = shared_from_this();
    change({.phase = MirtMeetPhase::live, .connState = MirtCallConnState::connected});
    sync();
    startRoomPoll();
    // Not waited for, so that audio routing can neither delay the devices nor stop them by
    // failing.
    mirtSpawn(meetQuietly(media->setSpeakerPreferred()));
    const auto& s = state();
    // With the app out of sight, a wanted microphone or camera is left off and only noted;
    // onAppResumed starts it later. If neither is wanted there is nothing to put off.
    if (!_d.platform->appVisible() && (s.wantMic || s.wantCam)) {
        _deferredLocalMedia = true;
        notice(u"主持人已允許你加入，回到Velkin後會開啟麥克風／鏡頭"_s);
        mirtSpawn(updateOngoing());
        co_return;
    }
    auto starting = startLocalMedia(media);
    co_await starting;
}

// Turns on the microphone, then the camera. A failure of one gives a notice and does not stop the
// other. The attempt is compared in between, so the camera is not switched on for a meeting that
// was left while the microphone was starting.
QCoro::Task<void> MirtMeetingController::startLocalMedia(std::shared_ptr<MirtMeetMedia> media) {
    auto keep = shared_from_this();
    const qint64 attempt = _attempt;
    if (state().wantMic) {
        try {
            auto on = media->setMicEnabled(true);
            co_await on;
        } catch (const std::exception&) {
            if (_attempt == attempt) notice(u"無法開啟麥克風"_s, true);
        }
    }
    if (_attempt != attempt) co_return;
    if (state().wantCam) {
        try {
            auto on = media->setCameraEnabled(true);
            co_await on;
        } catch (const std::exception&) {
            if (_attempt == attempt) notice(u"無法開啟鏡頭"_s, true);
        }
    }
    if (_attempt != attempt) co_return;
    sync();
    // Comes last because it passes the camera and screen flags from state to the platform.
    auto ongoing = updateOngoing();
    co_await ongoing;
}

QCoro::Task<void> MirtMeetingController::onAppResumed() {
    auto keep = shared_from_this();
    // Ticks are skipped while the app is hidden, so the title is fetched now instead of up to a
    // full period later.
    if (_roomPoll.isActive()) mirtSpawn(pollRoomInfo());
    if (_deferredLocalMedia && _media && state().phase == MirtMeetPhase::live) {
        // Cleared before the wait, so a second resume does not start the devices again.
        _deferredLocalMedia = false;
        auto starting = startLocalMedia(_media);
        co_await starting;
    }
}

void MirtMeetingController::enterMeetingMode() {
    if (_d.activity) _d.activity->enter(_code);
    // An existing handle is kept, so entering twice does not take a second one.
    if (!_keepAlive && _d.keepAlive) _keepAlive = _d.keepAlive();
    mirtSpawn(meetQuietly(_d.meetPlatform->setWakeLock(true)));
    mirtSpawn(updateOngoing());
}

void MirtMeetingController::exitMeetingMode() {
    if (_d.activity) {
        if (_alive) {
            _d.activity->exit(_code);
        } else if (_d.later) {
            // The deferred function runs when this controller may already be destroyed, so it
            // carries a weak pointer and its own copy of the code and never touches this.
            std::weak_ptr<MirtMeetingActivity> activity = _d.activity;
            _d.later([activity, code = _code] {
                if (auto a = activity.lock()) {
                    try {
                        a->exit(code);
                    } catch (const std::exception&) {
                    }
                }
            });
        }
    }
    _keepAlive.reset();
    mirtSpawn(meetPlatformOff(_d.meetPlatform));
}

QString MirtMeetingController::ongoingTitle() const {
    const auto& info = state().info;
    return info && !info->title.isEmpty() ? info->title : u"線上會議"_s;
}

// Starts or refreshes the platform's ongoing display. The phase test keeps a late call from
// bringing it back after the meeting has ended.
QCoro::Task<bool> MirtMeetingController::updateOngoing() {
    auto keep = shared_from_this();
    const auto phase = state().phase;
    if (phase != MirtMeetPhase::joining && phase != MirtMeetPhase::lobby && phase != MirtMeetPhase::live) {
        co_return false;
    }
    auto platform = _d.meetPlatform;
    auto starting = platform->startOngoing(state().camOn, state().screenOn, ongoingTitle());
    co_return co_await starting;
}

void MirtMeetingController::startRoomPoll() {
    // Cancelled before the kind is checked, so there is never a second timer, and a meeting that
    // is not a room ends up with none.
    _roomPoll.cancel();
    const auto& info = state().info;
    if (!info || info->kind != MirtMeetingKind::room) return;
    std::weak_ptr<MirtMeetingController> weak = weak_from_this();
    // The weak pointer keeps the timer from holding the controller alive.
    _roomPoll = mirtClockOrSystem(_clock).periodic(_d.roomPollEveryMs, [weak] {
        if (auto self = weak.lock()) mirtSpawn(self->pollRoomInfo());
    });
}

void MirtMeetingController::stopRoomPoll() {
    _roomPoll.cancel();
}

// Refreshes only the room's current title. It runs only while live and one request at a time, so a
// slow answer makes later ticks pass instead of piling up.
QCoro::Task<void> MirtMeetingController::pollRoomInfo() {
    auto keep = shared_from_this();
    if (!_alive || _roomPollBusy || state().phase != MirtMeetPhase::live) co_return;
    const bool inFront = _d.platform->appVisible() || (_d.appInactive && _d.appInactive());
    if (!inFront) co_return;
    _roomPollBusy = true;
    const qint64 attempt = _attempt;
    // If this number moves while the request is out, the fetched title may be older than the one
    // held and is dropped.
    const qint64 gen = _topicGen;
    try {
        auto fetching = _d.api->info(_code);
        const MirtMeetingPublicInfo fetched = co_await fetching;
        const auto& held = state().info;
        if (_alive && _attempt == attempt && _topicGen == gen && state().phase == MirtMeetPhase::live && held &&
            held->kind == MirtMeetingKind::room &&
            (fetched.currentTitle != held->currentTitle || fetched.hasCurrentTitle != held->hasCurrentTitle)) {
            // Only the two title fields are taken over; the rest of the held info, including what
            // the join reply merged in, stays.
            auto next = *held;
            next.currentTitle = fetched.currentTitle;
            next.hasCurrentTitle = fetched.hasCurrentTitle;
            change({.info = next});
        }
    } catch (const std::exception&) {
    }
    // Also reached after a failed request, which is swallowed above; otherwise one failure would
    // block all later polls.
    _roomPollBusy = false;
}
