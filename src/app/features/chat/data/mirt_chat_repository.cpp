#include "features/chat/data/mirt_chat_repository.h"

#include "core/utils/error_reporter.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QCoreApplication>


using namespace Qt::StringLiterals;

namespace {

bool isChatDisposed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtDisposedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> emptyAction() { co_return; }

// Completes after what next-turn streams queued so far has been delivered.
QCoro::Task<void> afterQueuedDeliveries() {
    auto* app = QCoreApplication::instance();
    if (!app) co_return;
    Completer<void> done;
    QMetaObject::invokeMethod(app, [done]() mutable { done.complete(); }, Qt::QueuedConnection);
    co_await done;
}

QCoro::Task<void> reportedTask(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError) {
    auto outcome = co_await mirtCapture(std::move(task));
    if (outcome.error) onError(outcome.error);
}

// The send queue's way into the repository: a repository already gone counts as disposed.
QCoro::Task<void> applyOwnThrough(std::weak_ptr<MirtChatRepository> weak, MirtMessageView message) {
    const auto self = weak.lock();
    if (!self) throw MirtChatDisposed();
    auto applying = self->applyOwnMessage(std::move(message));
    co_await std::move(applying);
}

QCoro::Task<void> syncLatestThrough(std::weak_ptr<MirtChatRepository> weak, qint64 roomId) {
    const auto self = weak.lock();
    if (!self) co_return;
    auto syncing = self->syncRoomLatest(roomId);
    co_await std::move(syncing);
}

}  // namespace

MirtChatRepository::MirtChatRepository(std::shared_ptr<MirtChatApi> api, MirtDatabase db,
                                       MirtUserView me, std::shared_ptr<MirtSocket> socket,
                                       MirtClock& clock, MirtChatReports reports)
    : _api(std::move(api))
    , _db(std::move(db))
    , _me(std::move(me))
    , _socket(std::move(socket))
    , _clock(clock)
    , _reports(std::move(reports))
    , _serial(u"Velkin資料層已關閉"_s) {
    if (!_reports.caught) {
        _reports.caught = [](std::exception_ptr error, const QString& reason) {
            mirtSpawn(ErrorReporter::caught(std::move(error), {}, reason));
        };
    }
    if (!_reports.nonFatal) {
        _reports.nonFatal = [](std::exception_ptr error, const QString& reason) {
            mirtSpawn(ErrorReporter::nonFatal(std::move(error), {}, reason));
        };
    }
    // The queue lives inside this repository, so its callbacks may hold `this`; they reach the
    // repository's coroutines only while a shared pointer still holds it.
    MirtSendQueue::Inputs in;
    in.api = _api;
    in.clock = &_clock;
    in.connection = _socket->states();
    in.applyOwn = [this](MirtMessageView message) {
        return applyOwnThrough(weak_from_this(), std::move(message));
    };
    in.syncRoomLatest = [this](qint64 roomId) { return syncLatestThrough(weak_from_this(), roomId); };
    in.onNotFriend = [this](qint64 roomId) { _notFriendRooms.add(roomId); };
    in.serverNow = serverClock();
    _queue = std::make_unique<MirtSendQueue>(_db, std::move(in));
}

MirtChatRepository::~MirtChatRepository() {
    _cancel.cancel(u"Velkin資料層已關閉"_s);
    if (_removeArchivedListener) _removeArchivedListener();
}

void MirtChatRepository::report(std::exception_ptr error, const QString& reason) const {
    // A follow-up that ends after dispose() was cut short by it: nothing to report.
    if (!error || _disposed || isChatDisposed(error)) return;
    _reports.caught(std::move(error), reason);
}

void MirtChatRepository::spawnReported(QCoro::Task<void> task, QString reason) {
    std::weak_ptr<MirtChatRepository> weak = weak_from_this();
    mirtSpawn(reportedTask(std::move(task), [weak, reason](std::exception_ptr error) {
        if (const auto self = weak.lock()) self->report(std::move(error), reason);
    }));
}

// ---- clock ----

QDateTime MirtChatRepository::serverNow() const {
    return _clock.now().addMSecs(_clockOffsetMs);
}

std::function<QDateTime()> MirtChatRepository::serverClock() const {
    MirtClock* clock = &_clock;
    auto offset = _sharedOffset;
    return [clock, offset] { return clock->now().addMSecs(*offset); };
}

QString MirtChatRepository::nowIso() const {
    return serverNow().toUTC().toString(Qt::ISODateWithMs);
}

void MirtChatRepository::setClockFrom(const QString& serverNowText) {
    const auto parsed = mirtParseTime(serverNowText);
    if (!parsed || !parsed->isValid()) return;
    _clockOffsetMs = parsed->toMSecsSinceEpoch() - _clock.now().toMSecsSinceEpoch();
    *_sharedOffset = _clockOffsetMs;
}

MirtConnState MirtChatRepository::connState() const { return _socket->state(); }
Stream<MirtConnState> MirtChatRepository::connStates() const { return _socket->states(); }

std::optional<QList<MirtMessageView>> MirtChatRepository::cachedPins(qint64 roomId) const {
    const auto it = _pins.constFind(roomId);
    if (it == _pins.cend()) return std::nullopt;
    return *it;
}

// ---- lifetime ----

QCoro::Task<void> MirtChatRepository::start() {
    if (_started || _disposed) co_return;
    const auto self = shared_from_this();
    _started = true;
    std::weak_ptr<MirtChatRepository> weak = self;
    _removeArchivedListener = _api->listenRoomArchived([weak](std::optional<qint64> roomId) {
        if (const auto s = weak.lock()) s->onRoomArchivedError(roomId);
    });
    // The queue puts back the rows a stopped run left "sending" before it delivers anything;
    // its connection-state listener resumes it on every connect.
    auto queueStarting = _queue->start();
    co_await std::move(queueStarting);
    if (_disposed) co_return;
    _eventsSub = _socket->events().listen([weak](const MirtSocketEvent& event) {
        if (const auto s = weak.lock()) s->enqueueEvent(event);
    });
    _socket->start();
    _queue->kick();
}

void MirtChatRepository::enqueueEvent(const MirtSocketEvent& event) {
    // Queued synchronously, so events are applied in the order the socket received them. Live
    // messages that follow one another join the batch still waiting in the queue: a burst is
    // stored in one transaction (one rerun of each watched query), not one per message.
    const bool live = event.message.is<MirtWsMsg>();
    if (live && _liveBatch && _liveBatch->generation == event.generation) {
        _liveBatch->frames.append(event.message);
        return;
    }
    std::function<QCoro::Task<void>()> action;
    if (live) {
        _liveBatch = std::make_shared<LiveBatch>(LiveBatch{event.generation, {event.message}});
        action = [weak = weak_from_this(), batch = _liveBatch] {
            const auto self = weak.lock();
            return self->handleLive(batch);
        };
    } else {
        _liveBatch.reset();
        action = [weak = weak_from_this(), event] {
            const auto self = weak.lock();
            return self->handle(event);
        };
    }
    auto queued = serial<void>(std::move(action));
    std::weak_ptr<MirtChatRepository> weak = weak_from_this();
    mirtSpawn(reportedTask(std::move(queued), [weak](std::exception_ptr error) {
        if (isChatDisposed(error)) return;
        if (const auto self = weak.lock()) self->_reports.nonFatal(std::move(error), u"Velkin事件處理失敗"_s);
    }));
}

QCoro::Task<void> MirtChatRepository::dispose() {
    if (_disposed) co_return;
    const auto self = shared_from_this();
    _disposed = true;
    failSendWaiters();
    if (auto remove = std::exchange(_removeArchivedListener, {})) remove();
    // Every request of this repository ends here; their owners return quietly.
    _cancel.cancel(u"Velkin資料層已關閉"_s);
    // Its running delivery may still hand an own message to the executor; once disposed, that
    // fails quietly.
    auto queueStopping = _queue->dispose();
    co_await std::move(queueStopping);
    _eventsSub.cancel();
    co_await _socket->dispose();
    // The tail: an empty action queued last completes after the running one.
    std::function<QCoro::Task<void>()> noop = [] { return emptyAction(); };
    co_await mirtCapture(serial<void>(std::move(noop)));
    _notFriendRooms.close();
    _events.close();
    _typing.close();
    _presence.close();
    _pinsChanged.close();
    _readsChanged.close();
    endTodos();
    _messageUpdates.close();
    endWatches();
    endStoredWatches();
    // Their listeners have seen the end when dispose completes.
    co_await afterQueuedDeliveries();
}

QCoro::Task<void> MirtChatRepository::refreshRoomsTask() {
    const auto self = shared_from_this();
    co_await refreshRooms();
}

// ---- focus and visibility ----

void MirtChatRepository::setVisible(bool visible) { _socket->setVisible(visible); }

QCoro::Task<void> MirtChatRepository::openRoom(qint64 roomId) {
    const auto self = shared_from_this();
    _socket->setFocus(roomId);
    if (isDetailStale(roomId)) {
        spawnReported(fetchRoomDetail(roomId, false, false), u"取得聊天室 "_s + QString::number(roomId) + u" 詳細失敗"_s);
    }
    co_await syncRoomLatest(roomId);
}

void MirtChatRepository::closeRoom(qint64 roomId) {
    if (_socket->focusedRoom() == roomId) _socket->setFocus(std::nullopt);
}

// ---- dispatch ----

QCoro::Task<void> MirtChatRepository::handle(MirtSocketEvent event) {
    if (_disposed) co_return;
    const auto self = shared_from_this();
    const int generation = event.generation;
    const MirtServerMessage& message = event.message;

    if (const auto* ready = message.as<MirtWsReady>()) {
        onReady(generation, *ready);
    } else if (const auto* backlog = message.as<MirtWsBacklog>()) {
        co_await applyMessages(backlog->messages);
        const auto pending = _readyGeneration == generation ? _pendingMax : std::nullopt;
        if (const auto mark = maxMirtId(latestMirtId(backlog->messages), pending)) {
            co_await _db.advanceMaxSeenId(*mark);
        }
        markCaughtUp(generation);
    } else if (message.is<MirtWsResync>()) {
        mirtSpawn(resync(generation));
    } else if (const auto* msg = message.as<MirtWsMsg>()) {
        QList<MirtMessageView> one;
        one.append(msg->message);
        co_await applyMessages(std::move(one));
        if (_caughtUpGeneration == generation) {
            co_await _db.advanceMaxSeenId(msg->message.id);
        } else if (_readyGeneration == generation) {
            _pendingMax = maxMirtId(_pendingMax, msg->message.id);
        }
    } else if (const auto* update = message.as<MirtWsUpdate>()) {
        co_await applyUpdate(update->message);
    } else if (const auto* read = message.as<MirtWsReadEvent>()) {
        co_await applyRead(read->roomId, read->userId, read->lastReadId);
    } else if (const auto* room = message.as<MirtWsRoom>()) {
        if (room->removed) {
            co_await _db.deleteRoom(room->roomId);
            forgetRoom(room->roomId);
            if (_socket->focusedRoom() == room->roomId) _socket->setFocus(std::nullopt);
        } else if (!room->room) {
            if (_socket->focusedRoom() == room->roomId) {
                fetchRoom(room->roomId);
            } else {
                _detailLoaded.remove(room->roomId);
                spawnReported(refreshRoomsTask(), u"聊天室異動後重抓列表失敗"_s);
            }
        } else if (co_await applyServerRoom(*room->room, true)) {
            scheduleMyTodosRefresh();
        }
    } else if (const auto* pin = message.as<MirtWsPin>()) {
        setPins(pin->roomId, pin->pins);
    } else if (const auto* pong = message.as<MirtWsPong>()) {
        setClockFrom(pong->serverNow);
    } else if (const auto* buzz = message.as<MirtWsBuzz>()) {
        co_await applyBuzz(buzz->buzz, buzz->message);
    }
    if (message.is<MirtWsFriendUpdate>()) {
        // The next detail call asks again: what a member may see can have changed.
        _detailFetches.clear();
    }

    _events.add(message);
    if (const auto* typing = message.as<MirtWsTypingEvent>()) _typing.add(*typing);
    if (const auto* presence = message.as<MirtWsPresence>()) _presence.add(*presence);
}

QCoro::Task<void> MirtChatRepository::handleLive(std::shared_ptr<LiveBatch> batch) {
    if (_disposed) co_return;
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
            messages[*seen] = message;
            continue;
        }
        if (!message.id.isEmpty()) at.insert(message.id, messages.size());
        messages.append(message);
    }
    co_await applyMessages(std::move(messages));
    if (_caughtUpGeneration == generation) {
        if (newest) co_await _db.advanceMaxSeenId(*newest);
    } else if (_readyGeneration == generation) {
        _pendingMax = maxMirtId(_pendingMax, newest);
    }
    for (const auto& frame : batch->frames) _events.add(frame);
}

void MirtChatRepository::onReady(int generation, const MirtWsReady& ready) {
    setClockFrom(ready.serverNow);
    _caughtUpGeneration.reset();
    _pendingMax.reset();
    _readyGeneration = generation;
    if (!_helloSince) {
        mirtSpawn(resync(generation));
    } else {
        spawnReported(refreshRoomsTask(), u"重連後重抓聊天室列表失敗"_s);
        // syncRoomLatest reports its own failure.
        if (const auto focus = _socket->focusedRoom()) mirtSpawn(syncRoomLatest(*focus));
    }
    if (_hadReady) onReconnected();
    _hadReady = true;
    _preloadAttempts = 0;
    preloadMyTodos();
}

void MirtChatRepository::markCaughtUp(int generation) {
    _caughtUpGeneration = generation;
    _pendingMax.reset();
}

void MirtChatRepository::onReconnected() {
    ++_detailGeneration;
    if (const auto focus = _socket->focusedRoom()) {
        spawnReported(fetchRoomDetail(*focus, false, false),
                      u"重連後重抓聊天室 "_s + QString::number(*focus) + u" 詳細失敗"_s);
    }
    onMyTodosReconnected();
}

// ---- the catch-up mark ----

QCoro::Task<std::optional<QString>> MirtChatRepository::sinceForHello() {
    const auto self = shared_from_this();
    std::optional<QString> since = co_await _db.maxSeenId();
    if (_disposed) co_return std::nullopt;
    if (!since) {
        auto seeding = mirtCapture(seedSince());
        auto seeded = co_await std::move(seeding);
        if (seeded.error) {
            report(seeded.error, u"Velkin初始聊天室列表載入失敗"_s);
        } else {
            since = co_await _db.maxSeenId();
        }
    }
    _helloSince = since;
    co_return since;
}

QCoro::Task<void> MirtChatRepository::seedSince() {
    const auto self = shared_from_this();
    const auto storedIds = co_await _db.roomIds();
    const auto newest = co_await _db.newestMessageIdsByRoom();
    const auto rooms = co_await _api->rooms(_cancel);
    if (_disposed) throw MirtChatDisposed();
    std::function<QCoro::Task<void>()> write = [self, rooms, storedIds, newest] {
        return self->seedWrite(rooms, storedIds, newest);
    };
    co_await serial<void>(std::move(write));
}

QCoro::Task<void> MirtChatRepository::seedWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                                QHash<qint64, QString> newest) {
    co_await replaceRooms(rooms, storedIds);
    co_await markSkippedRooms(rooms, newest);
    co_await _db.advanceMaxSeenId(maxLastMessageId(rooms).value_or(u"0"_s));
}
