// MirtChatRepository: the stored room list against the server's, resync and the latest page of a
// room with its gap rule.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/mirt_version_merges.h"
#include "features/chat/models/mirt_id.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> lastMessageIdOf(const MirtRoomView& room) {
    if (!room.lastMessage) return std::nullopt;
    return room.lastMessage->id;
}

}  // namespace

struct MirtChatRepository::DecodeFailures {
    int count = 0;
    std::exception_ptr first;
};

// ---- refresh ----

QCoro::Task<QList<MirtRoomView>> MirtChatRepository::refreshRooms() {
    const auto self = shared_from_this();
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

QCoro::Task<void> MirtChatRepository::afterRefresh(SharedTask<QList<MirtRoomView>> refresh) {
    const auto self = shared_from_this();
    co_await mirtCapture(refresh.get());
    if (!_refresh || !(*_refresh == refresh)) co_return;
    _refresh.reset();
    if (_refreshAgain && !_disposed) spawnReported(refreshRoomsTask(), u"重抓聊天室列表失敗"_s);
}

QCoro::Task<QList<MirtRoomView>> MirtChatRepository::refreshRoomsLoop() {
    const auto self = shared_from_this();
    QList<MirtRoomView> rooms;
    for (int pass = 0; pass < 3; ++pass) {
        _refreshAgain = false;
        const int epoch = _roomListEpoch;
        const auto storedIds = co_await _db.roomIds();
        rooms = co_await _api->rooms(_cancel);
        if (_disposed) break;
        std::function<QCoro::Task<bool>()> write = [self, rooms, storedIds, epoch] {
            return self->writeRoomList(rooms, storedIds, epoch);
        };
        if (!co_await serial<bool>(std::move(write))) _refreshAgain = true;
        if (!_refreshAgain) break;
    }
    co_return rooms;
}

QCoro::Task<bool> MirtChatRepository::writeRoomList(QList<MirtRoomView> rooms,
                                                    QSet<qint64> storedIds, int epoch) {
    // A single-room change since the fetch would be overwritten by this snapshot.
    if (epoch != _roomListEpoch) co_return false;
    co_await replaceRooms(std::move(rooms), std::move(storedIds));
    co_return true;
}

QCoro::Task<void> MirtChatRepository::replaceRooms(QList<MirtRoomView> server,
                                                   QSet<qint64> storedIds) {
    const auto all = co_await _db.allRooms();
    QHash<qint64, MirtRoomView> stored;
    for (const auto& room : all) stored.insert(room.id, room);

    QList<MirtRoomView> rows;
    rows.reserve(server.size());
    for (auto room : server) {
        const auto it = stored.constFind(room.id);
        const std::optional<MirtRoomView> held =
            it == stored.cend() ? std::nullopt : std::optional<MirtRoomView>(*it);
        if (held && held->archivedAt.has_value() != room.archivedAt.has_value()) {
            scheduleMyTodosRefresh();
        }
        if (room.hidden.value_or(false)) {
            markHidden(room.id, held && !held->name.isEmpty() ? held->name : room.name);
            if (!held) continue;
            room.hidden = true;
        } else {
            _hiddenRooms.remove(room.id);
            room.hidden = false;
        }
        rows.append(mergeRoom(held, room));
    }
    // Hidden rooms stay even when the server no longer lists them.
    QSet<qint64> deletable = storedIds;
    for (const auto& room : stored) {
        if (room.hidden.value_or(false)) deletable.remove(room.id);
    }
    co_await _db.replaceRooms(rows, deletable);
}

MirtRoomView MirtChatRepository::mergeRoom(const std::optional<MirtRoomView>& stored,
                                           MirtRoomView server) {
    if (!stored) return server;
    MirtRoomView merged = std::move(server);
    const auto storedLast = lastMessageIdOf(*stored);
    const auto serverLast = lastMessageIdOf(merged);
    if (compareMirtId(storedLast, serverLast) > 0) {
        // The client already holds a newer message than the server's snapshot.
        merged.lastMessage = stored->lastMessage;
        merged.lastMessageAt = stored->lastMessageAt;
        merged.unread = std::max(merged.unread, stored->unread);
        merged.mentionUnread = std::max(merged.mentionUnread, stored->mentionUnread);
    } else if (stored->lastMessage && merged.lastMessage &&
               stored->lastMessage->id == merged.lastMessage->id) {
        merged.lastMessage = mirtMergeCached(*stored->lastMessage, *merged.lastMessage);
    }
    const QString mark = maxMirtId(stored->lastReadId, merged.lastReadId).value_or(merged.lastReadId);
    if (compareMirtId(mark, merged.lastReadId) == 0) return merged;
    // The client read further than the server knows.
    merged.lastReadId = mark;
    if (!merged.lastMessage || compareMirtId(mark, merged.lastMessage->id) >= 0) {
        merged.unread = 0;
        merged.mentionUnread = 0;
    }
    return merged;
}

QCoro::Task<bool> MirtChatRepository::applyServerRoom(MirtRoomView server, bool allowAdd) {
    const auto stored = co_await _db.roomById(server.id);
    const bool knownHidden =
        (stored && stored->hidden.value_or(false)) || _hiddenRooms.contains(server.id);
    if (stored && stored->archivedAt.has_value() != server.archivedAt.has_value()) {
        ++_roomListEpoch;
        scheduleMyTodosRefresh();
    }
    const bool hidden = server.hidden.value_or(knownHidden);
    if (hidden) {
        markHidden(server.id, stored && !stored->name.isEmpty() ? stored->name : server.name);
        if (stored) {
            server.hidden = true;
            co_await _db.upsertRoom(mergeRoom(stored, server));
        }
        co_return false;
    }
    const bool wasHidden = _hiddenRooms.remove(server.id);
    if (wasHidden || (stored && stored->hidden.value_or(false))) ++_roomListEpoch;
    if (!stored && !allowAdd) co_return false;
    server.hidden = false;
    co_await _db.upsertRoom(mergeRoom(stored, server));
    co_return !stored && !knownHidden;
}

void MirtChatRepository::markHidden(qint64 roomId, const QString& name) {
    if (!_hiddenRooms.contains(roomId)) {
        _hiddenRooms.insert(roomId);
        ++_roomListEpoch;
    }
    renameMyTodosRoom(roomId, name);
}

void MirtChatRepository::forgetRoom(qint64 roomId) {
    _hiddenRooms.remove(roomId);
    ++_roomListEpoch;
    if (_pins.remove(roomId)) _pinsChanged.add(roomId);
    if (_reads.remove(roomId)) _readsChanged.add(roomId);
    _detailLoaded.remove(roomId);
    // A detail request still in flight must not store the room again.
    _forgotten[roomId] += 1;
    forgetRoomTodos(roomId);
}

// ---- resync ----

QCoro::Task<void> MirtChatRepository::resync(int generation) {
    const auto self = shared_from_this();
    const int epoch = _roomListEpoch;
    auto fetch = mirtCapture(resyncFetch(generation, epoch));
    const auto outcome = co_await std::move(fetch);
    if (outcome.error && !_disposed) report(outcome.error, u"Velkin resync 重抓失敗"_s);
    if (_disposed) co_return;
    if (const auto focus = _socket->focusedRoom()) co_await syncRoomLatest(*focus);
}

QCoro::Task<void> MirtChatRepository::resyncFetch(int generation, int epoch) {
    const auto self = shared_from_this();
    const auto storedIds = co_await _db.roomIds();
    const auto newest = co_await _db.newestMessageIdsByRoom();
    const auto rooms = co_await _api->rooms(_cancel);
    if (_disposed) co_return;
    std::function<QCoro::Task<void>()> write = [self, rooms, storedIds, newest, generation, epoch] {
        return self->resyncWrite(rooms, storedIds, newest, generation, epoch);
    };
    co_await serial<void>(std::move(write));
}

QCoro::Task<void> MirtChatRepository::resyncWrite(QList<MirtRoomView> rooms, QSet<qint64> storedIds,
                                                  QHash<qint64, QString> newest, int generation,
                                                  int epoch) {
    if (epoch == _roomListEpoch) {
        co_await replaceRooms(rooms, storedIds);
    } else {
        spawnReported(refreshRoomsTask(), u"resync 後重抓聊天室列表失敗"_s);
    }
    // An old connection's resync never marks the new one caught up.
    if (_socket->generation() != generation || _socket->state() != MirtConnState::connected) co_return;
    const auto pending = _readyGeneration == generation ? _pendingMax : std::nullopt;
    const auto mark = maxMirtId(maxLastMessageId(rooms), pending);
    co_await markSkippedRooms(rooms, newest);
    co_await _db.advanceMaxSeenId(mark.value_or(u"0"_s));
    markCaughtUp(generation);
}

QCoro::Task<void> MirtChatRepository::markSkippedRooms(QList<MirtRoomView> server,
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
    const auto storedIds = co_await _db.roomIds();
    for (const qint64 roomId : storedIds) {
        const auto held = newest.constFind(roomId);
        if (!listed.contains(roomId) && held != newest.cend()) co_await markStaleAfter(roomId, *held);
    }
}

QCoro::Task<void> MirtChatRepository::markStaleAfter(qint64 roomId, QString messageId) {
    _staleCounters[roomId] += 1;
    const QString key = MirtSyncKeys::staleAfter(roomId);
    // The earliest mark wins.
    if (!co_await _db.getSync(key)) co_await _db.setSync(key, messageId);
}

std::optional<QString> MirtChatRepository::maxLastMessageId(const QList<MirtRoomView>& rooms) {
    std::optional<QString> best;
    for (const auto& room : rooms) best = maxMirtId(best, lastMessageIdOf(room));
    return best;
}

// ---- the latest page of a room ----

QCoro::Task<bool> MirtChatRepository::syncRoomLatest(qint64 roomId) {
    const auto self = shared_from_this();
    const int staleCount = _staleCounters.value(roomId);
    auto fetch = mirtCapture(_api->messages(roomId, 50, std::nullopt, _cancel));
    const auto page = co_await std::move(fetch);
    if (_disposed) co_return false;
    const QString reason = u"同步聊天室 "_s + QString::number(roomId) + u" 訊息失敗"_s;
    if (page.error) {
        report(page.error, reason);
        co_return false;
    }
    std::function<QCoro::Task<void>()> apply = [self, roomId, fetched = *page.value, staleCount] {
        return self->applyLatestPage(roomId, fetched, staleCount);
    };
    auto applying = mirtCapture(serial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    if (applied.error) {
        report(applied.error, reason);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> MirtChatRepository::applyLatestPage(qint64 roomId, MirtMessagesRes page,
                                                      int staleCount) {
    const auto newest = co_await _db.newestMessageId(roomId);
    const std::optional<QString> firstId =
        page.messages.isEmpty() ? std::nullopt : std::optional<QString>(page.messages.first().id);
    const auto merged = co_await mergeIncoming(page.messages);
    const auto oldest = co_await _db.oldestMessageId(roomId);
    const auto staleMark = co_await _db.getSync(MirtSyncKeys::staleAfter(roomId));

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
    co_await _db.transaction<void>(std::move(body));

    if (failures->count > 0) {
        report(failures->first, u"聊天室 "_s + QString::number(roomId) + u" 舊訊息解碼失敗（"_s +
                                    QString::number(failures->count) + u" 筆，已略過）"_s);
    }

    const auto room = co_await _db.roomById(roomId);
    if (!room || merged.list.isEmpty()) co_return;
    const MirtMessageView& latest = merged.list.last();
    const int order = compareMirtId(latest.id, lastMessageIdOf(*room));
    if (order < 0) co_return;
    MirtRoomView row = *room;
    row.lastMessage = order == 0 && room->lastMessage ? mirtMergeCached(*room->lastMessage, latest) : latest;
    row.lastMessageAt = latest.createdAt;
    // A page sync leaves the unread counts alone.
    if (row != *room) co_await _db.upsertRoom(row);
}

QCoro::Task<void> MirtChatRepository::writeLatestPage(MirtDatabase tx, qint64 roomId,
                                                      MirtMessagesRes page,
                                                      QList<MirtMessageView> merged, bool hadStored,
                                                      bool gap, std::optional<QString> staleMark,
                                                      int staleCount,
                                                      std::shared_ptr<DecodeFailures> failures) {
    if (!hadStored || gap) {
        co_await tx.setSync(MirtSyncKeys::hasOlder(roomId), page.hasMore ? u"1"_s : u"0"_s);
    }
    if (gap) {
        const QString firstId = page.messages.first().id;
        MirtDatabase::DecodeErrorHandler onError = [failures](std::exception_ptr error, QString) {
            if (!failures->first) failures->first = error;
            ++failures->count;
        };
        const auto older = co_await tx.messagesOlderThan(roomId, firstId, std::move(onError));
        // The window restarts at the page; what the dropped messages taught stays known.
        noteRecalled(older);
        for (const auto& m : older) _todoVerSeen.note(m);
        co_await tx.clearRoomMessagesOlderThan(roomId, firstId);
    }
    co_await tx.upsertMessages(merged, _me.id);
    // A mark set while the page was on its way stays.
    if (staleMark && !(page.messages.isEmpty() && page.hasMore) &&
        _staleCounters.value(roomId) == staleCount) {
        co_await tx.deleteSync(MirtSyncKeys::staleAfter(roomId));
    }
}
