// The chat repository's to-do caches: each room's to-dos (from its detail) and the user's own
// (their own request, preloaded at each ready), both kept current by the updates applied.
#include "features/chat/data/mirt_chat_todos.h"

#include "core/network/api_error.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_snapshot_stream.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// Counted from the first change and not restarted: changes at 0, 300 and 900 ms lead to one
// refresh at 1000 ms.
constexpr qint64 kMyTodosRefreshDelayMs = 1000;
constexpr qint64 kMyTodosPreloadRetryMs = 10'000;
constexpr int kMyTodosPreloadAttempts = 3;

// Rethrows to get at the type, as an exception_ptr can't be inspected directly. Anything but an
// ApiError counts as not forbidden, so preloading goes on retrying.
bool isForbiddenAnswer(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.statusCode() == 403;
    } catch (...) {
        return false;
    }
}

}  // namespace

MirtChatTodos::MirtChatTodos(std::shared_ptr<MirtChatShared> shared) : _s(std::move(shared)) {}

// ---- the rooms' to-do lists ----

QList<MirtMessageView> MirtChatTodos::todoSnapshot(const QList<MirtMessageView>& server,
                                                        const QList<MirtMessageView>& buffered,
                                                        const MirtTodoKeep& keep, qsizetype max) {
    _s->noteRecalled(server);
    QList<MirtMessageView> list;
    for (const auto& m : server) {
        if (_s->recalledIds.contains(m.id)) continue;
        auto current = _s->todoVerSeen.apply(m);
        if (!current.isTodo() || (keep && !keep(current))) continue;
        list.append(std::move(current));
    }
    list = mirtSortTodos(list);
    // Must come before the replay below, which reads each message's version back through verOf.
    for (const auto& m : server) _s->todoVerSeen.note(m);
    // What changed while the request ran wins over the server's older snapshot.
    for (const auto& m : buffered) list = mirtApplyTodo(list, m, _s->todoVerSeen.verOf(m.id), keep, max);
    return list;
}

void MirtChatTodos::setTodos(qint64 roomId, QList<MirtMessageView> todos) {
    _todos.insert(roomId, std::move(todos));
    _todosChanged.add(roomId);
}

bool MirtChatTodos::relevantToMe(const MirtMessageView& message) const {
    return mirtTodoRelevantToMe(message, _s->me.id);
}

void MirtChatTodos::setMyTodos(MirtMyTodosState state) {
    _myTodos = std::move(state);
    _myTodosChanged.add(_myTodos);
}

void MirtChatTodos::applyUpdateToTodos(const MirtMessageView& applied, qint64 seenVer) {
    // Buffered before the loaded check, so updates that arrive during the very first load are
    // replayed too.
    if (_myTodosBuffer) _myTodosBuffer->append(applied);
    // A room whose to-dos were never set is skipped; a list built from one update would make
    // hasTodos true for an incomplete room.
    if (const auto cached = _todos.constFind(applied.roomId); cached != _todos.cend()) {
        auto list = mirtApplyTodo(*cached, applied, seenVer);
        if (list != *cached) setTodos(applied.roomId, std::move(list));
    }
    if (!_myTodos.loaded) return;
    const MirtTodoKeep keep = [this](const MirtMessageView& m) { return relevantToMe(m); };
    auto items = mirtApplyTodo(_myTodos.items, applied, seenVer, keep, 230);
    if (items == _myTodos.items) return;
    // Trimming can undo the change just made, so the list is compared again before watchers are
    // told.
    items = mirtTrimMyTodos(items);
    if (items != _myTodos.items) setMyTodos(_myTodos.copyWith(std::move(items)));
}

void MirtChatTodos::renameMyTodosRoom(qint64 roomId, const QString& name) {
    // My to-dos show the names of rooms the room list hides.
    if (name.isEmpty() || _myTodos.roomNames.value(roomId) == name) return;
    auto names = _myTodos.roomNames;
    names.insert(roomId, name);
    setMyTodos(_myTodos.copyWith(std::nullopt, std::move(names)));
}

void MirtChatTodos::forgetRoomTodos(qint64 roomId) {
    if (_myTodosBuffer) {
        // The running refresh's answer may still hold the room: a new one replaces it.
        ++_myTodosRefreshNumber;
        // refreshMyTodos keeps a buffer that exists, so without this the new request would inherit
        // updates gathered for the dropped one.
        _myTodosBuffer.reset();
        _s->spawnReported(refreshMyTodos(), u"離開聊天室後重抓我的待辦失敗"_s);
    }
    if (_todos.remove(roomId)) _todosChanged.add(roomId);
    auto items = _myTodos.items;
    if (items.removeIf([roomId](const MirtMessageView& m) { return m.roomId == roomId; }) > 0) {
        setMyTodos(_myTodos.copyWith(std::move(items)));
    }
}

std::optional<MirtMessageView> MirtChatTodos::findTodoMessage(qint64 roomId,
                                                                   const QString& messageId) const {
    std::optional<MirtMessageView> best;
    const auto consider = [&](const QList<MirtMessageView>& list) {
        for (const auto& m : list) {
            if (m.id == messageId && (!best || m.todoVer > best->todoVer)) best = m;
        }
    };
    consider(_todos.value(roomId));
    consider(_s->pins.value(roomId));
    consider(_myTodos.items);
    return best;
}

// Returns the newest of the given message, the cached copies and the stored row. Given version 4,
// cached 6 and stored 5, the cached one is returned; on equal versions the given message stays.
QCoro::Task<MirtMessageView> MirtChatTodos::latestTodoMessage(MirtMessageView message) {
    const auto self = shared_from_this();
    MirtMessageView latest = std::move(message);
    if (const auto cached = findTodoMessage(latest.roomId, latest.id);
        cached && cached->todoVer > latest.todoVer) {
        latest = *cached;
    }
    const auto stored = co_await _s->db.messageById(latest.id);
    if (stored && stored->todoVer > latest.todoVer) latest = *stored;
    co_return latest;
}

// ---- watched to-dos ----

Stream<QList<MirtMessageView>> MirtChatTodos::watchTodos(qint64 roomId) {
    // Weak, so an open watch doesn't keep the caches alive; once they are gone the snapshot is an
    // empty list.
    const std::weak_ptr<MirtChatTodos> weakSelf = weak_from_this();
    return mirtSnapshotStream<QList<MirtMessageView>, qint64>(
        _todosChanged.stream(), [roomId](const qint64& changed) { return changed == roomId; },
        [weakSelf, roomId] {
            const auto self = weakSelf.lock();
            return self ? self->todosOf(roomId) : QList<MirtMessageView>{};
        });
}

Stream<MirtMyTodosState> MirtChatTodos::watchMyTodos() {
    const std::weak_ptr<MirtChatTodos> weakSelf = weak_from_this();
    return mirtSnapshotStream<MirtMyTodosState, MirtMyTodosState>(
        _myTodosChanged.stream(), [](const MirtMyTodosState&) { return true; }, [weakSelf] {
            const auto self = weakSelf.lock();
            return self ? self->myTodos() : MirtMyTodosState{};
        });
}

// ---- my to-dos ----

QCoro::Task<void> MirtChatTodos::loadMyTodos() {
    const auto self = shared_from_this();
    if (_myTodosLoad) {
        // Copied because runMyTodosLoad resets the member while this caller is still waiting.
        // Joined callers share the load's outcome, errors included.
        const auto running = *_myTodosLoad;
        co_await running.get();
        co_return;
    }
    SharedTask<void> load(runMyTodosLoad());
    // The load starts running when it is created. If it has already ended, its own reset is past,
    // and storing it would make later calls join a finished load instead of asking again.
    if (!load.isDone()) _myTodosLoad = load;
    co_await load.get();
}

QCoro::Task<void> MirtChatTodos::runMyTodosLoad() {
    const auto self = shared_from_this();
    // Captured rather than awaited directly, so that _myTodosLoad is cleared after a failure as
    // well.
    auto refreshing = mirtCapture(refreshMyTodos());
    const auto outcome = co_await std::move(refreshing);
    // Only one load runs at a time, so the running one is this one.
    _myTodosLoad.reset();
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> MirtChatTodos::refreshMyTodos() {
    const auto self = shared_from_this();
    const int number = ++_myTodosRefreshNumber;
    // An overlapping refresh keeps the running one's buffer. If refresh 2 starts during refresh 1,
    // answer 1 is dropped and answer 2 gets the updates gathered since 1 began.
    if (!_myTodosBuffer) _myTodosBuffer.emplace();
    auto call = mirtCapture(_s->api->myTodos(_s->cancel));
    auto outcome = co_await std::move(call);
    if (_s->disposed) co_return;
    if (outcome.error) {
        // An older refresh that fails leaves the buffer alone, since the newer one still needs it.
        if (number == _myTodosRefreshNumber) _myTodosBuffer.reset();
        std::rethrow_exception(outcome.error);
    }
    const MirtMyTodosRes answer = *outcome.value;
    std::function<QCoro::Task<void>()> apply = [self, answer, number] {
        return self->applyMyTodos(answer, number);
    };
    co_await _s->runSerial<void>(std::move(apply));
}

QCoro::Task<void> MirtChatTodos::applyMyTodos(MirtMyTodosRes answer, int number) {
    // Checked when its serial turn comes, as a newer refresh may have started while this answer
    // was queued.
    if (number != _myTodosRefreshNumber) co_return;
    // Takes the buffer and ends buffering. Nothing suspends from here to setMyTodos, so no update
    // can fall between the replay and the new state.
    const auto buffered = std::exchange(_myTodosBuffer, std::nullopt).value_or(QList<MirtMessageView>{});
    const MirtTodoKeep keep = [this](const MirtMessageView& m) { return relevantToMe(m); };
    auto items = mirtTrimMyTodos(todoSnapshot(answer.open + answer.done, buffered, keep, 230));
    // Starts from the known names, so rooms missing from this answer keep theirs.
    auto names = _myTodos.roomNames;
    for (const auto& room : answer.rooms) names.insert(room.id, room.name);
    setMyTodos(MirtMyTodosState{std::move(items), true, std::move(names)});
}

void MirtChatTodos::scheduleMyTodosRefresh() {
    if (!_myTodos.loaded || _myTodosRefreshTimer.isActive() || _s->disposed) return;
    const std::weak_ptr<MirtChatTodos> weak = weak_from_this();
    _myTodosRefreshTimer = _s->clock.timer(kMyTodosRefreshDelayMs, [weak] {
        const auto self = weak.lock();
        if (!self || self->_s->disposed) return;
        self->_s->spawnReported(self->refreshMyTodos(), u"重抓我的待辦失敗"_s);
    });
}

void MirtChatTodos::preloadMyTodos() {
    // A ready can arrive while a retry is waiting; cancelling it keeps to a single chain of
    // attempts.
    _preloadRetryTimer.cancel();
    if (_s->disposed || _myTodos.loaded || _preloadForbidden) return;
    // Without a connection the chain ends here, with no new timer; the next ready starts it again.
    if (_preloadAttempts >= kMyTodosPreloadAttempts || _s->socket->state() != MirtConnState::connected) return;
    ++_preloadAttempts;
    mirtSpawn(preloadAttempt());
}

QCoro::Task<void> MirtChatTodos::preloadAttempt() {
    const auto self = shared_from_this();
    auto loading = mirtCapture(loadMyTodos());
    const auto outcome = co_await std::move(loading);
    if (_s->disposed) co_return;
    if (outcome.error) {
        _s->report(outcome.error, u"連線後載入我的待辦失敗"_s);
        // The account may not have to-dos at all: asking again would only fail again.
        if (isForbiddenAnswer(outcome.error)) {
            // Stays set for the life of this object: onReady resets only the attempt count.
            // loadMyTodos can still be called directly.
            _preloadForbidden = true;
            co_return;
        }
    }
    // Also reached after a load without error, because an outdated answer is dropped silently and
    // leaves the to-dos unloaded. Once they are loaded, retryPreload does nothing.
    retryPreload();
}

void MirtChatTodos::retryPreload() {
    if (_s->disposed || _myTodos.loaded) return;
    const std::weak_ptr<MirtChatTodos> weak = weak_from_this();
    _preloadRetryTimer = _s->clock.timer(kMyTodosPreloadRetryMs, [weak] {
        if (const auto self = weak.lock()) self->preloadMyTodos();
    });
}

void MirtChatTodos::onMyTodosReconnected() {
    // To-dos not yet loaded are left to the preload that onReady starts.
    if (_myTodos.loaded) _s->spawnReported(loadMyTodos(), u"重連後重抓我的待辦失敗"_s);
}

void MirtChatTodos::onReady() {
    // Reset first, or a connection that used up its three attempts would block preloading on the
    // next one.
    _preloadAttempts = 0;
    preloadMyTodos();
}

// Doesn't stop a request in flight; refreshMyTodos drops its answer only if _s->disposed is set by
// then.
void MirtChatTodos::dispose() {
    _myTodosRefreshTimer.cancel();
    _preloadRetryTimer.cancel();
    _todosChanged.close();
    _myTodosChanged.close();
}
