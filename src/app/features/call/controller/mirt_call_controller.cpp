/*
 * Follows the calls of the user's rooms and drives ringing, the system call screen and the end of
 * a call. Server messages, refreshes, system actions and timers change one state, kept in _last
 * and published through set(), which also brings the platform's side effects in line. applyCall()
 * keeps the live call of each room, and handleCall() decides what a change means for the lost,
 * offered and current call. Waiting tasks keep the controller alive, and checks of _alive, call
 * ids and the counters in _m discard answers that came too late. The controller must be held by a
 * shared_ptr before start().
 */
#include "features/call/controller/mirt_call_controller.h"

#include "features/call/controller/mirt_call_quietly.h"
#include "core/utils/error_reporter.h"
#include "features/call/data/mirt_call_api.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcCallSignal, "velkin.call")

}  // namespace

// deps is moved into _d first, so the fallbacks read _d. A memory passed in carries its counters
// and declined ids over to another controller given the same object; without one they start fresh.
MirtCallController::MirtCallController(Deps deps)
    : StateNotifier(MirtCallState{}), _d(std::move(deps)), _m(_d.memory ? _d.memory : std::make_shared<MirtCallMemory>()),
      _clock(_d.clock ? _d.clock->handle() : MirtClock::system().handle()) {
    _alive = true;
}

MirtCallController::~MirtCallController() = default;

// Wires up the event sources. Without a server stream nothing is connected, not even the system
// actions or the call accepted before launch. The callbacks hold the controller weakly, so a
// subscription does not keep it alive.
void MirtCallController::start(std::optional<Stream<MirtServerMessage>> serverEvents) {
    if (!serverEvents) return;
    std::weak_ptr<MirtCallController> weak = weak_from_this();
    _serverSub = serverEvents->listen([weak](const MirtServerMessage& m) {
        if (auto self = weak.lock()) self->onServer(m);
    });
    _actionSub = _d.platform->actions().listen([weak](const MirtCallkitAction& a) {
        if (auto self = weak.lock()) self->onSystemAction(a);
    });
    // A call accepted on the system call screen before the app ran. The queued step holds the
    // platform weakly: the application deletes steps still queued at its end under a lock that
    // the platform's own objects need when they go with the step.
    std::weak_ptr<MirtCallPlatform> weakPlatform = _d.platform;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, weakPlatform] {
            auto platform = weakPlatform.lock();
            if (!platform) return;
            // The pointers are passed as parameters and not captured: a coroutine's frame keeps
            // its parameters, while the captures would die with the lambda object at the first
            // wait.
            mirtSpawn([](std::weak_ptr<MirtCallController> weak,
                         std::shared_ptr<MirtCallPlatform> platform) -> QCoro::Task<void> {
                std::optional<qint64> id;
                try {
                    auto taking = platform->takeLaunchAcceptedCall();
                    id = co_await taking;
                } catch (const std::exception&) {
                    co_return;
                }
                if (!id) co_return;
                auto self = weak.lock();
                if (self && self->_alive) {
                    auto joining = self->tryJoin(*id);
                    co_await joining;
                } else {
                    auto dropping = mirtCallQuietly(platform->dropSystemCall(*id));
                    co_await dropping;
                }
            }(weak, platform), u"call launch"_s);
        },
        Qt::QueuedConnection);
}

void MirtCallController::onDispose() {
    // Cleared first, so that set() and notice() do nothing from here on and late callbacks stop at
    // their checks.
    _alive = false;
    _serverSub.cancel();
    _actionSub.cancel();
    disposeAll();
}

// The one way to change the state. _last takes its copy before next is moved on, and the sync
// steps after it read the new _last, so ringback, proximity and lock screen follow each change
// without the callers' help. After disposal a change is dropped.
void MirtCallController::set(MirtCallState next) {
    if (!_alive) return;
    _last = next;
    setState(std::move(next));
    syncRingback();
    syncEngineHold();
    syncProximity(mirtCallWantsProximity(_last, joinedWithVideo()));
    syncLockState(_last.current || _last.connState != MirtCallConnState::idle, mirtCallScreenShown(_last));
}

void MirtCallController::notice(const QString& text, bool error) {
    if (!_alive) return;
    auto s = _last;
    // The running number makes two notices with the same text differ, so the second still counts
    // as a change.
    s.notice = MirtCallNotice{++_m->noticeSeq, text, error};
    set(std::move(s));
}

std::optional<qint64> MirtCallController::authUid() const {
    const auto me = _d.me ? _d.me() : std::nullopt;
    return me ? std::optional<qint64>(me->id) : std::nullopt;
}

// Whether a new call must not ring here: a current call, a connection under way, a join accepted
// on the system screen that is still waiting, or an active meeting. A waiting join that began in
// the app does not count.
bool MirtCallController::busy() const {
    const auto* join = mirtPendingJoin(_last);
    return _last.current || _last.connState != MirtCallConnState::idle || (join && join->fromSystemUi) ||
           (_d.meetingActive && _d.meetingActive());
}

void MirtCallController::onServer(const MirtServerMessage& message) {
    if (!_alive) return;
    if (const auto* call = message.as<MirtWsCall>()) {
        // Counted before the call is applied, so a refresh of this room still waiting for its
        // answer sees that it has been overtaken and drops it.
        ++_m->roomEvents[call->call.roomId];
        applyCall(call->call);
        handleCall(call->call);
    } else if (message.is<MirtWsReady>()) {
        refreshAll();
    }
}

// Asks the server again about the rooms that some record or the focus points to. They are
// collected into a set first: a room named by several records is asked once, and no iterator into
// _last.calls is open while the refreshes change the state.
void MirtCallController::refreshAll() {
    QSet<qint64> rooms;
    for (auto it = _last.calls.cbegin(); it != _last.calls.cend(); ++it) rooms.insert(it.key());
    if (_last.current) rooms.insert(_last.current->roomId);
    if (_last.incoming) rooms.insert(_last.incoming->roomId);
    if (_last.lostCall) rooms.insert(_last.lostCall->roomId);
    if (const auto focus = _d.focusedRoom ? _d.focusedRoom() : std::nullopt) rooms.insert(*focus);
    for (const qint64 room : rooms) mirtSpawn(refreshActive(room), u"call refresh"_s);
}

// Fetches the live call of a room and treats the answer like a server message. An answer of none
// ends the room's records here. A failed request changes nothing, as it says nothing about the
// call.
QCoro::Task<void> MirtCallController::refreshActive(qint64 roomId) {
    if (!_alive || !_d.enabled || !_d.enabled()) co_return;
    auto keep = shared_from_this();
    // The four numbers are a snapshot taken before the request. If a second refresh of the room
    // raises the count from 1 to 2 while the first still waits, the first finds 2 instead of its 1
    // and its answer is dropped. A server event or a user action in between has the same effect.
    const qint64 refreshes = ++_m->roomRefreshes[roomId];
    const qint64 events = _m->roomEvents.value(roomId);
    const qint64 actions = _m->roomActions.value(roomId);
    const qint64 global = _m->globalActions;
    std::optional<MirtCallView> live;
    try {
        auto asking = _d.api->active(roomId);
        live = co_await asking;
    } catch (const std::exception& e) {
        qCDebug(lcCallSignal, "[Call] refresh of room %lld failed: %s", roomId, e.what());
        co_return;
    }
    if (!_alive) co_return;
    if (_m->roomRefreshes.value(roomId) != refreshes || _m->roomEvents.value(roomId) != events ||
        _m->roomActions.value(roomId) != actions || _m->globalActions != global) {
        co_return;
    }
    if (live) {
        applyCall(*live);
        handleCall(*live);
        co_return;
    }
    // The server holds no live call here: end the room's records locally.
    QList<MirtCallView> candidates;
    // Collects copies, one per call id. The same call can sit in several records and should be
    // ended once, and the handling below changes _last while the loop runs.
    const auto add = [&](const std::optional<MirtCallView>& c) {
        if (!c || c->roomId != roomId) return;
        for (const auto& seen : candidates) {
            if (seen.id == c->id) return;
        }
        candidates.append(*c);
    };
    add(_last.calls.contains(roomId) ? std::optional<MirtCallView>(_last.calls.value(roomId)) : std::nullopt);
    add(_last.incoming);
    add(_last.current);
    add(_last.lostCall);
    // A call still being joined or connected is left alone, whichever record names it: the
    // room's entry carries the same id as the current call once the server answered.
    const auto connectingId = _last.connState == MirtCallConnState::connecting && _last.current
                                  ? std::optional<qint64>(_last.current->id)
                                  : std::nullopt;
    for (auto call : candidates) {
        // An empty optional equals no id, so without a join or connection under way nothing is
        // skipped.
        if (_joiningCallId == call.id || connectingId == call.id) continue;
        call.status = MirtCallStatus::ended;
        applyCall(call);
        // Marked as synthetic: this end is concluded from a missing call and not reported by the
        // server, so the id is not noted as ended.
        handleCall(call, true);
    }
}

// Keeps the newest live call of each room, a higher id being newer. With call 12 live in the room,
// a live 10 is ignored and a live 13 replaces it. An ended call removes the entry only when the
// ids match, so a late end of 10 leaves 12 in place.
void MirtCallController::applyCall(const MirtCallView& call) {
    if (!_alive) return;
    auto s = _last;
    const auto entry = s.calls.constFind(call.roomId);
    if (!call.isOver()) {
        if (entry != s.calls.cend() && !entry->isOver() && entry->id > call.id) return;
        s.calls.insert(call.roomId, call);
    } else {
        if (entry == s.calls.cend() || entry->id != call.id) return;
        s.calls.remove(call.roomId);
    }
    set(std::move(s));
}

void MirtCallController::noteEnded(qint64 callId) { _m->addEnded(callId); }

// Works out what a changed call means here, in a fixed order: older records of the room are
// cleared first, so that the ringing decision in step 4 sees a free slot. If call 8 follows an
// offered 7, 7 is cleared in step 2 and 8 can ring in step 4. The call is taken by value, because
// set() replaces the records it may have come from.
void MirtCallController::handleCall(MirtCallView call, bool synthetic) {
    if (!_alive) return;
    // 1. A lost call of the same room.
    if (_last.lostCall && _last.lostCall->roomId == call.roomId) {
        if (_last.lostCall->id == call.id) {
            if (call.isOver()) {
                clearLost();
            } else {
                auto s = _last;
                s.lostCall = call;
                set(std::move(s));
            }
        } else if (!call.isOver() && call.id > _last.lostCall->id) {
            clearLost();
        }
    }
    // 2. A newer live call supersedes the older ones of its room.
    if (!call.isOver()) {
        if (_last.incoming && _last.incoming->roomId == call.roomId && _last.incoming->id < call.id) {
            mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
            clearIncoming();
        }
        if (_last.current && _last.current->roomId == call.roomId && _last.current->id < call.id) {
            mirtSpawn(teardown(), u"call teardown"_s);
            notice(u"通話已結束"_s);
        }
    } else {
        // 3. A call over.
        if (!synthetic) noteEnded(call.id);
        mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
        mirtCallSpawnQuietly(_d.platform->cancelIncomingToast(call.id));
        clearPendingCall(call.id);
        // Ended while the join was still under way. There is no current call for step 5 to end, so
        // the attempt is torn down and reported here.
        if (_joiningCallId == call.id && !_last.current) {
            _joiningCallId.reset();
            mirtSpawn(teardown(), u"call teardown"_s);
            notice(u"通話已結束"_s);
            return;
        }
    }
    // 4. Whether it rings here.
    if (!_last.current || _last.current->id != call.id) {
        // Asked again on each update, as the answer can change while the call is offered; the
        // offer is then withdrawn. A second call that would ring leaves an existing offer alone.
        const bool rings = mirtCallShouldRing(call, _d.blocked ? _d.blocked() : QSet<qint64>{}, busy(),
                                              _m->declinedIds, authUid());
        if (_last.incoming && _last.incoming->id == call.id) {
            if (rings) {
                auto s = _last;
                s.incoming = call;
                set(std::move(s));
            } else {
                mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
                clearIncoming();
            }
        } else if (rings && !_last.incoming) {
            showIncoming(call);
        }
        return;
    }
    // 5. The current call.
    if (!call.isOver()) {
        auto s = _last;
        s.current = call;
        set(std::move(s));
        return;
    }
    // The view of the ended call is a copy, so its status can still be read for the notice after
    // teardown() has cleared the current call.
    mirtSpawn(teardown(), u"call teardown"_s);
    notice(call.status == MirtCallStatus::missed     ? u"無人接聽"_s
           : call.status == MirtCallStatus::declined ? u"對方已拒接"_s
                                                     : u"通話已結束"_s);
}

// Publishes the offer at once but silently; showIncomingTask() decides afterwards between the
// system screen and the app's own ringer. The timer compares the call id, so one left from an
// earlier offer cannot clear a later one.
void MirtCallController::showIncoming(MirtCallView call) {
    auto s = _last;
    s.incoming = call;
    s.incomingSystemUi = false;
    s.ringing = false;
    set(std::move(s));
    std::weak_ptr<MirtCallController> weak = weak_from_this();
    const qint64 id = call.id;
    if (auto* clock = _clock.get()) {
        _ringTimer = clock->timer(30'000, [weak, id] {
            auto self = weak.lock();
            if (!self || !self->_alive || !self->_last.incoming || self->_last.incoming->id != id) return;
            // No decline: the server decides when the call counts as missed.
            mirtCallSpawnQuietly(self->_d.platform->hideSystemIncoming());
            self->clearIncoming();
        });
    }
    mirtSpawn(showIncomingTask(std::move(call)), u"call offer"_s);
}

// Looks up the room, then tries the system call screen, and falls back to the ringer and a toast.
// The offer can be withdrawn or replaced during either wait, so it is compared by id after both. A
// failed lookup only costs the room name and the mute setting: the call is then shown without a
// label and rings.
QCoro::Task<void> MirtCallController::showIncomingTask(MirtCallView call) {
    auto keep = shared_from_this();
    std::optional<MirtRoomView> room;
    if (_d.roomLookup) {
        try {
            auto lookup = _d.roomLookup(call.roomId);
            room = co_await lookup;
        } catch (const std::exception&) {
            room.reset();
        }
    }
    if (!_alive || !_last.incoming || _last.incoming->id != call.id) co_return;
    const QDateTime now = _d.now ? _d.now() : QDateTime::currentDateTimeUtc();
    const bool muted = room && room->isMuted(now);
    const QString label = room && room->type != MirtRoomType::direct && !room->name.isEmpty() ? room->name : QString();
    const auto texts = mirtIncomingCallText(call.startedByName, label, call.kind);
    const MirtIncomingCallInfo info{call, texts.title, texts.body};
    bool system = false;
    try {
        auto showing = _d.platform->showSystemIncoming();
        system = co_await showing;
    } catch (const std::exception&) {
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"顯示系統來電畫面失敗"_s));
        system = false;
    }
    const bool same = _alive && _last.incoming && _last.incoming->id == call.id;
    if (same) {
        auto s = _last;
        if (system) {
            s.incomingSystemUi = true;
            set(std::move(s));
        } else {
            // Muting a room silences the ringer only; the toast below still appears when the app
            // is not visible.
            if (!muted) {
                mirtCallSpawnQuietly(_d.platform->startRinger());
                s.ringing = true;
                set(std::move(s));
            }
            if (!_d.platform->appVisible()) mirtCallSpawnQuietly(_d.platform->showIncomingToast(info));
        }
    } else if (system) {
        // The system screen came up after the offer had gone. Whoever cleared the offer was too
        // early to hide it, so that is done here.
        mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
    }
}

// Withdraws the offer with its timer, ringer and toast. The toast needs the call id, so it is
// cancelled before the record is reset. The system call screen is left to the callers, some of
// which are reacting to that very screen. Without an offer or ringing no new state is published.
void MirtCallController::clearIncoming() {
    _ringTimer.cancel();
    if (_last.ringing) mirtCallSpawnQuietly(_d.platform->stopRinger());
    if (_last.incoming) mirtCallSpawnQuietly(_d.platform->cancelIncomingToast(_last.incoming->id));
    if (!_last.incoming && !_last.ringing) return;
    auto s = _last;
    s.incoming.reset();
    s.incomingSystemUi = false;
    s.ringing = false;
    set(std::move(s));
}

QCoro::Task<void> MirtCallController::decline(qint64 callId) {
    if (_last.incoming && _last.incoming->id == callId) {
        mirtCallSpawnQuietly(_d.platform->hideSystemIncoming());
        clearIncoming();
    }
    auto sending = sendDecline(callId);
    co_await sending;
}

QCoro::Task<void> MirtCallController::sendDecline(qint64 callId) {
    // Recorded first: the call never rings here again, even when the request fails.
    _m->addDeclined(callId);
    auto api = _d.api;
    // A failed request throws through to the caller of decline(); declineFromSystem() catches and
    // reports it.
    auto posting = api->decline(callId);
    co_await posting;
}

QCoro::Task<void> MirtCallController::leave() {
    auto keep = shared_from_this();
    // Replaced with none first, because teardown() on its own keeps a waiting join that came from
    // the system screen.
    replacePending(std::nullopt);
    auto ending = endCurrent();
    co_await ending;
}

// Ends the call here and tells the server. The current call is copied before teardown() resets it,
// and both tasks are begun before either is awaited, so a slow media disconnect does not hold back
// the leave request.
QCoro::Task<void> MirtCallController::endCurrent() {
    auto keep = shared_from_this();
    const auto current = _last.current;
    auto tearing = teardown();
    if (current) {
        auto leaving = mirtCallQuietly(_d.api->leave(current->id));
        co_await tearing;
        co_await leaving;
    } else {
        co_await tearing;
    }
}

void MirtCallController::postLeave(qint64 callId) { mirtCallSpawnQuietly(_d.api->leave(callId)); }

// Returns the controller to idle. The local part runs without a wait, so callers that spawn it see
// the cleared state right away; only the media disconnect is awaited. Taking _media out of its
// field means a second teardown during that wait finds none and does not disconnect twice. No
// leave is sent to the server from here; that is up to the caller.
QCoro::Task<void> MirtCallController::teardown() {
    auto keep = shared_from_this();
    ++_m->attempt;
    auto media = std::exchange(_media, nullptr);
    auto sub = std::move(_mediaSub);
    // Both ids are taken before the reset, as they decide further down whether there is a system
    // call to end.
    const auto current = _last.current;
    const auto systemId = std::exchange(_systemCallId, std::nullopt);
    _startingRoomId.reset();
    _joiningCallId.reset();
    _m->hadRemote = false;
    _m->audioOnly = false;
    _m->isDirect = false;
    _peerLeftTimer.cancel();
    auto s = _last;
    s.current.reset();
    s.connState = MirtCallConnState::idle;
    s.participants.clear();
    s.micOn = s.camOn = s.minimized = s.peerLeft = s.speakerOn = false;
    s.audioOutputs.clear();
    s.audioOutput.reset();
    set(std::move(s));
    mirtCallSpawnQuietly(_d.platform->setWakeLock(false));
    if (current || systemId) mirtCallSpawnQuietly(_d.platform->endSystemCall());
    if (_last.pendingSwitch) {
        const auto* join = mirtPendingJoin(_last);
        // A join accepted on the system screen survives, since ending the old call can be the step
        // before it; other pending switches go with the call.
        if (!join || !join->fromSystemUi) {
            auto s2 = _last;
            s2.pendingSwitch.reset();
            set(std::move(s2));
        }
    }
    // Cancelled before the disconnect, so events caused by the disconnect no longer reach the
    // controller.
    sub.cancel();
    if (media) {
        auto leaving = mirtCallQuietly(media->disconnect());
        co_await leaving;
    }
}

void MirtCallController::onSystemAction(const MirtCallkitAction& action) {
    if (!_alive) return;
    const qint64 id = action.callId;
    switch (action.type) {
    case MirtCallkitActionType::accept:
        mirtSpawn(tryJoin(id), u"call accept"_s);
        break;
    case MirtCallkitActionType::decline:
        mirtSpawn(declineFromSystem(id), u"call decline"_s);
        break;
    case MirtCallkitActionType::timeout:
        // No decline is sent on a timeout; the offer just disappears here.
        if (_last.incoming && _last.incoming->id == id) clearIncoming();
        break;
    case MirtCallkitActionType::ended:
        // Tested from the furthest stage back: a current call is left in full, a join under way is
        // torn down, a waiting join is dropped, and an offer is cleared. The second case posts the
        // leave itself, because without a current call endCurrent() would have no id to send.
        if (_last.current && _last.current->id == id) {
            mirtSpawn(leave(), u"call leave"_s);
        } else if (!_last.current && _last.connState != MirtCallConnState::idle &&
                   (_joiningCallId == id || _systemCallId == id)) {
            mirtSpawn(teardown(), u"call teardown"_s);
            postLeave(id);
        } else if (const auto* join = mirtPendingJoin(_last); join && join->callId == id) {
            clearPendingCall(id);
        } else if (_last.incoming && _last.incoming->id == id) {
            clearIncoming();
        }
        break;
    }
}

// Joins on behalf of the system screen or the launch step, where no caller could show a failure,
// so an exception becomes an error notice.
QCoro::Task<void> MirtCallController::tryJoin(qint64 callId) {
    auto keep = shared_from_this();
    try {
        auto joining = join(callId, false, true);
        co_await joining;
    } catch (const std::exception&) {
        notice(u"無法加入通話："_s + mirtErrorText(std::current_exception()), true);
    }
}

QCoro::Task<void> MirtCallController::declineFromSystem(qint64 callId) {
    auto keep = shared_from_this();
    try {
        auto declining = decline(callId);
        co_await declining;
    } catch (const std::exception&) {
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"拒接來電失敗"_s));
    }
}

// Releases everything at the end of the controller's life. As set() no longer acts, the steps read
// _last directly and call the platform themselves. Nothing is awaited: the requests are spawned
// and their failures kept quiet.
void MirtCallController::disposeAll() {
    // 1-2
    _ringTimer.cancel();
    _peerLeftTimer.cancel();
    const auto current = _last.current;
    const auto offered = _last.incoming;
    auto media = std::exchange(_media, nullptr);
    _mediaSub.cancel();
    ++_m->attempt;
    auto platform = _d.platform;
    // 3
    if (_last.ringing) mirtCallSpawnQuietly(platform->stopRinger());
    if (_m->ringbackUsed) {
        _m->ringbackOn = false;
        _m->ringbackUsed = false;
        mirtCallSpawnQuietly(platform->stopRingback(true));
    }
    // 4-5
    if (offered) mirtCallSpawnQuietly(platform->hideSystemIncoming());
    // A call accepted on the system screen but not yet joined will not be joined any more, so its
    // system entry is dropped.
    if (const auto* join = mirtPendingJoin(_last); join && join->fromSystemUi) dropSystemPending(*join);
    // 6
    mirtCallSpawnQuietly(platform->setWakeLock(false));
    // Called directly with false, since the sync inside set() does not run after disposal and
    // would leave the last setting in force.
    syncProximity(false);
    syncLockState(false, false);
    // 7
    if (current || _systemCallId) mirtCallSpawnQuietly(platform->endSystemCall());
    _systemCallId.reset();
    // 8
    if (current) mirtCallSpawnQuietly(_d.api->leave(current->id));
    if (media) mirtCallSpawnQuietly(media->disconnect());
}
