// MirtChatRepository: reactions sent by one runner per message and emoji, to-do changes one at a
// time per message, the rooms' to-do lists and the user's own to-dos.
#include "core/network/api_error.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/data/mirt_snapshot_stream.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_text.h"


using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMyTodosRefreshDelayMs = 1000;
constexpr qint64 kMyTodosPreloadRetryMs = 10'000;
constexpr int kMyTodosPreloadAttempts = 3;

bool isForbiddenAnswer(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.statusCode() == 403;
    } catch (...) {
        return false;
    }
}

bool isNotFriendAnswer(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return isMirtNotFriend(e);
    } catch (...) {
        return false;
    }
}

std::optional<MirtMessageView> conflictCopy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtTodoConflict& conflict) {
        return conflict.current();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// ---- reactions ----

QCoro::Task<void> MirtChatRepository::react(MirtMessageView message, QString emoji,
                                            std::optional<bool> on) {
    if (_disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    const auto stored = co_await _db.messageById(message.id);
    if (_disposed) throw MirtChatDisposed();
    if (message.isRecalled() || (stored && stored->isRecalled())) co_return;

    const MirtMessageView& base = (!stored || stored->reactVer < message.reactVer) ? message : *stored;
    const auto current = withReactionOverlay(base).reactions;
    const bool wish = on.value_or(!mirtReactionHas(current, emoji, _me.id));
    if (!mirtApplyReaction(current, _me.id, emoji, wish)) throw MirtReactionKindsFull();

    Completer<void> done;
    auto& op = _reactOps[{message.id, emoji}];
    if (!op) {
        op = std::make_shared<ReactOp>(ReactOp{wish, done});
        mirtSpawn(runReact(message.roomId, message.id, emoji, op));
    } else {
        op->on = wish;
        // The earlier caller's wish is superseded: it returns without error.
        std::exchange(op->done, done).complete();
    }
    putReactionWish(message.roomId, message.id, emoji, wish);
    co_await done;
}

QCoro::Task<void> MirtChatRepository::runReact(qint64 roomId, QString messageId, QString emoji,
                                               std::shared_ptr<ReactOp> op) {
    const auto self = shared_from_this();
    // The database answers in call order: once this read is back, every call made in the same
    // turn as the first has recorded its wish, and they all become one request.
    co_await mirtCapture(_db.messageById(messageId));

    std::exception_ptr error;
    for (;;) {
        const bool wish = op->on;
        if (_disposed) {
            error = std::make_exception_ptr(MirtChatDisposed());
        } else {
            auto attempt = mirtCapture(postReaction(messageId, emoji, wish));
            const auto outcome = co_await std::move(attempt);
            error = outcome.error;
        }
        std::function<QCoro::Task<bool>()> settle = [self, roomId, messageId, emoji, op, wish,
                                                     ok = !error] {
            return self->settleReaction(roomId, messageId, emoji, op, wish, ok);
        };
        auto settling = mirtCapture(serial<bool>(std::move(settle)));
        const auto settled = co_await std::move(settling);
        if (settled.error) {
            if (!error) error = settled.error;
            // The op never settles now: a later wish must start a runner of its own.
            const auto key = std::make_pair(messageId, emoji);
            if (_reactOps.value(key) == op) {
                _reactOps.remove(key);
                dropReactionWish(roomId, messageId, emoji);
            }
            break;
        }
        if (!settled.value.value_or(false)) break;
    }
    if (!error) {
        op->done.complete();
        co_return;
    }
    // A request cut by the disposal reads as the disposal, which screens ignore.
    if (_disposed) error = std::make_exception_ptr(MirtChatDisposed());
    if (isNotFriendAnswer(error)) _notFriendRooms.add(roomId);
    op->done.completeError(error);
}

QCoro::Task<void> MirtChatRepository::postReaction(QString messageId, QString emoji, bool on) {
    const auto self = shared_from_this();
    const MirtMessageView updated = co_await _api->react(messageId, MirtReactBody{emoji, on}, _cancel);
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->applyUpdate(updated); };
    co_await serial<void>(std::move(apply));
}

QCoro::Task<bool> MirtChatRepository::settleReaction(qint64 roomId, QString messageId, QString emoji,
                                                     std::shared_ptr<ReactOp> op, bool wish,
                                                     bool ok) {
    std::optional<MirtMessageView> stored;
    if (ok) stored = co_await _db.messageById(messageId);
    // A newer wish came while this one was on its way: send that one.
    if (op->on != wish) co_return true;
    const auto key = std::make_pair(messageId, emoji);
    if (_reactOps.value(key) != op) co_return false;
    _reactOps.remove(key);
    // Settled as shown: the stored copy's own change redraws the room, without a flash of the
    // old reactions in between.
    const bool shown = ok && stored && mirtReactionHas(stored->reactions, emoji, _me.id) == wish;
    dropReactionWish(roomId, messageId, emoji, !shown);
    co_return false;
}

// ---- to-do changes ----

QCoro::Task<MirtMessageView> MirtChatRepository::setTodo(QString messageId, MirtSetTodoBody body) {
    if (_disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    const QString key = QString::fromUtf8(mirtJsonText(body.toJson()));
    if (const auto running = _todoChanges.constFind(messageId); running != _todoChanges.cend()) {
        if (running->key != key) throw MirtTodoBusy();
        const auto shared = running->task;
        co_return co_await shared.get();
    }
    const int number = ++_todoChangeNumber;
    _todoChanges.insert(messageId, TodoChange{{}, key, number});
    publishBusyTodos();
    SharedTask<MirtMessageView> change(runTodoChange(messageId, body, number));
    // Still running (it removes its own record when it ends).
    if (const auto record = _todoChanges.find(messageId);
        record != _todoChanges.end() && record->number == number) {
        record->task = change;
    }
    co_return co_await change.get();
}

QCoro::Task<MirtMessageView> MirtChatRepository::runTodoChange(QString messageId,
                                                               MirtSetTodoBody body, int number) {
    const auto self = shared_from_this();
    auto sending = mirtCapture(sendTodo(messageId, std::move(body)));
    auto outcome = co_await std::move(sending);
    if (const auto record = _todoChanges.constFind(messageId);
        record != _todoChanges.cend() && record->number == number) {
        _todoChanges.erase(record);
        publishBusyTodos();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

QCoro::Task<MirtMessageView> MirtChatRepository::sendTodo(QString messageId, MirtSetTodoBody body) {
    const auto self = shared_from_this();
    auto call = mirtCapture(_api->setTodo(messageId, std::move(body), _cancel));
    auto outcome = co_await std::move(call);
    // Its request was cancelled, or its answer can no longer be stored.
    if (_disposed) throw MirtChatDisposed();
    if (outcome.error) {
        // The server's copy first, so that the caller's retry starts from it.
        if (const auto current = conflictCopy(outcome.error)) {
            const MirtMessageView copy = *current;
            std::function<QCoro::Task<void>()> apply = [self, copy] { return self->applyUpdate(copy); };
            auto applying = mirtCapture(serial<void>(std::move(apply)));
            const auto applied = co_await std::move(applying);
            report(applied.error, u"套用待辦衝突的最新訊息失敗"_s);
        }
        std::rethrow_exception(outcome.error);
    }
    const MirtMessageView updated = *outcome.value;
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->applyUpdate(updated); };
    co_await serial<void>(std::move(apply));
    co_return updated;
}

QSet<QString> MirtChatRepository::busyTodoIds() const {
    QSet<QString> ids;
    for (auto it = _todoChanges.cbegin(); it != _todoChanges.cend(); ++it) ids.insert(it.key());
    return ids;
}

void MirtChatRepository::publishBusyTodos() { _busyTodosChanged.add(busyTodoIds()); }

// ---- the rooms' to-do lists ----

QList<MirtMessageView> MirtChatRepository::todoSnapshot(const QList<MirtMessageView>& server,
                                                        const QList<MirtMessageView>& buffered,
                                                        const MirtTodoKeep& keep, qsizetype max) {
    noteRecalled(server);
    QList<MirtMessageView> list;
    for (const auto& m : server) {
        if (_recalledIds.contains(m.id)) continue;
        auto current = _todoVerSeen.apply(m);
        if (!current.isTodo() || (keep && !keep(current))) continue;
        list.append(std::move(current));
    }
    list = mirtSortTodos(list);
    for (const auto& m : server) _todoVerSeen.note(m);
    // What changed while the request ran wins over the server's older snapshot.
    for (const auto& m : buffered) list = mirtApplyTodo(list, m, _todoVerSeen.verOf(m.id), keep, max);
    return list;
}

void MirtChatRepository::setTodos(qint64 roomId, QList<MirtMessageView> todos) {
    _todos.insert(roomId, std::move(todos));
    _todosChanged.add(roomId);
}

bool MirtChatRepository::relevantToMe(const MirtMessageView& message) const {
    return mirtTodoRelevantToMe(message, _me.id);
}

void MirtChatRepository::setMyTodos(MirtMyTodosState state) {
    _myTodos = std::move(state);
    _myTodosChanged.add(_myTodos);
}

void MirtChatRepository::applyUpdateToTodos(const MirtMessageView& applied, qint64 seenVer) {
    if (_myTodosBuffer) _myTodosBuffer->append(applied);
    if (const auto cached = _todos.constFind(applied.roomId); cached != _todos.cend()) {
        auto list = mirtApplyTodo(*cached, applied, seenVer);
        if (list != *cached) setTodos(applied.roomId, std::move(list));
    }
    if (!_myTodos.loaded) return;
    const MirtTodoKeep keep = [this](const MirtMessageView& m) { return relevantToMe(m); };
    auto items = mirtApplyTodo(_myTodos.items, applied, seenVer, keep, 230);
    if (items == _myTodos.items) return;
    items = mirtTrimMyTodos(items);
    if (items != _myTodos.items) setMyTodos(_myTodos.copyWith(std::move(items)));
}

void MirtChatRepository::renameMyTodosRoom(qint64 roomId, const QString& name) {
    // My to-dos show the names of rooms the room list hides.
    if (name.isEmpty() || _myTodos.roomNames.value(roomId) == name) return;
    auto names = _myTodos.roomNames;
    names.insert(roomId, name);
    setMyTodos(_myTodos.copyWith(std::nullopt, std::move(names)));
}

void MirtChatRepository::forgetRoomTodos(qint64 roomId) {
    if (_myTodosBuffer) {
        // The running refresh's answer may still hold the room: a new one replaces it.
        ++_myTodosRefreshNumber;
        _myTodosBuffer.reset();
        spawnReported(refreshMyTodos(), u"離開聊天室後重抓我的待辦失敗"_s);
    }
    if (_todos.remove(roomId)) _todosChanged.add(roomId);
    auto items = _myTodos.items;
    if (items.removeIf([roomId](const MirtMessageView& m) { return m.roomId == roomId; }) > 0) {
        setMyTodos(_myTodos.copyWith(std::move(items)));
    }
}

std::optional<MirtMessageView> MirtChatRepository::findTodoMessage(qint64 roomId,
                                                                   const QString& messageId) const {
    std::optional<MirtMessageView> best;
    const auto consider = [&](const QList<MirtMessageView>& list) {
        for (const auto& m : list) {
            if (m.id == messageId && (!best || m.todoVer > best->todoVer)) best = m;
        }
    };
    consider(_todos.value(roomId));
    consider(pinsOf(roomId));
    consider(_myTodos.items);
    return best;
}

QCoro::Task<MirtMessageView> MirtChatRepository::latestTodoMessage(MirtMessageView message) {
    const auto self = shared_from_this();
    MirtMessageView latest = std::move(message);
    if (const auto cached = findTodoMessage(latest.roomId, latest.id);
        cached && cached->todoVer > latest.todoVer) {
        latest = *cached;
    }
    const auto stored = co_await _db.messageById(latest.id);
    if (stored && stored->todoVer > latest.todoVer) latest = *stored;
    co_return latest;
}

// ---- watched to-dos ----

Stream<QList<MirtMessageView>> MirtChatRepository::watchTodos(qint64 roomId) {
    const std::weak_ptr<MirtChatRepository> weakSelf = weak_from_this();
    return mirtSnapshotStream<QList<MirtMessageView>, qint64>(
        _todosChanged.stream(), [roomId](const qint64& changed) { return changed == roomId; },
        [weakSelf, roomId] {
            const auto self = weakSelf.lock();
            return self ? self->todosOf(roomId) : QList<MirtMessageView>{};
        });
}

Stream<QSet<QString>> MirtChatRepository::watchTodoBusy() {
    const std::weak_ptr<MirtChatRepository> weakSelf = weak_from_this();
    return mirtSnapshotStream<QSet<QString>, QSet<QString>>(
        _busyTodosChanged.stream(), [](const QSet<QString>&) { return true; }, [weakSelf] {
            const auto self = weakSelf.lock();
            return self ? self->busyTodoIds() : QSet<QString>{};
        });
}

Stream<MirtMyTodosState> MirtChatRepository::watchMyTodos() {
    const std::weak_ptr<MirtChatRepository> weakSelf = weak_from_this();
    return mirtSnapshotStream<MirtMyTodosState, MirtMyTodosState>(
        _myTodosChanged.stream(), [](const MirtMyTodosState&) { return true; }, [weakSelf] {
            const auto self = weakSelf.lock();
            return self ? self->myTodos() : MirtMyTodosState{};
        });
}

// ---- my to-dos ----

QCoro::Task<void> MirtChatRepository::loadMyTodos() {
    const auto self = shared_from_this();
    if (_myTodosLoad) {
        const auto running = *_myTodosLoad;
        co_await running.get();
        co_return;
    }
    SharedTask<void> load(runMyTodosLoad());
    if (!load.isDone()) _myTodosLoad = load;
    co_await load.get();
}

QCoro::Task<void> MirtChatRepository::runMyTodosLoad() {
    const auto self = shared_from_this();
    auto refreshing = mirtCapture(refreshMyTodos());
    const auto outcome = co_await std::move(refreshing);
    // Only one load runs at a time, so the running one is this one.
    _myTodosLoad.reset();
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> MirtChatRepository::refreshMyTodos() {
    const auto self = shared_from_this();
    const int number = ++_myTodosRefreshNumber;
    if (!_myTodosBuffer) _myTodosBuffer.emplace();
    auto call = mirtCapture(_api->myTodos(_cancel));
    auto outcome = co_await std::move(call);
    if (_disposed) co_return;
    if (outcome.error) {
        if (number == _myTodosRefreshNumber) _myTodosBuffer.reset();
        std::rethrow_exception(outcome.error);
    }
    const MirtMyTodosRes answer = *outcome.value;
    std::function<QCoro::Task<void>()> apply = [self, answer, number] {
        return self->applyMyTodos(answer, number);
    };
    co_await serial<void>(std::move(apply));
}

QCoro::Task<void> MirtChatRepository::applyMyTodos(MirtMyTodosRes answer, int number) {
    if (number != _myTodosRefreshNumber) co_return;
    const auto buffered = std::exchange(_myTodosBuffer, std::nullopt).value_or(QList<MirtMessageView>{});
    const MirtTodoKeep keep = [this](const MirtMessageView& m) { return relevantToMe(m); };
    auto items = mirtTrimMyTodos(todoSnapshot(answer.open + answer.done, buffered, keep, 230));
    auto names = _myTodos.roomNames;
    for (const auto& room : answer.rooms) names.insert(room.id, room.name);
    setMyTodos(MirtMyTodosState{std::move(items), true, std::move(names)});
}

void MirtChatRepository::scheduleMyTodosRefresh() {
    if (!_myTodos.loaded || _myTodosRefreshTimer.isActive() || _disposed) return;
    const std::weak_ptr<MirtChatRepository> weak = weak_from_this();
    _myTodosRefreshTimer = _clock.timer(kMyTodosRefreshDelayMs, [weak] {
        const auto self = weak.lock();
        if (!self || self->_disposed) return;
        self->spawnReported(self->refreshMyTodos(), u"重抓我的待辦失敗"_s);
    });
}

void MirtChatRepository::preloadMyTodos() {
    _preloadRetryTimer.cancel();
    if (_disposed || _myTodos.loaded || _preloadForbidden) return;
    if (_preloadAttempts >= kMyTodosPreloadAttempts || _socket->state() != MirtConnState::connected) return;
    ++_preloadAttempts;
    mirtSpawn(preloadAttempt());
}

QCoro::Task<void> MirtChatRepository::preloadAttempt() {
    const auto self = shared_from_this();
    auto loading = mirtCapture(loadMyTodos());
    const auto outcome = co_await std::move(loading);
    if (_disposed) co_return;
    if (outcome.error) {
        report(outcome.error, u"連線後載入我的待辦失敗"_s);
        // The account may not have to-dos at all: asking again would only fail again.
        if (isForbiddenAnswer(outcome.error)) {
            _preloadForbidden = true;
            co_return;
        }
    }
    retryPreload();
}

void MirtChatRepository::retryPreload() {
    if (_disposed || _myTodos.loaded) return;
    const std::weak_ptr<MirtChatRepository> weak = weak_from_this();
    _preloadRetryTimer = _clock.timer(kMyTodosPreloadRetryMs, [weak] {
        if (const auto self = weak.lock()) self->preloadMyTodos();
    });
}

void MirtChatRepository::onMyTodosReconnected() {
    if (_myTodos.loaded) spawnReported(loadMyTodos(), u"重連後重抓我的待辦失敗"_s);
}

void MirtChatRepository::endTodos() {
    _myTodosRefreshTimer.cancel();
    _preloadRetryTimer.cancel();
    _todosChanged.close();
    _myTodosChanged.close();
    _busyTodosChanged.close();
}
