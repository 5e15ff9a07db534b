/*
 * Keeps the shown window of one room's messages, from a floor message up to the newest.
 * resetFloor() picks the floor, subscribe() watches the stored messages from there, and each list
 * passes through onList() and applyList() into the state. Loading older messages lowers the floor,
 * subscribes again and waits for the resulting list through _olderDone. Since nearly every step
 * waits, _floorGen and _applyGen count resets and lists, so that a late answer for an earlier
 * window is dropped.
 */
#include "features/chat/providers/room_timeline.h"

#include "core/network/api_client.h"
#include "core/utils/error_reporter.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// Messages asked from the server by a plain load of older ones; trimToLatest() also spares this
// many of the newest from its check. A load with a target asks for kTimelineJumpStep instead.
constexpr int kTimelineStep = 50;
constexpr int kTimelineJumpStep = 100;

}  // namespace

const ProviderFamily<qint64, NotifierProvider<RoomTimeline>> roomTimelineProvider(
    u"roomTimelineProvider"_s, [](Ref ref, qint64 roomId) { return RoomTimeline::create(ref, roomId); },
    ProviderLifetime::autoDispose);

// ---- RoomTimelineState ----

RoomTimelineState::RoomTimelineState(QList<ChatMessage> rawMessages, QSet<qint64> blocked,
                                     std::optional<qint64> myId, bool loaded, bool hasOlder,
                                     bool loadingOlder, bool syncing)
    : _raw(std::move(rawMessages))
    , _blocked(std::move(blocked))
    , _myId(myId)
    , _loaded(loaded)
    , _hasOlder(hasOlder)
    , _loadingOlder(loadingOlder)
    , _syncing(syncing) {
    derive();
}

// Must run after every change of _raw or _blocked, as _hidden and _visible are computed from them.
void RoomTimelineState::derive() {
    _hidden.clear();
    if (!_blocked.isEmpty()) {
        for (const auto& item : _raw) {
            if (mirtIsFromBlocked(item.message, _blocked, _myId)) _hidden.insert(item.message.id);
        }
    }
    if (_hidden.isEmpty()) {
        _visible = _raw;  // shares the list: nothing to filter
        return;
    }
    _visible.clear();
    _visible.reserve(_raw.size());
    for (const auto& item : _raw) {
        // Tests the message itself, not its id in _hidden: messages without an id yet would all
        // share the empty one.
        if (!mirtIsFromBlocked(item.message, _blocked, _myId)) _visible.append(item);
    }
}

RoomTimelineState RoomTimelineState::copyWith(const Changes& changes) const {
    RoomTimelineState next = *this;
    bool rederive = false;
    // Compares the lists' storage, not their contents: handing back the same list costs nothing,
    // while an equal list built separately is derived again.
    if (changes.rawMessages && !changes.rawMessages->isSharedWith(_raw)) {
        next._raw = *changes.rawMessages;
        rederive = true;
    }
    if (changes.blocked && *changes.blocked != _blocked) {
        next._blocked = *changes.blocked;
        rederive = true;
    }
    if (changes.loaded) next._loaded = *changes.loaded;
    if (changes.hasOlder) next._hasOlder = *changes.hasOlder;
    if (changes.loadingOlder) next._loadingOlder = *changes.loadingOlder;
    if (changes.syncing) next._syncing = *changes.syncing;
    if (rederive) next.derive();
    return next;
}

bool RoomTimelineState::operator==(const RoomTimelineState& other) const {
    // _hidden and _visible are left out because they follow from the fields compared here.
    return _raw == other._raw && _blocked == other._blocked && _myId == other._myId &&
           _loaded == other._loaded && _hasOlder == other._hasOlder &&
           _loadingOlder == other._loadingOlder && _syncing == other._syncing;
}

// ---- RoomTimeline: build and disposal ----

std::shared_ptr<RoomTimeline> RoomTimeline::create(Ref ref, qint64 roomId) {
    // Only the repository is watched and so rebuilds the holder. Blocks and sign-in are read once
    // and then listened to, so their changes reach the running holder and the loaded window stays.
    auto repo = ref.watch(mirtChatRepositoryProvider);
    if (!repo) {
        // Without a repository the state is a loaded, empty list with nothing older, and start()
        // is not called.
        return std::make_shared<RoomTimeline>(
            roomId, nullptr, RoomTimelineState({}, {}, std::nullopt, true, false, false, false),
            std::nullopt);
    }
    const auto blocked = ref.read(mirtBlocksProvider);
    RoomTimelineState initial({}, blocked, repo->myId(), false, true, false, true);
    auto timeline = std::make_shared<RoomTimeline>(roomId, repo, std::move(initial),
                                                   mirtSelectedUserId(ref.read(authProvider)));
    std::weak_ptr<RoomTimeline> weak = timeline;
    ref.listen(mirtBlocksProvider, [weak](const auto&, const QSet<qint64>& next) {
        if (const auto self = weak.lock()) self->setBlocked(next);
    });
    ref.listen(authProvider, [weak](const auto&, const AsyncValue<AuthState>& next) {
        if (const auto self = weak.lock()) self->_authUid = mirtSelectedUserId(next);
    });
    // Called only once a shared_ptr owns the holder, since the tasks use shared_from_this().
    timeline->start();
    return timeline;
}

RoomTimeline::RoomTimeline(qint64 roomId, std::shared_ptr<MirtChatRepository> repo,
                           RoomTimelineState initial, std::optional<qint64> authUid)
    : StateNotifier(std::move(initial)), _roomId(roomId), _repo(std::move(repo)), _authUid(authUid) {}

void RoomTimeline::start() {
    // A QCoro task runs at once up to its first suspension, so _resetting is already set when
    // openRoom() comes to check it.
    mirtSpawn(resetFloor());
    mirtSpawn(openRoom());
}

void RoomTimeline::onDispose() {
    _sub.cancel();
    // A load waiting for its list ends now; its next step sees the holder gone.
    finishOlder();
    if (_repo) _repo->closeRoom(_roomId);
}

void RoomTimeline::setBlocked(const QSet<qint64>& blocked) {
    RoomTimelineState::Changes changes;
    changes.blocked = blocked;
    setState(state().copyWith(changes));
}

void RoomTimeline::setLoadingOlder(bool loading) {
    RoomTimelineState::Changes changes;
    changes.loadingOlder = loading;
    setState(state().copyWith(changes));
}

void RoomTimeline::report(std::exception_ptr error, const QString& reason) const {
    if (!mounted()) return;
    mirtSpawn(ErrorReporter::caught(std::move(error), {}, reason));
}

// ---- opening, floor and the watched list ----

QCoro::Task<void> RoomTimeline::openRoom() {
    const auto self = shared_from_this();
    auto opening = mirtCapture(_repo->openRoom(_roomId));
    const auto outcome = co_await std::move(opening);
    if (!mounted()) co_return;
    // Set after a failed opening too: applyList() and onListError() end the syncing display only
    // once this is true. The error is passed on last, so stored messages still appear.
    _opened = true;
    // A list that came before the opening ended is applied again, now as opened.
    if (!_resetting && !_awaitingFirst) subscribe();
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> RoomTimeline::resetFloor() {
    const auto self = shared_from_this();
    // Of several overlapping resets only the newest goes on. The others leave _resetting set, as
    // the newest still needs it.
    const quint64 floorGen = ++_floorGen;
    _resetting = true;
    _sub.cancel();
    // Makes an applyList() still waiting on the old window drop its result.
    ++_applyGen;
    auto query = mirtCapture(_repo->timelineFloor(_roomId));
    const auto outcome = co_await std::move(query);
    if (!mounted() || _floorGen != floorGen) co_return;
    if (outcome.error) {
        // With no floor the list is watched without one, and onList() skips its floor check.
        _floor.reset();
        report(outcome.error, u"讀取聊天室下界失敗"_s);
    } else {
        _floor = *outcome.value;
    }
    _resetting = false;
    subscribe();
}

void RoomTimeline::subscribe() {
    _sub.cancel();
    ++_applyGen;
    _awaitingFirst = true;
    std::weak_ptr<RoomTimeline> weak = weak_from_this();
    _sub = _repo->watchMessages(_roomId, _floor)
               .listen([weak](const QList<ChatMessage>& list) {
                           if (const auto self = weak.lock()) self->onList(list);
                       },
                       [weak](std::exception_ptr error) {
                           if (const auto self = weak.lock()) self->onListError(std::move(error));
                       });
}

void RoomTimeline::onList(const QList<ChatMessage>& list) {
    _awaitingFirst = false;
    if (!mounted()) return;
    // The floor message left the store (a gap sync dropped the older window): start again
    // from the newest 50.
    if (_floor && (list.isEmpty() || list.first().message.id.isEmpty() ||
                   list.first().message.id != *_floor)) {
        mirtSpawn(resetFloor());
        return;
    }
    // The floor goes along by value, so the query fits this list's window even if _floor moves
    // meanwhile.
    mirtSpawn(applyList(list, _floor));
}

// Messages already shown stay. A load waiting for its list ends here, because this subscription
// may not deliver it.
void RoomTimeline::onListError(std::exception_ptr error) {
    _awaitingFirst = false;
    failOlder();
    if (!mounted()) return;
    if (_opened) {
        RoomTimelineState::Changes changes;
        changes.syncing = false;
        setState(state().copyWith(changes));
    }
    report(std::move(error), u"讀取聊天室訊息失敗"_s);
}

QCoro::Task<void> RoomTimeline::applyList(QList<ChatMessage> list, std::optional<QString> floor) {
    const auto self = shared_from_this();
    const quint64 applyGen = ++_applyGen;
    auto query = mirtCapture(_repo->hasOlderThanWindow(_roomId, std::move(floor)));
    const auto older = co_await std::move(query);
    // A failed query does not hold the list back; hasOlder merely keeps its former value.
    if (older.error) report(older.error, u"讀取是否有更早的訊息失敗"_s);
    // A newer list or subscription came in meanwhile: this one is outdated.
    if (!mounted() || _applyGen != applyGen) co_return;

    RoomTimelineState::Changes changes;
    changes.rawMessages = list;
    changes.loaded = true;
    if (older.value) changes.hasOlder = *older.value;
    // Only a load that has reached its wait for a list is ended by one. A load still fetching has
    // no _olderDone yet, and its spinner stays.
    if (_olderDone) changes.loadingOlder = false;
    if (_opened) changes.syncing = false;
    setState(state().copyWith(changes));
    // Comes after setState(), so whoever waited for the load finds the new list in the state.
    finishOlder();

    // Before the opening ends this is skipped; openRoom() subscribes again, and that list gets
    // here.
    if (!_opened) co_return;
    QList<MirtMessageView> stored;
    stored.reserve(list.size());
    for (const auto& item : list) {
        if (!item.message.id.isEmpty()) stored.append(item.message);
    }
    mirtSpawn(_repo->refreshExpiredFileUrls(_roomId, std::move(stored)));
}

// ---- older pages ----

void RoomTimeline::finishOlder() {
    // The member is emptied before completing, so resumed code can set a new completer, and a
    // second call does nothing.
    if (auto done = std::exchange(_olderDone, std::nullopt)) done->complete();
}

void RoomTimeline::failOlder() {
    if (!_olderDone) return;
    finishOlder();
    if (mounted()) setLoadingOlder(false);
}

QCoro::Task<void> RoomTimeline::awaitList(Completer<void> done) {
    const auto self = shared_from_this();
    std::weak_ptr<RoomTimeline> weak = self;
    // No list in time (the view failed quietly, or nothing changed): stop showing the spinner.
    auto timer = _repo->api()->http()->clock().timer(listWaitMs, [weak, done]() mutable {
        // _olderDone may by now belong to a later load; comparing keeps an old timer from ending
        // that one's spinner.
        if (const auto s = weak.lock(); s && s->_olderDone == done) s->failOlder();
        done.complete();
    });
    co_await done;
}

QCoro::Task<void> RoomTimeline::loadOlder(std::optional<QString> targetId) {
    if (!_repo) co_return;
    const auto self = shared_from_this();
    // One load runs at a time. A call during a running load joins it and shares its outcome, and
    // its own targetId is not used.
    if (!_olderFuture) {
        SharedTask<void> load(runLoadOlder(std::move(targetId)));
        _olderFuture = load;
        mirtSpawn(forgetOlder(load));
    }
    // A copy, because forgetOlder() empties the member once the load has ended.
    const auto running = *_olderFuture;
    co_await running;
}

QCoro::Task<void> RoomTimeline::forgetOlder(SharedTask<void> load) {
    const auto self = shared_from_this();
    // Captured, so that a failure here is swallowed; the callers of loadOlder() receive it from
    // the shared task.
    co_await mirtCapture(load.get());
    if (_olderFuture && *_olderFuture == load) _olderFuture.reset();
}

QCoro::Task<void> RoomTimeline::runLoadOlder(std::optional<QString> target) {
    const auto self = shared_from_this();
    const auto uid = _authUid;
    setLoadingOlder(true);
    auto steps = mirtCapture(loadOlderSteps(std::move(target), uid));
    const auto outcome = co_await std::move(steps);
    // After success the spinner is left to applyList() or failOlder(). An error of an outdated
    // load is dropped without report.
    if (!outcome.error || staleLoad(uid)) co_return;
    report(outcome.error, u"載入更早的訊息失敗"_s);
    setLoadingOlder(false);
    std::rethrow_exception(outcome.error);
}

QCoro::Task<std::optional<QString>> RoomTimeline::nextFloor(QString floor,
                                                            std::optional<QString> target) {
    if (target) return _repo->timelineFloorFor(_roomId, std::move(floor), *target);
    return _repo->olderTimelineFloor(_roomId, std::move(floor));
}

QCoro::Task<void> RoomTimeline::loadOlderSteps(std::optional<QString> target,
                                               std::optional<qint64> uid) {
    const auto self = shared_from_this();
    // During a reset the floor is left alone: the reset chooses one and subscribes, and this load
    // just waits for that list.
    if (!_resetting) {
        const quint64 floorGen = _floorGen;
        const auto floor = _floor;
        std::optional<QString> next;
        if (floor) next = co_await nextFloor(*floor, target);
        if (staleLoad(uid)) co_return;
        if (!next) {
            // Nothing more stored below: fetch from the server, then look again.
            co_await _repo->loadOlder(_roomId, target ? kTimelineJumpStep : kTimelineStep);
            if (staleLoad(uid)) co_return;
            if (floor) {
                next = co_await nextFloor(*floor, target);
                if (staleLoad(uid)) co_return;
            }
        }
        // A reset that began during the waits has raised _floorGen, and its floor takes precedence
        // over the one found here.
        if (next && _floorGen == floorGen) _floor = next;
    }
    // Set before subscribing, so that the first list finds a load to end. Subscribing happens even
    // when no lower floor was found, so hasOlder is asked again and the wait can end.
    if (!_olderDone) _olderDone = Completer<void>();
    const auto done = *_olderDone;
    if (!_resetting) subscribe();
    co_await awaitList(done);
}

QCoro::Task<bool> RoomTimeline::syncLatest() {
    if (!_repo) co_return false;
    const auto self = shared_from_this();
    const auto uid = _authUid;
    // Waits for a running load first, so that the two do not move the window at once; whether that
    // load failed does not matter here.
    if (_olderFuture) {
        const auto running = *_olderFuture;
        co_await mirtCapture(running.get());
    }
    const bool synced = co_await _repo->syncRoomLatest(_roomId);
    if (staleLoad(uid)) co_return synced;
    // An existing completer is reused, so one list ends every wait on it.
    if (!_olderDone) _olderDone = Completer<void>();
    const auto done = *_olderDone;
    if (!_resetting) subscribe();
    // Returns only after a list was applied or the wait ran out, so the caller normally sees the
    // synced messages in the state.
    co_await awaitList(done);
    co_return synced;
}

// Shrinks a long window back to the newest messages. Does nothing while a load or a reset is
// moving the window.
void RoomTimeline::trimToLatest() {
    if (!_repo || state().loadingOlder() || _resetting) return;
    const auto& raw = state().rawMessages();
    if (raw.size() <= trimAbove) return;
    QList<const MirtMessageView*> stored;
    stored.reserve(raw.size());
    for (const auto& item : raw) {
        if (!item.message.id.isEmpty()) stored.append(&item.message);
    }
    // A live poll below the newest 50 may be shown among them (it floats to its latest activity),
    // so the window must keep it.
    for (qsizetype i = 0; i < stored.size() - kTimelineStep; ++i) {
        if (mirtDisplayActivityTime(*stored[i])) return;
    }
    mirtSpawn(resetFloor());
}
