/*
 * Carries out the desktop side of a call: tones, the incoming-call notification, the wake lock and
 * app visibility. The constructor builds the ringer, ringback and heartbeat from Deps, and the
 * methods mostly forward to these or to the notification sink. Separately, mirtCallkitActionOf
 * translates system call-screen events into actions. Only the wake lock swallows its failures
 * here; those of the tones and notifications pass to whoever awaits the task.
 */
#include "features/call/platform/mirt_call_platform.h"

#include "features/notifications/mirt_notification_sink.h"
#include "core/utils/error_reporter.h"
#include "core/utils/wake_locks.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/call/platform/mirt_call_heartbeat.h"
#include "features/call/platform/mirt_ringer.h"
#include "foundation/console/console.h"
#include "foundation/records/enum_table.h"

using namespace Qt::StringLiterals;

std::optional<MirtCallkitAction> mirtCallkitActionOf(const MirtCallkitEvent& event) {
    // Stays empty for the kind "other", so the check below rejects an event either for its kind or
    // for its identifier.
    std::optional<MirtCallkitActionType> type;
    switch (event.kind) {
    case MirtCallkitEvent::Kind::accept: type = MirtCallkitActionType::accept; break;
    case MirtCallkitEvent::Kind::decline: type = MirtCallkitActionType::decline; break;
    case MirtCallkitEvent::Kind::ended: type = MirtCallkitActionType::ended; break;
    case MirtCallkitEvent::Kind::timeout: type = MirtCallkitActionType::timeout; break;
    case MirtCallkitEvent::Kind::other: break;
    }
    const auto callId = mirtCallIdOfCallkitId(event.callId);
    if (!type || !callId) return std::nullopt;
    return MirtCallkitAction{*type, *callId};
}

MirtCallPlatformImpl::MirtCallPlatformImpl(std::shared_ptr<MirtNotificationSink> notifications)
    : MirtCallPlatformImpl(std::move(notifications), Deps()) {}

// Deps is used up here: the lifecycle is moved out, the heartbeat's writer keeps its own share of
// the preferences, and the tones factory is called once with its result given to both players.
MirtCallPlatformImpl::MirtCallPlatformImpl(std::shared_ptr<MirtNotificationSink> notifications, Deps deps)
    : _notifications(std::move(notifications)), _lifecycle(std::move(deps.lifecycle)) {
    const MirtToneDeps tones = deps.tones ? deps.tones() : MirtToneDeps::standard();
    _ringer = std::make_unique<MirtRinger>(u"mirt_ringer"_s, tones);
    _ringback = std::make_unique<MirtRingback>(u"mirt_ringback"_s, tones);
    _heartbeat = std::make_unique<MirtCallHeartbeat>(
        [store = deps.preferences](std::optional<MirtCallTime> time) {
            return mirtWriteCallHeartbeat(store, time);
        },
        deps.clock ? *deps.clock : MirtClock::system());
}

// Defined here because the header only forward-declares MirtCallHeartbeat, and a unique_ptr needs
// the complete type to destroy it. Closing the stream ends it for listeners of actions().
MirtCallPlatformImpl::~MirtCallPlatformImpl() { _actions.close(); }

bool MirtCallPlatformImpl::appVisible() const {
    if (!_lifecycle) return true;
    const auto state = _lifecycle->state();
    // Any reported state other than resumed counts as not visible, even if the window may still be
    // on screen.
    return !state || *state == MirtAppLifecycleState::resumed;
}

QCoro::Task<void> MirtCallPlatformImpl::setWakeLock(bool on) {
    // The call is made inside the try as well as awaited there, so a failure is caught whether it
    // is thrown at once or while waiting.
    try {
        auto setting = MirtWakeLocks::set(u"call"_s, on);
        co_await std::move(setting);
    } catch (...) {
        mirtPrint(u"[Call] 螢幕常亮設定失敗："_s + ErrorReporter::errorText(std::current_exception()));
    }
}

// Hands back the ringer's own task without a coroutine around it, so the ringer must live until
// that task ends.
QCoro::Task<void> MirtCallPlatformImpl::startRinger() { return _ringer->start(); }

QCoro::Task<void> MirtCallPlatformImpl::stopRinger() { return _ringer->stop(); }

QCoro::Task<void> MirtCallPlatformImpl::startRingback() { return _ringback->start(); }

QCoro::Task<void> MirtCallPlatformImpl::stopRingback(bool release) {
    // Both free the player: a muted ringback would hold an audio stream for nothing.
    return release ? _ringback->release() : _ringback->mute();
}

// Shapes the offer as a push payload of type "call", so it goes to the sink in the same form as a
// pushed message. The call's id goes in as callId, and cancelIncomingToast later names the call to
// the sink by that same id.
QCoro::Task<void> MirtCallPlatformImpl::showIncomingToast(MirtIncomingCallInfo info) {
    MirtPushPayload payload;
    payload.roomId = info.call.roomId;
    payload.senderName = QString();
    payload.roomName = QString();
    payload.count = 1;
    payload.title = info.title;
    payload.body = info.body;
    payload.type = u"call"_s;
    payload.callId = info.call.id;
    payload.kind = mirtEnumName(info.call.kind);
    payload.callerName = info.call.startedByName;
    payload.userName = QString();
    payload.text = QString();
    payload.reason = QString();
    payload.scope = QString();
    payload.ackFailed = false;
    payload.official = false;
    auto showing = _notifications->showIncomingCall(std::move(payload));
    co_await std::move(showing);
}

QCoro::Task<void> MirtCallPlatformImpl::cancelIncomingToast(qint64 callId) {
    auto cancelling = _notifications->cancelCall(callId);
    co_await std::move(cancelling);
}

// Dropping an id that was never registered, or dropping it twice, changes nothing: the set ignores
// it and the heartbeat's stop() returns early. Dropping the last id the heartbeat holds also
// queues the removal of its preference, which this task does not wait for.
QCoro::Task<void> MirtCallPlatformImpl::dropSystemCall(qint64 callId) {
    _systemCallIds.remove(callId);
    _heartbeat->stop(callId);
    co_return;
}
