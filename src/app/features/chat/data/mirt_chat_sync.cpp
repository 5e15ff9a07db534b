// The chat repository's sync and catch-up: socket frames applied in arrival order, the catch-up
// mark, the stored room list against the server's, resync and the latest page of a room with its
// gap rule.
#include "features/chat/data/mirt_chat_sync.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_todos.h"
#include "features/chat/logic/mirt_version_merges.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> lastMessageIdOf(const MirtRoomView& room) {
    if (!room.lastMessage) return std::nullopt;
    return room.lastMessage->id;
}

QCoro::Task<void> syncReportedTask(QCoro::Task<void> task,
                                   std::function<void(std::exception_ptr)> onError) {
    auto outcome = co_await mirtCapture(std::move(task));
    if (outcome.error) onError(outcome.error);
}

}  // namespace

// Collects the stored messages that could not be decoded while a gap is cut: how many, and the
// first error. applyLatestPage turns them into one report after the transaction instead of one per
// message.
struct MirtChatSync::DecodeFailures {
    int count = 0;
    std::exception_ptr first;
};

MirtChatSync::MirtChatSync(std::shared_ptr<MirtChatShared> shared,
                           std::shared_ptr<MirtChatApplier> applier,
                           std::shared_ptr<MirtChatTodos> todos)
    : _s(std::move(shared)), _applier(std::move(applier)), _todos(std::move(todos)) {}

MirtChatSync::~MirtChatSync() {
    // Covers the case where stopRoomArchived was not called before; after it the field is empty
    // and nothing is removed twice.
    if (_removeArchivedListener) _removeArchivedListener();
}

void MirtChatSync::listenRoomArchived() {
    // The registration outlives this call, so it holds a weak pointer; a strong one would keep
    // this object alive and the destructor that removes the listener would not run.
    std::weak_ptr<MirtChatSync> weak = weak_from_this();
    _removeArchivedListener = _s->api->listenRoomArchived([weak](std::optional<qint64> roomId) {
        if (const auto s = weak.lock()) s->onRoomArchivedError(roomId);
    });
}

void MirtChatSync::listenSocket() {
    std::weak_ptr<MirtChatSync> weak = weak_from_this();
    _eventsSub = _s->socket->events().listen([weak](const MirtSocketEvent& event) {
        if (const auto s = weak.lock()) s->enqueueEvent(event);
    });
}

void MirtChatSync::stopRoomArchived() {
    // The field is emptied before the call, so a second stop or the destructor finds nothing left
    // to remove.
    if (auto remove = std::exchange(_removeArchivedListener, {})) remove();
}

void MirtChatSync::stopSocket() { _eventsSub.cancel(); }

// ---- dispatch ----

void MirtChatSync::enqueueEvent(const MirtSocketEvent& event) {
    // Queued synchronously, so events are applied in the order the socket received them. Live
    // messages that follow one another join the batch still waiting in the queue: a burst is
    // stored in one transaction (one rerun of each watched query), not one per message.
    const bool live = event.message.is<MirtWsMsg>();
    // A batch holds frames of one connection, because handleLive decides once for the whole batch,
    // by its generation, whether the catch-up mark may move.
    if (live && _liveBatch && _liveBatch->generation == event.generation) {
        _liveBatch->frames.append(event.message);
        return;
    }
    std::function<QCoro::Task<void>()> action;
    if (live) {
        _liveBatch = std::make_shared<LiveBatch>(LiveBatch{event.generation, {event.message}});
        action = [weak = weak_from_this(), batch = _liveBatch] {
            const auto self = weak.lock();
            if (!self) throw MirtChatDisposed();
            return self->handleLive(batch);
        };
    } else {
        // Any other frame closes the waiting batch, or a later message would be applied ahead of
        // it. Message 1, message 2, an update, message 3 become three actions: the batch (1, 2),
        // the update, the batch (3).
        _liveBatch.reset();
        action = [weak = weak_from_this(), event] {
            const auto self = weak.lock();
            if (!self) throw MirtChatDisposed();
            return self->handle(event);
        };
    }
    auto queued = _s->runSerial<void>(std::move(action));
    std::weak_ptr<MirtChatSync> weak = weak_from_this();
    mirtSpawn(syncReportedTask(std::move(queued), [weak](std::exception_ptr error) {
        // An event still queued at disposal fails with the disposal error, which is an expected
        // end and not reported.
        if (mirtIsChatDisposed(error)) return;
        if (const auto self = weak.lock()) self->_s->reports.nonFatal(std::move(error), u"Velkin事件處理失敗"_s);
    }));
}

QCoro::Task<void> MirtChatSync::handle(MirtSocketEvent event) {
    if (_s->disposed) co_return;
    // Taken before the first suspension: the queued action's own shared pointer ends as soon as it
    // has returned the task, and from then on this copy keeps the object alive.
    const auto self = shared_from_this();
    const int generation = event.generation;
    const MirtServerMessage& message = event.message;

    if (const auto* ready = message.as<MirtWsReady>()) {
        onReady(generation, *ready);
    } else if (const auto* backlog = message.as<MirtWsBacklog>()) {
        // The messages are stored before the mark moves. If storing fails, the mark stays behind
        // and the same messages can be asked for again.
        co_await _applier->applyMessages(backlog->messages);
        // Live messages that came between ready and this backlog are stored but not yet in the
        // mark. With a backlog up to 120 and a live 125 held in _pendingMax, the mark goes to 125.
        // A pending id of another connection is ignored.
        const auto pending = _readyGeneration == generation ? _pendingMax : std::nullopt;
        if (const auto mark = maxMirtId(latestMirtId(backlog->messages), pending)) {
            co_await _s->db.advanceMaxSeenId(*mark);
        }
        markCaughtUp(generation);
    } else if (message.is<MirtWsResync>()) {
        // Started without waiting: resync queues its own write on the serial executor, which this
        // handler is occupying, so awaiting it here would block both.
        mirtSpawn(resync(generation));
    } else if (const auto* msg = message.as<MirtWsMsg>()) {
        QList<MirtMessageView> one;
        one.append(msg->message);
        co_await _applier->applyMessages(std::move(one));
        if (_caughtUpGeneration == generation) {
            co_await _s->db.advanceMaxSeenId(msg->message.id);
        } else if (_readyGeneration == generation) {
            _pendingMax = maxMirtId(_pendingMax, msg->message.id);
        }
    } else if (const auto* update = message.as<MirtWsUpdate>()) {
        co_await _applier->applyUpdate(update->message);
    } else if (const auto* read = message.as<MirtWsReadEvent>()) {
        co_await _applier->applyRead(read->roomId, read->userId, read->lastReadId);
    } else if (const auto* room = message.as<MirtWsRoom>()) {
        if (room->removed) {
            // The stored room goes first, then what the applier remembers of it, then the focus,
            // so that reconnect and resync, which refetch the focused room, do not ask for a room
            // that was removed.
            co_await _s->db.deleteRoom(room->roomId);
            _applier->forgetRoom(room->roomId);
            if (_s->socket->focusedRoom() == room->roomId) _s->socket->setFocus(std::nullopt);
        } else if (!room->room) {
            // A cached to-do list feeds the to-do bar and the room's information even when the
            // room is not open, so it must not keep the to-dos and pins the change made stale.
            if (_s->socket->focusedRoom() == room->roomId || _todos->hasTodos(room->roomId)) {
                _applier->fetchRoom(room->roomId);
            } else {
                // With the room neither focused nor holding cached to-dos, its detail is dropped
                // rather than fetched, and the list is refetched for its row. That refresh also
                // writes through the serial executor, so it is not awaited.
                _applier->forgetDetail(room->roomId);
                _s->spawnReported(refreshRoomsTask(), u"聊天室異動後重抓列表失敗"_s);
            }
        } else if (co_await _applier->applyServerRoom(*room->room, true)) {
            _todos->scheduleMyTodosRefresh();
        }
    } else if (const auto* pin = message.as<MirtWsPin>()) {
        _applier->setPins(pin->roomId, pin->pins);
    } else if (const auto* pong = message.as<MirtWsPong>()) {
        _s->setClockFrom(pong->serverNow);
    } else if (const auto* buzz = message.as<MirtWsBuzz>()) {
        co_await _applier->applyBuzz(buzz->buzz, buzz->message);
    }
    if (message.is<MirtWsFriendUpdate>()) {
        // The next detail call asks again: what a member may see can have changed.
        _applier->dropDetailRequests();
    }

    // Listeners hear of the event after the writes awaited above, so one that reads the database
    // finds them there. Fetches merely started above may still be running, and a write that throws
    // keeps the event from being sent.
    _s->events.add(message);
    if (const auto* typing = message.as<MirtWsTypingEvent>()) _s->typing.add(*typing);
    if (const auto* presence = message.as<MirtWsPresence>()) _s->presence.add(*presence);
}

// Stores a run of live messages at once, moves the mark or holds it back, and then publishes the
// frames. Frames can still join the batch until this starts, which is why it is detached from
// _liveBatch before the first wait.
QCoro::Task<void> MirtChatSync::handleLive(std::shared_ptr<LiveBatch> batch) {
    if (_s->disposed) co_return;
    const auto self = shared_from_this();
    // Live messages arriving from now on start a batch of their own.
    if (_liveBatch == batch) _liveBatch.reset();
    const int generation = batch->generation;
    QList<MirtMessageView> messages;
    QHash<QString, qsizetype> at;  // a repeated id counts once, as its later copy
    std::optional<QString> newest;
    messages.reserve(batch->frames.size());
    for (const auto& frame : batch->frames) {
        const auto& message = frame.as<MirtWsMsg>()->message;
        newest = maxMirtId(newest, message.id);
        const auto seen = message.id.isEmpty() ? at.cend() : at.constFind(message.id);
        if (seen != at.cend()) {
            // The later copy takes the place of the earlier one, so the order of first arrival
            // stays: 10, 11, 10 again gives the new 10, then 11. Messages with an empty id are not
            // matched with one another and all stay.
            messages[*seen] = message;
            continue;
        }
        if (!message.id.isEmpty()) at.insert(message.id, messages.size());
        messages.append(message);
    }
    co_await _applier->applyMessages(std::move(messages));
    // Before the catch-up is done, older messages may still be missing, so the mark must not jump
    // over them. With the mark at 100 and a live 130 arriving before 101 to 129, storing 130 and
    // then losing the connection would make the next sinceForHello return 130 and skip the rest.
    // The id waits in _pendingMax until the backlog or the resync is applied.
    if (_caughtUpGeneration == generation) {
        if (newest) co_await _s->db.advanceMaxSeenId(*newest);
    } else if (_readyGeneration == generation) {
        _pendingMax = maxMirtId(_pendingMax, newest);
    }
    // Published per frame, including copies that a later one replaced in the stored list.
    for (const auto& frame : batch->frames) _s->events.add(frame);
}

// Begins a connection's catch-up. Until markCaughtUp runs for this generation, live messages
// collect in _pendingMax. What the previous connection left pending is discarded, since the stored
// mark did not pass those ids and they are still covered by the catch-up.
void MirtChatSync::onReady(int generation, const MirtWsReady& ready) {
    _s->setClockFrom(ready.serverNow);
    _caughtUpGeneration.reset();
    _pendingMax.reset();
    _readyGeneration = generation;
    // Without a mark to catch up from, the whole state is refetched, and resyncWrite ends the
    // catch-up. With one, a backlog frame ends it, and just the room list and the focused room are
    // refetched here.
    if (!_helloSince) {
        mirtSpawn(resync(generation));
    } else {
        _s->spawnReported(refreshRoomsTask(), u"重連後重抓聊天室列表失敗"_s);
        // syncRoomLatest reports its own failure.
        if (const auto focus = _s->socket->focusedRoom()) mirtSpawn(syncRoomLatest(*focus));
    }
    // Tested before _hadReady is set, so the first ready skips the reconnect work.
    if (_hadReady) onReconnected();
    _hadReady = true;
    _todos->onReady();
}

// Callers must have brought _pendingMax into the stored mark first, because it is cleared here.
// From now on live messages of this generation move the mark directly.
void MirtChatSync::markCaughtUp(int generation) {
    _caughtUpGeneration = generation;
    _pendingMax.reset();
}

void MirtChatSync::onReconnected() {
    _applier->onReconnected();
    if (const auto focus = _s->socket->focusedRoom()) {
        _s->spawnReported(_applier->fetchRoomDetail(*focus, false, false),
                      u"重連後重抓聊天室 "_s + QString::number(*focus) + u" 詳細失敗"_s);
    }
    _todos->onMyTodosReconnected();
}

// ---- the catch-up mark ----

QCoro::Task<std::optional<QString>> MirtChatSync::sinceForHello() {
    const auto self = shared_from_this();
    std::optional<QString> since = co_await _s->db.maxSeenId();
    if (_s->disposed) co_return std::nullopt;
    // No mark yet: the room list is loaded once to create one, and the mark is read again. If that
    // fails, the error is reported and none is returned, which makes onReady choose a resync.
    if (!since) {
        auto seeding = mirtCapture(seedSince());
        auto seeded = co_await std::move(seeding);
        if (seeded.error) {
            _s->report(seeded.error, u"Velkin初始聊天室列表載入失敗"_s);
        } else {
            since = co_await _s->db.maxSeenId();
        }
    }
    // Kept for onReady, which reads it to choose between catching up and a resync.
    _helloSince = since;
    co_return since;
}

QCoro::Task<void> MirtChatSync::seedSince() {
    const auto self = shared_from_this();
    const auto storedIds = co_await _s->db.roomIds();
    // Read before the request, so it shows what was held before the server's list was made. Say a
    // room holds 40, the server's last is 60 and a live 61 is stored meanwhile: read afterwards,
    // the newest would be 61 and the missing messages after 40 would go unnoticed.
    const auto newest = co_await _s->db.newestMessageIdsByRoom();
    const auto rooms = co_await _s->api->rooms(_s->cancel);
    if (_s->disposed) throw MirtChatDisposed();
    std::function<QCoro::Task<void>()> write = [self, rooms, storedIds, newest] {
        return self->seedWrite(rooms, storedIds, newest);
    };
    co_await _s->runSerial<void>(std::move(write));
}

QCoro::Task<void> MirtChatSync::seedWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                                QHash<qint64, QString> newest) {
    co_await _applier->replaceRooms(rooms, storedIds);
    co_await markSkippedRooms(rooms, newest);
    // Comes last, after the rooms and their stale marks are stored, since advancing it gives up
    // asking for the messages in between. The fallback "0" supplies a mark when no room has a last
    // message.
    co_await _s->db.advanceMaxSeenId(maxLastMessageId(rooms).value_or(u"0"_s));
}

// Refetches the rooms an archive error may concern: the named one and the focused one, once if
// they are the same. Without an id the affected room is unknown, so the whole list is refetched
// too.
void MirtChatSync::onRoomArchivedError(std::optional<qint64> roomId) {
    if (_s->disposed) return;
    QList<qint64> rooms;
    if (roomId) rooms.append(*roomId);
    if (const auto focus = _s->socket->focusedRoom(); focus && !rooms.contains(*focus)) rooms.append(*focus);
    for (const qint64 id : rooms) _applier->fetchRoom(id);
    if (!roomId) _s->spawnReported(refreshRoomsTask(), u"封存後重抓聊天室列表失敗"_s);
    _todos->scheduleMyTodosRefresh();
}


// Drops the list so that the refresh fits spawnReported, which takes a task without a result.
QCoro::Task<void> MirtChatSync::refreshRoomsTask() {
    const auto self = shared_from_this();
    co_await refreshRooms();
}

// ---- refresh ----

QCoro::Task<QList<MirtRoomView>> MirtChatSync::refreshRooms() {
    const auto self = shared_from_this();
    // One refresh runs at a time. A caller that finds one running asks for another pass, because
    // the running fetch may predate the change it wants to see, and shares the result. The task is
    // copied since afterRefresh may clear _refresh during the wait.
    if (_refresh) {
        _refreshAgain = true;
        const auto running = *_refresh;
        co_return co_await running.get();
    }
    SharedTask<QList<MirtRoomView>> refresh(refreshRoomsLoop());
    _refresh = refresh;
    mirtSpawn(afterRefresh(refresh));
    co_return co_await refresh.get();
}

QCoro::Task<void> MirtChatSync::afterRefresh(SharedTask<QList<MirtRoomView>> refresh) {
    const auto self = shared_from_this();
    co_await mirtCapture(refresh.get());
    // Clears the slot just for the refresh it was started with, so a newer one in its place is
    // left alone.
    if (!_refresh || !(*_refresh == refresh)) co_return;
    _refresh.reset();
    // The flag is still set when the loop used up its passes, or when its fetch failed after
    // another caller had joined; a new refresh then serves that request.
    if (_refreshAgain && !_s->disposed) _s->spawnReported(refreshRoomsTask(), u"重抓聊天室列表失敗"_s);
}

QCoro::Task<QList<MirtRoomView>> MirtChatSync::refreshRoomsLoop() {
    const auto self = shared_from_this();
    QList<MirtRoomView> rooms;
    // Repeats while the list was overtaken or asked for again, but at most three times, so that a
    // busy account does not hold up the waiting callers without end. They get the last list
    // fetched, even if it was not written.
    for (int pass = 0; pass < 3; ++pass) {
        // Cleared before the fetch, so a request made during this pass counts towards the next
        // one.
        _refreshAgain = false;
        const int epoch = _s->roomListEpoch;
        const auto storedIds = co_await _s->db.roomIds();
        rooms = co_await _s->api->rooms(_s->cancel);
        if (_s->disposed) break;
        // The epoch is compared inside the queued write, not here, because actions queued ahead
        // may still raise it. Fetched at epoch 4 and written at 5, the list is refused and the
        // next pass fetches afresh.
        std::function<QCoro::Task<bool>()> write = [self, rooms, storedIds, epoch] {
            return self->writeRoomList(rooms, storedIds, epoch);
        };
        if (!co_await _s->runSerial<bool>(std::move(write))) _refreshAgain = true;
        if (!_refreshAgain) break;
    }
    co_return rooms;
}

QCoro::Task<bool> MirtChatSync::writeRoomList(QList<MirtRoomView> rooms,
                                                    QSet<qint64> storedIds, int epoch) {
    // A single-room change since the fetch would be overwritten by this snapshot.
    if (epoch != _s->roomListEpoch) co_return false;
    co_await _applier->replaceRooms(std::move(rooms), std::move(storedIds));
    co_return true;
}

// ---- resync ----

QCoro::Task<void> MirtChatSync::resync(int generation) {
    const auto self = shared_from_this();
    // Taken before the fetch starts, so that any single-room change during it shows as a different
    // epoch in resyncWrite.
    const int epoch = _s->roomListEpoch;
    auto fetch = mirtCapture(resyncFetch(generation, epoch));
    const auto outcome = co_await std::move(fetch);
    if (outcome.error && !_s->disposed) _s->report(outcome.error, u"Velkin resync 重抓失敗"_s);
    if (_s->disposed) co_return;
    // Runs even when the list could not be fetched; the focused room's messages come from a
    // separate request.
    if (const auto focus = _s->socket->focusedRoom()) co_await syncRoomLatest(*focus);
}

QCoro::Task<void> MirtChatSync::resyncFetch(int generation, int epoch) {
    const auto self = shared_from_this();
    const auto storedIds = co_await _s->db.roomIds();
    const auto newest = co_await _s->db.newestMessageIdsByRoom();
    const auto rooms = co_await _s->api->rooms(_s->cancel);
    if (_s->disposed) co_return;
    std::function<QCoro::Task<void>()> write = [self, rooms, storedIds, newest, generation, epoch] {
        return self->resyncWrite(rooms, storedIds, newest, generation, epoch);
    };
    co_await _s->runSerial<void>(std::move(write));
}

QCoro::Task<void> MirtChatSync::resyncWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                                  QHash<qint64, QString> newest, int generation,
                                                  int epoch) {
    // An overtaken list is not written, but its last-message ids still serve below to find the
    // rooms that are behind and to move the mark. The replacement refresh is started without
    // waiting because this runs on the serial executor the refresh needs.
    if (epoch == _s->roomListEpoch) {
        co_await _applier->replaceRooms(rooms, storedIds);
    } else {
        _s->spawnReported(refreshRoomsTask(), u"resync 後重抓聊天室列表失敗"_s);
    }
    // An old connection's resync never marks the new one caught up.
    if (_s->socket->generation() != generation || _s->socket->state() != MirtConnState::connected) co_return;
    const auto pending = _readyGeneration == generation ? _pendingMax : std::nullopt;
    const auto mark = maxMirtId(maxLastMessageId(rooms), pending);
    // The stale marks must be stored before the mark advances. A room holding 80 whose last
    // message is 95 gets staleAfter 80; once the mark stands at 95 or beyond, catching up no
    // longer covers 81 to 95, and the stale mark is what tells the room's next page sync about
    // them.
    co_await markSkippedRooms(rooms, newest);
    co_await _s->db.advanceMaxSeenId(mark.value_or(u"0"_s));
    markCaughtUp(generation);
}

// Marks the rooms whose stored messages end before the server's, using the newest ids read before
// the fetch. A room holding 80 is marked when the server's last is 95 and not when it is 80. One
// with nothing stored has no window that could miss anything.
QCoro::Task<void> MirtChatSync::markSkippedRooms(QList<MirtRoomView> server,
                                                       QHash<qint64, QString> newest) {
    QSet<qint64> listed;
    for (const auto& room : server) {
        listed.insert(room.id);
        const auto last = lastMessageIdOf(room);
        const auto held = newest.constFind(room.id);
        if (!last || held == newest.cend()) continue;
        if (isMirtMessageId(*last) && compareMirtId(*last, *held) > 0) {
            co_await markStaleAfter(room.id, *held);
        }
    }
    // Rooms left in place (hidden, or holding unsent messages) may be behind too.
    const auto storedIds = co_await _s->db.roomIds();
    for (const qint64 roomId : storedIds) {
        const auto held = newest.constFind(roomId);
        // The server's list gives no last id to compare for these rooms, so they are marked on
        // suspicion; the next page sync settles it.
        if (!listed.contains(roomId) && held != newest.cend()) co_await markStaleAfter(roomId, *held);
    }
}

QCoro::Task<void> MirtChatSync::markStaleAfter(qint64 roomId, QString messageId) {
    // Counted even when a mark already exists: a page requested earlier compares this number and
    // then leaves the mark in place. The mark keeps its old value, so with 80 stored a new 95
    // changes nothing, as messages after 80 may be missing.
    _staleCounters[roomId] += 1;
    const QString key = MirtSyncKeys::staleAfter(roomId);
    // The earliest mark wins.
    if (!co_await _s->db.getSync(key)) co_await _s->db.setSync(key, messageId);
}

std::optional<QString> MirtChatSync::maxLastMessageId(const QList<MirtRoomView>& rooms) {
    std::optional<QString> best;
    for (const auto& room : rooms) best = maxMirtId(best, lastMessageIdOf(room));
    return best;
}

// ---- the latest page of a room ----

QCoro::Task<bool> MirtChatSync::syncRoomLatest(qint64 roomId) {
    const auto self = shared_from_this();
    // Read before the request, so that writeLatestPage can tell whether the room was marked stale
    // while the page was on its way.
    const int staleCount = _staleCounters.value(roomId);
    auto fetch = mirtCapture(_s->api->messages(roomId, 50, std::nullopt, _s->cancel));
    const auto page = co_await std::move(fetch);
    if (_s->disposed) co_return false;
    const QString reason = u"同步聊天室 "_s + QString::number(roomId) + u" 訊息失敗"_s;
    if (page.error) {
        _s->report(page.error, reason);
        co_return false;
    }
    std::function<QCoro::Task<void>()> apply = [self, roomId, fetched = *page.value, staleCount] {
        return self->applyLatestPage(roomId, fetched, staleCount);
    };
    auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    if (applied.error) {
        _s->report(applied.error, reason);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> MirtChatSync::applyLatestPage(qint64 roomId, MirtMessagesRes page,
                                                      int staleCount) {
    // Read before the page is written, since it also tells whether the room held any messages at
    // all; afterwards the page's own would answer.
    const auto newest = co_await _s->db.newestMessageId(roomId);
    const std::optional<QString> firstId =
        page.messages.isEmpty() ? std::nullopt : std::optional<QString>(page.messages.first().id);
    const auto merged = co_await _applier->mergeIncoming(page.messages);
    const auto oldest = co_await _s->db.oldestMessageId(roomId);
    // With 10 to 40 stored and a page of 60 to 109, 60 is unknown and 10 lies below it: a gap.
    // With 70 to 109 stored the page reaches past the window's start: none. If 30 is stored and
    // starts the page, a stale mark of 20 still makes a gap, as 21 to 29 may be missing. Without
    // hasMore nothing lies between.
    const auto staleMark = co_await _s->db.getSync(MirtSyncKeys::staleAfter(roomId));

    // The page does not reach back to the stored window, or starts after the point from which
    // the window is known to be incomplete, and the server has more between.
    const bool gap = newest && firstId && page.hasMore &&
                     ((!merged.existing.contains(*firstId) && compareMirtId(oldest, firstId) < 0) ||
                      (staleMark && compareMirtId(firstId, staleMark) > 0));

    auto failures = std::make_shared<DecodeFailures>();
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>(MirtDatabase)> body =
        [self, roomId, page, list = merged.list, hadStored = newest.has_value(), gap, staleMark,
         staleCount, failures](MirtDatabase tx) {
            return self->writeLatestPage(tx, roomId, page, list, hadStored, gap, staleMark, staleCount,
                                         failures);
        };
    // One transaction, so that the cut window, the new messages and both sync keys change
    // together; a cut without its hasOlder value would misstate what the server still has.
    co_await _s->db.transaction<void>(std::move(body));

    if (failures->count > 0) {
        _s->report(failures->first, u"聊天室 "_s + QString::number(roomId) + u" 舊訊息解碼失敗（"_s +
                                    QString::number(failures->count) + u" 筆，已略過）"_s);
    }

    const auto room = co_await _s->db.roomById(roomId);
    if (!room || merged.list.isEmpty()) co_return;
    const MirtMessageView& latest = merged.list.last();
    const int order = compareMirtId(latest.id, lastMessageIdOf(*room));
    // The page's newest is older than the room's last message, so the row is ahead and stays. With
    // 95 in the row, 90 ends here, 95 is merged into the cached copy, and 97 replaces it.
    if (order < 0) co_return;
    MirtRoomView row = *room;
    row.lastMessage = order == 0 && room->lastMessage ? mirtMergeCached(*room->lastMessage, latest) : latest;
    row.lastMessageAt = latest.createdAt;
    // A page sync leaves the unread counts alone.
    if (row != *room) co_await _s->db.upsertRoom(row);
}

QCoro::Task<void> MirtChatSync::writeLatestPage(MirtDatabase tx, qint64 roomId,
                                                      MirtMessagesRes page,
                                                      QList<MirtMessageView> merged, bool hadStored,
                                                      bool gap, std::optional<QString> staleMark,
                                                      int staleCount,
                                                      std::shared_ptr<DecodeFailures> failures) {
    // The page speaks for the start of the window just when it becomes that start. With 10 to 40
    // stored and a page of 30 to 79, hasMore may be true merely because of 10 to 29, so the stored
    // value is kept.
    if (!hadStored || gap) {
        co_await tx.setSync(MirtSyncKeys::hasOlder(roomId), page.hasMore ? u"1"_s : u"0"_s);
    }
    if (gap) {
        const QString firstId = page.messages.first().id;
        // Records the error instead of throwing, so an unreadable old message does not stop the
        // cut that removes it anyway.
        MirtDatabase::DecodeErrorHandler onError = [failures](std::exception_ptr error, QString) {
            if (!failures->first) failures->first = error;
            ++failures->count;
        };
        // Must be read before the rows are cleared, as their recalls and to-do versions are taken
        // from them.
        const auto older = co_await tx.messagesOlderThan(roomId, firstId, std::move(onError));
        // The window restarts at the page; what the dropped messages taught stays known.
        _s->noteRecalled(older);
        for (const auto& m : older) _s->todoVerSeen.note(m);
        co_await tx.clearRoomMessagesOlderThan(roomId, firstId);
    }
    co_await tx.upsertMessages(merged, _s->me.id);
    // A mark set while the page was on its way stays.
    if (staleMark && !(page.messages.isEmpty() && page.hasMore) &&
        _staleCounters.value(roomId) == staleCount) {
        // By now the page reached back to the mark, the window was cut to the page, or the server
        // had nothing older, so the mark has done its work. An empty page that still claims more
        // proves none of this and leaves it.
        co_await tx.deleteSync(MirtSyncKeys::staleAfter(roomId));
    }
}
