/*
 * Runs the life of a buzz alert as a queue that socket messages, the pending list and tapped
 * notifications feed. Each source goes through add, which refuses ids already queued or handled,
 * and queue changes are published by set, whose sync then brings the ringer, notifications, lock
 * and expiry timer in line with the new state. The asynchronous methods hold a shared_ptr to the
 * controller and check _alive again after waiting, because it may be disposed meanwhile. start
 * must run once a shared_ptr owns the object, since its callbacks keep weak references.
 */
#include "features/buzz/logic/mirt_buzz_controller.h"

#include "core/utils/error_reporter.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

MirtBuzzController::MirtBuzzController(Deps deps)
    : StateNotifier(MirtBuzzState{}), _d(std::move(deps)),
      _m(_d.memory ? _d.memory : std::make_shared<MirtBuzzMemory>()),
      _clock(_d.clock ? _d.clock->handle() : MirtClock::system().handle()) {
    _alive = true;
    _visible = _d.visibleNow ? _d.visibleNow() : true;
    // Published with setState rather than set, so no sync, and with it no platform call, happens
    // during construction.
    MirtBuzzState initial;
    initial.busy = _d.busy;
    setState(std::move(initial));
}

MirtBuzzController::~MirtBuzzController() = default;

void MirtBuzzController::start() {
    if (!_d.backend) return;
    std::weak_ptr<MirtBuzzController> weak = weak_from_this();
    _serverSub = _d.backend->events().listen([weak](const MirtServerMessage& m) {
        if (auto self = weak.lock()) self->onServer(m);
    });
    // The exchange empties the slot as it reads it, so a later build does not replay the same tap.
    if (auto payload = std::exchange(_m->pendingPush, std::nullopt)) {
        // The tap came before there was a backend: replay it right after the build.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, p = *payload] {
                if (auto self = weak.lock()) mirtSpawn(self->openFromNotification(p), u"buzz tap"_s);
            },
            Qt::QueuedConnection);
    }
}

void MirtBuzzController::onDispose() {
    // Cleared first, so coroutines that resume later stop at their _alive checks. set does nothing
    // from here on, which is why the ringer is stopped directly below.
    _alive = false;
    _serverSub.cancel();
    _expiryTimer.cancel();
    if (_ringing && _d.platform) mirtSpawn(_d.platform->stopRinger(), u"buzz ringer"_s);
    _ringing = false;
}

void MirtBuzzController::onServer(const MirtServerMessage& message) {
    if (!_alive) return;
    if (const auto* buzz = message.as<MirtWsBuzz>()) {
        mirtSpawn(offerIncoming(buzz->buzz, buzz->message), u"buzz offer"_s);
    } else if (message.is<MirtWsReady>()) {
        mirtSpawn(refreshPending(), u"buzz refresh"_s);
    } else if (const auto* update = message.as<MirtWsUpdate>()) {
        if (update->message.isRecalled()) dismissMessage(update->message.id);
    }
}

bool MirtBuzzController::has(qint64 buzzId) const {
    const auto& q = state().queue;
    return std::any_of(q.cbegin(), q.cend(), [buzzId](const MirtBuzzAlert& a) { return a.buzzId == buzzId; });
}

QDateTime MirtBuzzController::now() const {
    return _d.backend ? _d.backend->now() : QDateTime::currentDateTimeUtc();
}

// Consulted only by refreshPending; an absent or throwing function counts as off.
bool MirtBuzzController::enabled() const {
    try {
        return _d.enabled && _d.enabled();
    } catch (const std::exception&) {
        return false;
    }
}

// An absent or throwing function counts as nobody blocked.
QSet<qint64> MirtBuzzController::blocked() const {
    try {
        return _d.blocked ? _d.blocked() : QSet<qint64>{};
    } catch (const std::exception&) {
        return {};
    }
}

void MirtBuzzController::set(MirtBuzzState next) {
    if (!_alive) return;
    setState(std::move(next));
    sync();
}

// With no current alert the queue is simply ordered by creation time. With one, it is moved back
// to the front after the sort: if the alert created at 100 is on screen and one from 90 arrives,
// the sort gives 90, 100 and the move gives 100, 90.
void MirtBuzzController::add(const MirtBuzzAlert& alert) {
    if (has(alert.buzzId) || _handled.contains(alert.buzzId)) return;
    const auto current = state().current();
    QList<MirtBuzzAlert> list = state().queue;
    list.append(alert);
    std::stable_sort(list.begin(), list.end(),
                     [](const MirtBuzzAlert& a, const MirtBuzzAlert& b) { return a.createdAt < b.createdAt; });
    if (current) {
        // The alert on screen stays there; an older newcomer waits behind it.
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const MirtBuzzAlert& a) { return a.buzzId == current->buzzId; });
        if (at != list.end()) list.move(at - list.begin(), 0);
    }
    auto s = state();
    s.queue = std::move(list);
    set(std::move(s));
}

// Compares what the platform should be doing with what the flags and id sets say was already
// started, so repeated calls do not restart the ringer or repeat a notification.
void MirtBuzzController::sync() {
    auto platform = _d.platform;
    if (!platform) return;
    const auto current = state().current();
    const bool shouldRing = current && !current->silent && (_visible || platform->ringsInBackground());
    if (shouldRing && !_ringing) {
        // The flag changes before the spawned task finishes, so another sync in between does not
        // start the ringer twice.
        _ringing = true;
        mirtSpawn(platform->startRinger(), u"buzz ringer"_s);
    } else if (!shouldRing && _ringing) {
        _ringing = false;
        mirtSpawn(platform->stopRinger(), u"buzz ringer"_s);
    }
    if (state().ringing != _ringing) {
        auto s = state();
        s.ringing = _ringing;
        // setState, not set, which would call sync again.
        setState(std::move(s));
    }
    // While the window is visible, the notification of each queued alert is cancelled once, not
    // just that of the current one.
    if (_visible) {
        for (const auto& a : state().queue) {
            if (_cancelledWhileVisible.contains(a.buzzId)) continue;
            _cancelledWhileVisible.insert(a.buzzId);
            mirtSpawn(platform->cancelNotification(a.buzzId), u"buzz notification"_s);
        }
    } else if (current) {
        bool show = false;
        if (platform->ringsInBackground()) {
            // Where the platform rings in the background, an alert is notified once; hiding the
            // window again does not repeat it until forget clears the id.
            show = !_notified.contains(current->buzzId);
            _notified.insert(current->buzzId);
        } else {
            // Otherwise a notification is shown only if it was cancelled here while visible.
            // remove is true just when the id was in the set, so each hiding restores it at most
            // once.
            show = _cancelledWhileVisible.remove(current->buzzId);
        }
        // Started without waiting; a failure to show is reported by the guarded spawn.
        if (show) mirtSpawn(platform->showNotification(*current, remaining(*current)), u"buzz notification"_s);
    }
    if (!current) {
        // The flag lets this run once per idle stretch; the next current alert resets it.
        clearLock(false);
    } else {
        _lockCleared = false;
    }
    scheduleExpiry();
}

// The lower bound keeps the duration positive: an alert with 200 ms left, or one just past its
// end, still yields 1000 ms.
qint64 MirtBuzzController::remaining(const MirtBuzzAlert& alert) const {
    return std::clamp<qint64>(now().msecsTo(alert.expiresAt()), 1'000, kMirtBuzzRingMs);
}

// One timer serves the whole queue and aims at the earliest end. With 1200 ms left it fires after
// 1250 ms, and with the end already past after 50 ms; the margin puts the firing past the end, so
// prune finds the alert expired.
void MirtBuzzController::scheduleExpiry() {
    _expiryTimer.cancel();
    _expiryTimer = MirtTimer();
    if (!_d.backend || state().queue.isEmpty()) return;
    QDateTime earliest = state().queue.first().expiresAt();
    for (const auto& a : state().queue) earliest = std::min(earliest, a.expiresAt());
    const qint64 delay = std::max<qint64>(0, now().msecsTo(earliest)) + 50;
    auto* clock = _clock.get();
    if (!clock) return;
    std::weak_ptr<MirtBuzzController> weak = weak_from_this();
    _expiryTimer = clock->timer(delay, [weak] {
        if (auto self = weak.lock()) self->prune();
    });
}

void MirtBuzzController::prune() {
    if (!_alive || !_d.backend) return;
    const QDateTime t = now();
    QList<qint64> expired;
    for (const auto& a : state().queue) {
        if (a.expiresAt() <= t) expired.append(a.buzzId);
    }
    // Fired early by the server-corrected clock: wait again instead of dropping an alert that
    // still has time.
    if (expired.isEmpty()) {
        scheduleExpiry();
    } else {
        removeAll(expired);
    }
}

// Clearing _responding here is what tells a waiting respond that the alert was dismissed, so that
// it does not bring it back.
void MirtBuzzController::forget(qint64 id) {
    _responding.remove(id);
    _cancelledWhileVisible.remove(id);
    _notified.remove(id);
    if (_d.platform) mirtSpawn(_d.platform->cancelNotification(id), u"buzz notification"_s);
}

// Ids are marked as handled even when they are not queued. After dismissRemote(7), a late push for
// buzz 7 is therefore refused instead of ringing.
void MirtBuzzController::removeAll(const QList<qint64>& ids) {
    for (const qint64 id : ids) {
        // Removing before appending moves a repeated id to the newest end without duplicates; past
        // handledCap the oldest ids are forgotten.
        _handled.removeAll(id);
        _handled.append(id);
        while (_handled.size() > handledCap) _handled.removeFirst();
        forget(id);
    }
    QList<MirtBuzzAlert> list;
    for (const auto& a : state().queue) {
        if (!ids.contains(a.buzzId)) list.append(a);
    }
    // None of the ids was queued, so nothing is published.
    if (list.size() == state().queue.size()) {
        scheduleExpiry();
        return;
    }
    auto s = state();
    s.queue = std::move(list);
    set(std::move(s));
}

void MirtBuzzController::drop(const QList<qint64>& ids) {
    QList<MirtBuzzAlert> list;
    for (const auto& a : state().queue) {
        if (!ids.contains(a.buzzId)) list.append(a);
    }
    if (list.size() == state().queue.size()) return;
    // Not handled: once unblocked, a later pending list may bring them back.
    for (const qint64 id : ids) forget(id);
    auto s = state();
    s.queue = std::move(list);
    set(std::move(s));
}

// force clears even if the flag says it was already done.
void MirtBuzzController::clearLock(bool force) {
    if (_lockCleared && !force) return;
    _lockCleared = true;
    if (_d.platform) mirtSpawn(_d.platform->clearLock(), u"buzz lock"_s);
}

// A refresh overtaken by a newer one leaves the lock to that one.
void MirtBuzzController::clearLockIfIdle(qint64 seq) {
    if (_alive && seq == _m->refreshSeq && !state().current()) clearLock(true);
}

// Either the starter or the message's sender being blocked is enough to drop an alert.
void MirtBuzzController::onBlocked(const QSet<qint64>& blocked) {
    if (!_alive) return;
    QList<qint64> ids;
    for (const auto& a : state().queue) {
        if ((a.startedBy && blocked.contains(*a.startedBy)) || (a.senderId && blocked.contains(*a.senderId))) {
            ids.append(a.buzzId);
        }
    }
    if (!ids.isEmpty()) drop(ids);
}

// Going through set makes sync work out ringing and notifications again for the new busy state.
void MirtBuzzController::onBusy(bool busy) {
    if (!_alive || busy == state().busy) return;
    auto s = state();
    s.busy = busy;
    set(std::move(s));
}

void MirtBuzzController::setVisible(bool visible) {
    if (!_alive || visible == _visible) return;
    _visible = visible;
    // Ringer and notifications follow the window at once; the refresh has to wait for the backend.
    sync();
    if (visible) mirtSpawn(refreshPending(), u"buzz refresh"_s);
}

void MirtBuzzController::dismissRemote(qint64 buzzId) {
    if (_alive) removeAll({buzzId});
}

// Unlike dismissRemote, this marks only buzzes that are queued now, since a message id alone gives
// no buzz id to remember.
void MirtBuzzController::dismissMessage(const QString& messageId) {
    if (!_alive) return;
    QList<qint64> ids;
    for (const auto& a : state().queue) {
        if (a.messageId == messageId) ids.append(a.buzzId);
    }
    if (!ids.isEmpty()) removeAll(ids);
}

QCoro::Task<void> MirtBuzzController::offerIncoming(MirtBuzzView buzz, MirtMessageView message) {
    if (!_alive || !_d.backend) co_return;
    auto keep = shared_from_this();
    auto backend = _d.backend;
    const qint64 me = backend->meId();
    if (buzz.startedBy == me) co_return;
    const auto target = buzz.targetOf(me);
    if (!target) co_return;
    // Tested before the queued and handled checks, so that an answer given elsewhere also ends an
    // alert already on screen here.
    if (target->ackedAt) {
        dismissRemote(buzz.id);  // answered on another device
        co_return;
    }
    if (_handled.contains(buzz.id) || has(buzz.id) || message.isRecalled() ||
        mirtBuzzFromBlocked(blocked(), message.senderId, buzz.startedBy) ||
        !mirtBuzzShouldRing(buzz, me, backend->now())) {
        co_return;
    }
    auto looking = backend->room(buzz.roomId);
    const auto room = co_await looking;
    std::optional<bool> snapshot;
    // The snapshot is read only when the room is not stored.
    if (!room) {
        auto reading = backend->snapshotDirect(buzz.roomId);
        snapshot = co_await reading;
    }
    if (!_alive || _d.backend != backend) co_return;
    // add checks the queue and the handled list again, so a buzz queued or dismissed during the
    // waits is not added.
    add(mirtBuzzAlertOf(buzz, message, room, backend->now(), snapshot));
}

QCoro::Task<bool> MirtBuzzController::offerPush(MirtPushPayload payload) {
    if (!_alive || !_d.backend || !payload.isBuzz() || !payload.messageId) co_return false;
    auto keep = shared_from_this();
    auto backend = _d.backend;
    const qint64 buzzId = *payload.buzzId;
    const qint64 roomId = *payload.roomId;
    if (has(buzzId)) co_return true;
    if (_handled.contains(buzzId) || mirtBuzzFromBlocked(blocked(), payload.senderId, payload.startedBy)) {
        co_return false;
    }
    const QDateTime t = backend->now();
    // A missing or invalid creation time counts as now, which gives the alert its full ringing
    // time.
    const QDateTime created = payload.createdAt && payload.createdAt->isValid() ? *payload.createdAt : t;
    // An age of exactly kMirtBuzzRingMs is already too old.
    if (created.msecsTo(t) >= kMirtBuzzRingMs) co_return false;
    auto looking = backend->room(roomId);
    const auto room = co_await looking;
    std::optional<bool> snapshot;
    if (!room) {
        auto reading = backend->snapshotDirect(roomId);
        snapshot = co_await reading;
    }
    if (!_alive || _d.backend != backend) co_return false;
    MirtBuzzAlert a;
    a.buzzId = buzzId;
    a.roomId = roomId;
    a.messageId = *payload.messageId;
    a.createdAt = created;
    a.starterName = payload.senderName;
    // The stored room decides first. Without one, only a snapshot of false means group: an empty
    // optional does not equal false, so an unknown room counts as direct.
    a.isGroup = room ? room->type != MirtRoomType::direct : snapshot == false;
    if (room && a.isGroup) {
        a.roomName = room->name;
    } else if (!room && a.isGroup) {
        a.roomName = payload.roomName.trimmed();
    }
    a.preview = mirtBuzzPreview(payload.text);
    if (room && room->type == MirtRoomType::direct) a.avatar = room->avatar;
    a.silent = mirtBuzzSilent(room, t, snapshot);
    a.startedBy = payload.startedBy;
    a.senderId = payload.senderId;
    a.receivedAt = t;
    add(a);
    // Asks the queue instead of returning true, because add may have refused the buzz.
    co_return has(buzzId);
}

QCoro::Task<void> MirtBuzzController::openFromNotification(MirtPushPayload payload) {
    if (!_alive) co_return;
    if (!_d.backend) {
        _m->pendingPush = payload;  // replayed once a backend exists
        co_return;
    }
    auto keep = shared_from_this();
    _m->pendingPush.reset();
    auto offering = offerPush(payload);
    const bool accepted = co_await offering;
    if (accepted || !_alive) co_return;
    // The tapped buzz was not queued, so no alert takes over: the lock is released and the home
    // page opened instead.
    clearLock(true);
    try {
        if (_d.openHome) _d.openHome();
    } catch (const std::exception&) {
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"打訊息通知開啟首頁失敗"_s));
    }
}

QCoro::Task<void> MirtBuzzController::refreshPending() {
    if (!_alive || !_d.backend || !enabled()) co_return;
    auto keep = shared_from_this();
    auto backend = _d.backend;
    // Numbers each refresh so that only the newest applies its list: if 5 starts while 4 waits, 4
    // finds 5 on resuming and stops. The counter lives in the shared memory, so this also holds
    // across a rebuild.
    const qint64 seq = ++_m->refreshSeq;
    // Only ids queued before the request can become stale. With 1 and 2 queued, 3 arriving during
    // the read and a reply listing just 2, buzz 1 is removed and 3 stays.
    QList<qint64> before;
    for (const auto& a : state().queue) before.append(a.buzzId);
    QList<MirtBuzzIncoming> pending;
    // Kept for after the try, because co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        auto reading = backend->pending();
        pending = co_await reading;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = ErrorReporter::caught(failure, {}, u"校正打訊息失敗"_s);
        co_await reporting;
        clearLockIfIdle(seq);
        co_return;
    }
    if (!_alive || _m->refreshSeq != seq || _d.backend != backend) co_return;
    QSet<qint64> listed;
    for (const auto& e : pending) listed.insert(e.buzz.id);
    QList<qint64> stale;
    for (const qint64 id : before) {
        if (!listed.contains(id) && has(id)) stale.append(id);
    }
    if (!stale.isEmpty()) removeAll(stale);
    for (const auto& e : pending) {
        // Awaited one by one, so the queue is settled before the idle check below.
        auto offering = offerIncoming(e.buzz, e.message);
        co_await offering;
    }
    clearLockIfIdle(seq);
}

QCoro::Task<void> MirtBuzzController::respond(MirtBuzzAlert alert, MirtBuzzAckAction action) {
    auto keep = shared_from_this();
    auto backend = _d.backend;
    const qint64 id = alert.buzzId;
    // A second answer to the same alert ends here, as the first has already taken it off the
    // queue.
    if (!has(id)) co_return;
    // Taken off before the server confirms, so the alert ends at once. The id joins _responding
    // only afterwards, because removeAll clears it from there.
    removeAll({id});
    _responding.insert(id);
    // The chat opens without waiting for the acknowledgement, and a failure to open does not stop
    // it from being sent.
    if (action == MirtBuzzAckAction::reply) {
        try {
            if (_d.openMessage) _d.openMessage(alert.roomId, alert.messageId);
        } catch (const std::exception&) {
            mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"打訊息回覆開啟聊天室失敗"_s));
        }
    }
    if (!backend) {
        _responding.remove(id);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto acking = backend->ack(id, action);
        co_await acking;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure) {
        _responding.remove(id);
        co_return;
    }
    auto reporting = ErrorReporter::caught(failure, {}, u"確認打訊息失敗"_s);
    co_await reporting;
    if (!_alive || _d.backend != backend) co_return;
    {
        auto s = state();
        // The increasing number tells two notices with the same text apart.
        s.notice = MirtBuzzNotice{++_m->noticeSeq, u"確認失敗，請再試一次（"_s + mirtErrorText(failure) + u"）"_s};
        set(std::move(s));
    }
    if (!_responding.remove(id)) co_return;  // dismissed meanwhile
    // Without this, add would refuse the alert as handled.
    _handled.removeAll(id);
    // Still ringing time left: the same alert comes back so that the user can try again.
    if (backend->now() < alert.expiresAt()) add(alert);
}
