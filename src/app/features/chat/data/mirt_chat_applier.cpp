// MirtChatRepository: how server messages, updates, read marks and nudges reach the database.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/logic/files/mirt_file_urls.h"
#include "features/chat/logic/mirt_version_merges.h"
#include "features/chat/models/mirt_id.h"

using namespace Qt::StringLiterals;

namespace {

// Merges message into its pinned copy; false when it is not pinned. A recalled pin stays so.
bool mergeIntoPins(QList<MirtMessageView>& pins, const MirtMessageView& message) {
    bool found = false;
    for (auto& pinned : pins) {
        if (pinned.id != message.id) continue;
        found = true;
        if (!pinned.recalledAt || message.recalledAt) pinned = mirtKeepNewerVersions(pinned, message);
    }
    return found;
}

}  // namespace

void MirtChatRepository::noteRecalled(const QList<MirtMessageView>& messages) {
    for (const auto& m : messages) {
        if (m.recalledAt && !m.id.isEmpty()) _recalledIds.insert(m.id);
    }
}

QCoro::Task<MirtChatRepository::Merged> MirtChatRepository::mergeIncoming(
    QList<MirtMessageView> incoming) {
    QStringList ids;
    ids.reserve(incoming.size());
    for (const auto& m : incoming) {
        if (!m.id.isEmpty()) ids.append(m.id);
    }
    const auto stored = co_await _db.messagesByIds(ids);
    noteRecalled(stored.values());
    noteRecalled(incoming);
    const QString now = nowIso();
    const qint64 nowMs = serverNowMs();

    Merged out;
    out.list.reserve(incoming.size());
    for (const auto& m : incoming) {
        const auto it = m.id.isEmpty() ? stored.cend() : stored.constFind(m.id);
        const bool has = it != stored.cend();
        MirtMessageView result;
        if (has && it->recalledAt && !m.recalledAt) {
            // Recall wins over a late live copy.
            result = *it;
        } else {
            result = m;
            if (!result.recalledAt && _recalledIds.contains(result.id)) {
                result = mirtApplyRecalledId(result, _recalledIds, now);
            }
            result = _todoVerSeen.apply(result);
            if (has) result = mirtKeepFileUrls(*it, mirtKeepNewerVersions(*it, result), nowMs);
        }
        _todoVerSeen.note(result);
        if (has) out.existing.insert(m.id);
        out.list.append(std::move(result));
    }
    co_return out;
}

QCoro::Task<void> MirtChatRepository::applyMessages(QList<MirtMessageView> messages) {
    if (messages.isEmpty()) co_return;
    const auto self = shared_from_this();
    auto merged = co_await mergeIncoming(messages);
    // Messages and the room rows they change commit together: watchers see both at once.
    std::function<QCoro::Task<void>(MirtDatabase)> store = [self, merged](MirtDatabase tx) {
        return self->storeMessages(tx, merged);
    };
    co_await _db.transaction<void>(std::move(store));
}

QCoro::Task<void> MirtChatRepository::storeMessages(MirtDatabase tx, Merged merged) {
    co_await tx.upsertMessages(merged.list, _me.id);

    // Rooms in order of first appearance, each with its messages' positions in input order.
    QList<qint64> order;
    QHash<qint64, QList<qsizetype>> groups;
    for (qsizetype i = 0; i < merged.list.size(); ++i) {
        const qint64 roomId = merged.list[i].roomId;
        auto it = groups.find(roomId);
        if (it == groups.end()) {
            order.append(roomId);
            it = groups.insert(roomId, {});
        }
        it->append(i);
    }

    for (const qint64 roomId : order) {
        const auto& group = groups[roomId];
        const auto stored = co_await tx.roomById(roomId);
        bool wakes = false;
        bool changes = false;
        for (const qsizetype i : group) {
            const auto& m = merged.list[i];
            if (merged.existing.contains(m.id)) continue;
            const auto event = m.systemEvent();
            if (event != MirtSystemEvent::roomArchived) wakes = true;
            if (event == MirtSystemEvent::roomArchived || event == MirtSystemEvent::roomTemporaryChanged) {
                changes = true;
            }
        }
        if (changes) {
            ++_roomListEpoch;
            scheduleMyTodosRefresh();
        }
        if (!stored) {
            // The room's detail brings its row.
            if (wakes) _hiddenRooms.remove(roomId);
            fetchRoom(roomId);
            continue;
        }
        if (changes) fetchRoom(roomId);
        MirtRoomView row = *stored;
        for (const qsizetype i : group) {
            const auto& m = merged.list[i];
            foldMessage(row, m, !merged.existing.contains(m.id));
        }
        // A new message brings a hidden room back; an archive notice alone does not.
        if (stored->hidden.value_or(false) && wakes) {
            _hiddenRooms.remove(roomId);
            ++_roomListEpoch;
            row.hidden = false;
        }
        if (row != *stored) co_await tx.upsertRoom(row);
    }
}

void MirtChatRepository::foldMessage(MirtRoomView& room, const MirtMessageView& message,
                                     bool isNew) const {
    if (!room.lastMessage || compareMirtId(message.id, room.lastMessage->id) > 0) {
        room.lastMessage = message;
        room.lastMessageAt = message.createdAt;
    } else if (room.lastMessage->id == message.id) {
        room.lastMessage = mirtMergeCached(*room.lastMessage, message);
    }

    if (message.senderId == _me.id) {
        room.lastReadId = maxMirtId(room.lastReadId, message.id).value_or(room.lastReadId);
        const MirtIdText newestId = room.lastMessage ? MirtIdText(room.lastMessage->id) : MirtIdText();
        if (compareMirtId(room.lastReadId, newestId) >= 0) {
            room.unread = 0;
            room.mentionUnread = 0;
        }
        return;
    }
    if (!isNew || message.recalledAt) return;
    if (compareMirtId(message.id, room.lastReadId) <= 0) return;
    room.unread += 1;
    if (room.type != MirtRoomType::direct && mirtMentionsMe(message, _me.id)) room.mentionUnread += 1;
}

QCoro::Task<void> MirtChatRepository::applyUpdate(MirtMessageView update) {
    const auto stored = co_await _db.messageById(update.id);
    if (update.recalledAt || (stored && stored->recalledAt)) _recalledIds.insert(update.id);
    const bool outdated = !update.recalledAt && _recalledIds.contains(update.id);
    const MirtMessageView applied =
        outdated ? mirtApplyRecalledId(update, _recalledIds, nowIso()) : update;

    const qint64 seenVer = _todoVerSeen.note(applied);
    MirtMessageView current = _todoVerSeen.apply(applied);
    MirtMessageView announce;
    if (!outdated) {
        if (stored) {
            current = mirtKeepFileUrls(*stored, mirtKeepNewerVersions(*stored, current), serverNowMs());
            co_await _db.updateMessageIfExists(current);
        }
        const auto room = co_await _db.roomById(current.roomId);
        if (room && room->lastMessage && room->lastMessage->id == current.id) {
            MirtRoomView row = *room;
            row.lastMessage = mirtMergeCached(*room->lastMessage, current);
            if (row != *room) co_await _db.upsertRoom(row);
        }
        const auto pins = _pins.constFind(current.roomId);
        if (pins != _pins.cend()) {
            QList<MirtMessageView> rebuilt = *pins;
            if (mergeIntoPins(rebuilt, applied)) setPins(current.roomId, rebuilt);
        }
        // A detail answer on its way may predate this update.
        if (const auto buffer = _detailBuffers.find(current.roomId); buffer != _detailBuffers.end()) {
            buffer->append(applied);
        }
        announce = current;
    } else {
        announce = stored ? *stored : applied;
    }
    applyUpdateToTodos(applied, seenVer);
    _messageUpdates.add(announce);
}

QCoro::Task<void> MirtChatRepository::applyRead(qint64 roomId, qint64 userId, QString lastReadId) {
    if (userId != _me.id) {
        _reads[roomId] = mergeMirtReads(_reads.value(roomId), MirtReadMarks{{userId, lastReadId}});
        _readsChanged.add(roomId);
        co_return;
    }
    const auto room = co_await _db.roomById(roomId);
    if (!room) co_return;
    const QString mark = maxMirtId(room->lastReadId, lastReadId).value_or(room->lastReadId);
    if (mark == room->lastReadId) co_return;
    MirtRoomView row = *room;
    row.lastReadId = mark;
    const std::optional<QString> newestId =
        row.lastMessage ? std::optional<QString>(row.lastMessage->id) : std::nullopt;
    if (compareMirtId(mark, newestId) >= 0) {
        row.unread = 0;
        row.mentionUnread = 0;
    }
    co_await _db.upsertRoom(row);
}

QCoro::Task<void> MirtChatRepository::applyBuzz(MirtBuzzView buzz,
                                                std::optional<MirtMessageView> message) {
    if (!message) message = co_await _db.messageById(buzz.messageId);
    if (!message || message->id != buzz.messageId) co_return;
    MirtBuzzView kept = buzz;
    if (message->buzz) {
        const auto& own = *message->buzz;
        if (own.id > buzz.id || (own.id == buzz.id && own.ver > buzz.ver)) kept = own;
    }
    MirtMessageView updated = *message;
    updated.buzz = kept;
    co_await applyUpdate(updated);
}

QCoro::Task<MirtBuzzView> MirtChatRepository::startBuzz(QString messageId,
                                                        std::optional<QList<qint64>> userIds) {
    const auto self = shared_from_this();
    const MirtBuzzView buzz = co_await _api->buzz(messageId, userIds, _cancel);
    if (!_disposed) {
        std::function<QCoro::Task<void>()> apply = [self, buzz] {
            return self->applyBuzz(buzz, std::nullopt);
        };
        auto applying = mirtCapture(serial<void>(std::move(apply)));
        const auto applied = co_await std::move(applying);
        // Disposed meanwhile: the caller still gets the server's nudge.
        if (applied.error && !_disposed) std::rethrow_exception(applied.error);
    }
    co_return buzz;
}

QCoro::Task<void> MirtChatRepository::applyOwnMessage(MirtMessageView message) {
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>()> apply = [self, message] {
        return self->applyMessages({message});
    };
    co_await serial<void>(std::move(apply));
    if (!message.clientMsgId) co_return;
    // A copy: completing resumes the waiting send, which may drop the map entry.
    const auto it = _sendWaiters.constFind(*message.clientMsgId);
    if (it == _sendWaiters.cend()) co_return;
    auto waiter = *it;
    waiter.complete(message);
}

QCoro::Task<void> MirtChatRepository::rotateImage(QString messageId, QString fileId, int degrees) {
    const auto self = shared_from_this();
    // A multiple of 90 turns into 0, 90, 180 or 270; anything else is sent as 0.
    const int rotation = degrees % 90 == 0 ? ((degrees % 360) + 360) % 360 : 0;
    const MirtMessageView updated = co_await _api->rotateImage(messageId, fileId, rotation);
    if (_disposed) co_return;
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->applyUpdate(updated); };
    co_await serial<void>(std::move(apply));
}

void MirtChatRepository::onRoomArchivedError(std::optional<qint64> roomId) {
    if (_disposed) return;
    QList<qint64> rooms;
    if (roomId) rooms.append(*roomId);
    if (const auto focus = _socket->focusedRoom(); focus && !rooms.contains(*focus)) rooms.append(*focus);
    for (const qint64 id : rooms) fetchRoom(id);
    if (!roomId) spawnReported(refreshRoomsTask(), u"封存後重抓聊天室列表失敗"_s);
    scheduleMyTodosRefresh();
}

void MirtChatRepository::fetchRoom(qint64 roomId) {
    spawnReported(fetchRoomDetail(roomId, true, true),
                  u"取得聊天室 "_s + QString::number(roomId) + u" 失敗"_s);
}

QCoro::Task<void> MirtChatRepository::fetchRoomDetail(qint64 roomId, bool addRoom, bool force) {
    const auto self = shared_from_this();
    co_await roomDetail(roomId, addRoom, force);
}

QCoro::Task<MirtRoomDetailRes> MirtChatRepository::roomDetail(qint64 roomId, bool addRoom,
                                                              bool force) {
    const auto self = shared_from_this();
    if (!force) {
        const auto running = _detailFetches.constFind(roomId);
        if (running != _detailFetches.cend() && running->generation == _detailGeneration) {
            const auto shared = running->task;
            co_return co_await shared.get();
        }
    } else {
        _detailLoaded.remove(roomId);
    }
    const int generation = _detailGeneration;
    SharedTask<MirtRoomDetailRes> fetch(fetchDetail(roomId, generation, addRoom));
    _detailFetches.insert(roomId, DetailFetch{fetch, generation});
    mirtSpawn(afterDetail(roomId, fetch));
    co_return co_await fetch.get();
}

void MirtChatRepository::outdateRoomDetail(qint64 roomId) { _detailFetches.remove(roomId); }

QCoro::Task<void> MirtChatRepository::afterDetail(qint64 roomId, SharedTask<MirtRoomDetailRes> fetch) {
    const auto self = shared_from_this();
    co_await mirtCapture(fetch.get());
    const auto record = _detailFetches.constFind(roomId);
    if (record != _detailFetches.cend() && record->task == fetch) _detailFetches.erase(record);
}

QCoro::Task<MirtRoomDetailRes> MirtChatRepository::fetchDetail(qint64 roomId, int generation,
                                                               bool addRoom) {
    const auto self = shared_from_this();
    const int number = ++_detailFetchNumber[roomId];
    if (!_detailBuffers.contains(roomId)) _detailBuffers.insert(roomId, {});
    const int forgotten = _forgotten.value(roomId);
    MirtRoomDetailRes detail;
    try {
        detail = co_await _api->room(roomId, _cancel);
    } catch (...) {
        if (_detailFetchNumber.value(roomId) == number) _detailBuffers.remove(roomId);
        throw;
    }
    if (_disposed || _detailFetchNumber.value(roomId) != number) co_return detail;
    std::function<QCoro::Task<void>()> apply = [self, roomId, detail, generation, number, forgotten,
                                                addRoom] {
        return self->applyRoomDetail(roomId, detail, generation, number, forgotten, addRoom);
    };
    auto applying = mirtCapture(serial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    // Disposed meanwhile: the caller still gets the answer.
    if (applied.error && !_disposed) std::rethrow_exception(applied.error);
    co_return detail;
}

QCoro::Task<void> MirtChatRepository::applyRoomDetail(qint64 roomId, MirtRoomDetailRes detail,
                                                      int generation, int number, int forgotten,
                                                      bool addRoom) {
    if (_detailFetchNumber.value(roomId) != number) co_return;
    const auto buffered = _detailBuffers.take(roomId);
    // A room left while the request ran is not stored again.
    if (_forgotten.value(roomId) != forgotten) co_return;
    if (co_await applyServerRoom(detail.room, addRoom)) scheduleMyTodosRefresh();
    QList<MirtMessageView> pins = detail.pins;
    for (const auto& update : buffered) mergeIntoPins(pins, update);
    setPins(roomId, pins);
    setTodos(roomId, todoSnapshot(detail.todos, buffered, {}, 100));
    _detailLoaded.insert(roomId, std::max(_detailLoaded.value(roomId, -1), generation));
    MirtReadMarks reads;
    for (const auto& member : detail.members) {
        if (member.id != _me.id) reads.insert(member.id, member.lastReadId);
    }
    _reads[roomId] = mergeMirtReads(_reads.value(roomId), reads);
    _readsChanged.add(roomId);
}

bool MirtChatRepository::isDetailStale(qint64 roomId) const {
    const auto it = _detailLoaded.constFind(roomId);
    return it == _detailLoaded.cend() || *it != _detailGeneration;
}

void MirtChatRepository::setPins(qint64 roomId, QList<MirtMessageView> pins) {
    // A stale list may still show a message recalled since.
    noteRecalled(pins);
    const QString now = nowIso();
    for (auto& pinned : pins) pinned = _todoVerSeen.apply(mirtApplyRecalledId(pinned, _recalledIds, now));
    for (const auto& pinned : pins) _todoVerSeen.note(pinned);
    _pins.insert(roomId, std::move(pins));
    _pinsChanged.add(roomId);
}

