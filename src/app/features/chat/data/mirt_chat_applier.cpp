// The chat repository's applier: how server messages, updates, read marks, nudges, rooms and
// room details reach the database and the caches.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_todos.h"
#include "foundation/async/spawn.h"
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
        // A recalled pin left as it is still counts as found, so applyUpdate sets and announces
        // the list in that case too.
        found = true;
        if (!pinned.recalledAt || message.recalledAt) pinned = mirtKeepNewerVersions(pinned, message);
    }
    return found;
}

}  // namespace

MirtChatApplier::MirtChatApplier(std::shared_ptr<MirtChatShared> shared,
                                 std::shared_ptr<MirtChatTodos> todos)
    : _s(std::move(shared)), _todos(std::move(todos)) {}

// Reconciles a batch with the stored copies, read in one query, without writing messages. The
// result keeps the input's order and length; existing holds the ids that already had a row, which
// storeMessages needs to count each message as unread once.
QCoro::Task<MirtChatApplier::Merged> MirtChatApplier::mergeIncoming(
    QList<MirtMessageView> incoming) {
    QStringList ids;
    ids.reserve(incoming.size());
    for (const auto& m : incoming) {
        if (!m.id.isEmpty()) ids.append(m.id);
    }
    const auto stored = co_await _s->db.messagesByIds(ids);
    // Both calls come before the loop, which reads recalledIds, so a recall anywhere in the batch
    // also reaches a live copy of the same message earlier in it.
    _s->noteRecalled(stored.values());
    _s->noteRecalled(incoming);
    const QString now = _s->nowIso();
    const qint64 nowMs = _s->serverNowMs();

    Merged out;
    out.list.reserve(incoming.size());
    for (const auto& m : incoming) {
        // A message without an id matches no stored copy and passes through as new.
        const auto it = m.id.isEmpty() ? stored.cend() : stored.constFind(m.id);
        const bool has = it != stored.cend();
        MirtMessageView result;
        if (has && it->recalledAt && !m.recalledAt) {
            // Recall wins over a late live copy.
            result = *it;
        } else {
            result = m;
            if (!result.recalledAt && _s->recalledIds.contains(result.id)) {
                result = mirtApplyRecalledId(result, _s->recalledIds, now);
            }
            result = _s->todoVerSeen.apply(result);
            if (has) result = mirtKeepFileUrls(*it, mirtKeepNewerVersions(*it, result), nowMs);
        }
        // Noted after the merge, so the version recorded is that of the copy about to be stored.
        _s->todoVerSeen.note(result);
        if (has) out.existing.insert(m.id);
        out.list.append(std::move(result));
    }
    co_return out;
}

// The merge reads the database before the transaction opens; only the writes run inside it. An
// empty batch opens no transaction.
QCoro::Task<void> MirtChatApplier::applyMessages(QList<MirtMessageView> messages) {
    if (messages.isEmpty()) co_return;
    // Keeps the applier alive across the awaits below; this needs the applier to be owned by a
    // shared_ptr.
    const auto self = shared_from_this();
    auto merged = co_await mergeIncoming(messages);
    // Messages and the room rows they change commit together: watchers see both at once.
    std::function<QCoro::Task<void>(MirtDatabase)> store = [self, merged](MirtDatabase tx) {
        // The lambda only hands on the task. storeMessages takes tx and merged by value, so its
        // coroutine frame holds its own copies.
        return self->storeMessages(tx, merged);
    };
    co_await _s->db.transaction<void>(std::move(store));
}

// Writes the messages, then handles each room once: its row is read a single time, takes in all
// the room's messages in memory and is written back at most once.
QCoro::Task<void> MirtChatApplier::storeMessages(MirtDatabase tx, Merged merged) {
    co_await tx.upsertMessages(merged.list, _s->me.id);

    // Rooms in order of first appearance, each with its messages' positions in input order.
    QList<qint64> order;
    QHash<qint64, QList<qsizetype>> groups;
    // Messages for rooms 7, 9, 7 give the order [7, 9] and the positions 7: [0, 2] and 9: [1].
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
            // Only messages without an earlier row can wake a room or trigger a refetch, so a
            // repeated archive notice has no effect here. An ordinary message wakes, roomArchived
            // only changes, and roomTemporaryChanged does both.
            if (merged.existing.contains(m.id)) continue;
            const auto event = m.systemEvent();
            if (event != MirtSystemEvent::roomArchived) wakes = true;
            if (event == MirtSystemEvent::roomArchived || event == MirtSystemEvent::roomTemporaryChanged) {
                changes = true;
            }
        }
        if (changes) {
            ++_s->roomListEpoch;
            _todos->scheduleMyTodosRefresh();
        }
        // With no row there is nothing to fold into. The room leaves _hiddenRooms before the fetch
        // because applyServerRoom falls back on that set when the answer has no hidden flag, and
        // would then not add the room.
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
            ++_s->roomListEpoch;
            row.hidden = false;
        }
        // An unchanged row is not written, so a repeated message causes no needless room update.
        if (row != *stored) co_await tx.upsertRoom(row);
    }
}

// Brings one message into a room row in memory; the caller stores the row. With the read mark at
// m2, a new m3 from someone else raises unread by one, while a late m1 leaves it alone.
void MirtChatApplier::foldMessage(MirtRoomView& room, const MirtMessageView& message,
                                     bool isNew) const {
    // lastMessageAt moves only together with a newer message. A further copy of the current last
    // message is merged into it, and an older message changes neither field.
    if (!room.lastMessage || compareMirtId(message.id, room.lastMessage->id) > 0) {
        room.lastMessage = message;
        room.lastMessageAt = message.createdAt;
    } else if (room.lastMessage->id == message.id) {
        room.lastMessage = mirtMergeCached(*room.lastMessage, message);
    }

    // One's own message counts as read up to itself and never raises unread. If own m5 arrives
    // when the last message is m7, the mark moves to m5 but the counters stay, since m6 and m7 may
    // still be unread.
    if (message.senderId == _s->me.id) {
        room.lastReadId = maxMirtId(room.lastReadId, message.id).value_or(room.lastReadId);
        // Read after the last message was updated above, so one's own newest message reaches the
        // end of the room and clears the counters.
        const MirtIdText newestId = room.lastMessage ? MirtIdText(room.lastMessage->id) : MirtIdText();
        if (compareMirtId(room.lastReadId, newestId) >= 0) {
            room.unread = 0;
            room.mentionUnread = 0;
        }
        return;
    }
    // A message that already had a row was counted when it first came in, and a recalled one is
    // not counted.
    if (!isNew || message.recalledAt) return;
    if (compareMirtId(message.id, room.lastReadId) <= 0) return;
    room.unread += 1;
    // A mention is counted on top of unread, not instead of it. Direct rooms keep no mention
    // count.
    if (room.type != MirtRoomType::direct && mirtMentionsMe(message, _s->me.id)) room.mentionUnread += 1;
}

QCoro::Task<void> MirtChatApplier::applyUpdate(MirtMessageView update) {
    const auto stored = co_await _s->db.messageById(update.id);
    if (update.recalledAt || (stored && stored->recalledAt)) _s->recalledIds.insert(update.id);
    const bool outdated = !update.recalledAt && _s->recalledIds.contains(update.id);
    const MirtMessageView applied =
        outdated ? mirtApplyRecalledId(update, _s->recalledIds, _s->nowIso()) : update;

    const qint64 seenVer = _s->todoVerSeen.note(applied);
    MirtMessageView current = _s->todoVerSeen.apply(applied);
    MirtMessageView announce;
    if (!outdated) {
        if (stored) {
            current = mirtKeepFileUrls(*stored, mirtKeepNewerVersions(*stored, current), _s->serverNowMs());
            co_await _s->db.updateMessageIfExists(current);
        }
        // Only the embedded last message is refreshed; lastMessageAt, the read mark and the
        // counters stay, because an update is not a new message.
        const auto room = co_await _s->db.roomById(current.roomId);
        if (room && room->lastMessage && room->lastMessage->id == current.id) {
            MirtRoomView row = *room;
            row.lastMessage = mirtMergeCached(*room->lastMessage, current);
            if (row != *room) co_await _s->db.upsertRoom(row);
        }
        const auto pins = _s->pins.constFind(current.roomId);
        if (pins != _s->pins.cend()) {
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
    _todos->applyUpdateToTodos(applied, seenVer);
    _s->messageUpdates.add(announce);
}

// Other members' marks live in the reads cache, one's own in the room row, where it also drives
// the unread counters.
QCoro::Task<void> MirtChatApplier::applyRead(qint64 roomId, qint64 userId, QString lastReadId) {
    if (userId != _s->me.id) {
        _s->reads[roomId] = mergeMirtReads(_s->reads.value(roomId), MirtReadMarks{{userId, lastReadId}});
        _s->readsChanged.add(roomId);
        co_return;
    }
    const auto room = co_await _s->db.roomById(roomId);
    if (!room) co_return;
    // The mark only moves forward: with m8 stored, a late m5 yields m8 again and nothing is
    // written.
    const QString mark = maxMirtId(room->lastReadId, lastReadId).value_or(room->lastReadId);
    if (mark == room->lastReadId) co_return;
    MirtRoomView row = *room;
    row.lastReadId = mark;
    const std::optional<QString> newestId =
        row.lastMessage ? std::optional<QString>(row.lastMessage->id) : std::nullopt;
    // A mark short of the newest message leaves the counters as they are, since the number of
    // messages after it is not worked out here.
    if (compareMirtId(mark, newestId) >= 0) {
        row.unread = 0;
        row.mentionUnread = 0;
    }
    co_await _s->db.upsertRoom(row);
}

// Puts the nudge into its message and sends that through applyUpdate, so the recall and version
// rules hold here too. The caller may pass the message to spare the lookup; one that is unknown or
// has another id ends the call quietly.
QCoro::Task<void> MirtChatApplier::applyBuzz(MirtBuzzView buzz,
                                                std::optional<MirtMessageView> message) {
    if (!message) message = co_await _s->db.messageById(buzz.messageId);
    if (!message || message->id != buzz.messageId) co_return;
    MirtBuzzView kept = buzz;
    if (message->buzz) {
        const auto& own = *message->buzz;
        // The higher id wins, then the higher ver: a held 4 with ver 3 beats an incoming 4 with
        // ver 2, but gives way to 5 with ver 1.
        if (own.id > buzz.id || (own.id == buzz.id && own.ver > buzz.ver)) kept = own;
    }
    MirtMessageView updated = *message;
    updated.buzz = kept;
    co_await applyUpdate(updated);
}

// Starts a forced fetch that may add the room and does not wait for it; a failure is reported with
// the text below.
void MirtChatApplier::fetchRoom(qint64 roomId) {
    _s->spawnReported(fetchRoomDetail(roomId, true, true),
                  u"取得聊天室 "_s + QString::number(roomId) + u" 失敗"_s);
}

// Drops the answer, which gives fetchRoom a task without a result to spawn.
QCoro::Task<void> MirtChatApplier::fetchRoomDetail(qint64 roomId, bool addRoom, bool force) {
    const auto self = shared_from_this();
    co_await roomDetail(roomId, addRoom, force);
}

// Without force, a caller joins the fetch already running for the room if it belongs to the
// current generation, and shares its answer, its failure and its addRoom choice. With force, a new
// fetch starts and the detail counts as stale until an answer is applied.
QCoro::Task<MirtRoomDetailRes> MirtChatApplier::roomDetail(qint64 roomId, bool addRoom,
                                                              bool force) {
    const auto self = shared_from_this();
    if (!force) {
        const auto running = _detailFetches.constFind(roomId);
        if (running != _detailFetches.cend() && running->generation == _detailGeneration) {
            // Copied out before the await, because afterDetail may erase the record the iterator
            // points to.
            const auto shared = running->task;
            co_return co_await shared.get();
        }
    } else {
        _detailLoaded.remove(roomId);
    }
    const int generation = _detailGeneration;
    SharedTask<MirtRoomDetailRes> fetch(fetchDetail(roomId, generation, addRoom));
    // The record must be in place before afterDetail starts, which finds it by comparing tasks.
    _detailFetches.insert(roomId, DetailFetch{fetch, generation});
    mirtSpawn(afterDetail(roomId, fetch));
    co_return co_await fetch.get();
}

// Clears the record once the fetch ends, whether it succeeded or failed. A forced fetch may have
// replaced the record meanwhile, so it is erased only if it still holds this task.
QCoro::Task<void> MirtChatApplier::afterDetail(qint64 roomId, SharedTask<MirtRoomDetailRes> fetch) {
    const auto self = shared_from_this();
    co_await mirtCapture(fetch.get());
    const auto record = _detailFetches.constFind(roomId);
    if (record != _detailFetches.cend() && record->task == fetch) _detailFetches.erase(record);
}

QCoro::Task<MirtRoomDetailRes> MirtChatApplier::fetchDetail(qint64 roomId, int generation,
                                                               bool addRoom) {
    const auto self = shared_from_this();
    // The newest fetch of a room outranks the earlier ones. If fetch 2 starts while 1 is running,
    // answer 1 still goes to its caller but is not applied.
    const int number = ++_detailFetchNumber[roomId];
    // While this entry exists, applyUpdate appends to it. A buffer opened by an earlier fetch is
    // kept, along with the updates it has gathered.
    if (!_detailBuffers.contains(roomId)) _detailBuffers.insert(roomId, {});
    // Remembered to notice a forgetRoom during the request: a count that goes from 0 to 1 makes
    // applyRoomDetail drop the answer. Being a count and not a flag, it does not block fetches
    // started afterwards.
    const int forgotten = _forgotten.value(roomId);
    MirtRoomDetailRes detail;
    try {
        detail = co_await _s->api->room(roomId, _s->cancel);
    } catch (...) {
        // When an overtaken fetch fails, the buffer stays, because the newer fetch still needs it.
        if (_detailFetchNumber.value(roomId) == number) _detailBuffers.remove(roomId);
        throw;
    }
    if (_s->disposed || _detailFetchNumber.value(roomId) != number) co_return detail;
    std::function<QCoro::Task<void>()> apply = [self, roomId, detail, generation, number, forgotten,
                                                addRoom] {
        return self->applyRoomDetail(roomId, detail, generation, number, forgotten, addRoom);
    };
    auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    // Disposed meanwhile: the caller still gets the answer.
    if (applied.error && !_s->disposed) std::rethrow_exception(applied.error);
    co_return detail;
}

QCoro::Task<void> MirtChatApplier::applyRoomDetail(qint64 roomId, MirtRoomDetailRes detail,
                                                      int generation, int number, int forgotten,
                                                      bool addRoom) {
    // Checked again because another fetch may have started while this step waited its turn in
    // runSerial.
    if (_detailFetchNumber.value(roomId) != number) co_return;
    const auto buffered = _detailBuffers.take(roomId);
    // A room left while the request ran is not stored again.
    if (_forgotten.value(roomId) != forgotten) co_return;
    if (co_await applyServerRoom(detail.room, addRoom)) _todos->scheduleMyTodosRefresh();
    QList<MirtMessageView> pins = detail.pins;
    // Replays the updates that came in during the request over the answer, in order of arrival.
    for (const auto& update : buffered) mergeIntoPins(pins, update);
    setPins(roomId, pins);
    _todos->setTodos(roomId, _todos->todoSnapshot(detail.todos, buffered, {}, 100));
    // An answer from an older generation cannot lower the value: with 3 recorded, a late 2 leaves
    // 3.
    _detailLoaded.insert(roomId, std::max(_detailLoaded.value(roomId, -1), generation));
    MirtReadMarks reads;
    // One's own mark is left out because it lives in the room row. The others are merged with the
    // cached marks, not put in their place, since applyRead may have brought newer ones.
    for (const auto& member : detail.members) {
        if (member.id != _s->me.id) reads.insert(member.id, member.lastReadId);
    }
    _s->reads[roomId] = mergeMirtReads(_s->reads.value(roomId), reads);
    _s->readsChanged.add(roomId);
}

// A changed _detailGeneration makes all loaded details stale at once, with no need to clear the
// map.
bool MirtChatApplier::isDetailStale(qint64 roomId) const {
    const auto it = _detailLoaded.constFind(roomId);
    return it == _detailLoaded.cend() || *it != _detailGeneration;
}

// Replaces the room's cached pin list as a whole and announces it, even when nothing in it
// differs.
void MirtChatApplier::setPins(qint64 roomId, QList<MirtMessageView> pins) {
    // A stale list may still show a message recalled since.
    _s->noteRecalled(pins);
    const QString now = _s->nowIso();
    for (auto& pinned : pins) pinned = _s->todoVerSeen.apply(mirtApplyRecalledId(pinned, _s->recalledIds, now));
    for (const auto& pinned : pins) _s->todoVerSeen.note(pinned);
    _s->pins.insert(roomId, std::move(pins));
    _s->pinsChanged.add(roomId);
}

// ---- rooms ----

namespace {

std::optional<QString> applierLastMessageId(const MirtRoomView& room) {
    if (!room.lastMessage) return std::nullopt;
    return room.lastMessage->id;
}

}  // namespace

// Merges the server's room list into the stored rows. storedIds names the rows the caller allows
// to be deleted; a stored room outside it is not put up for deletion.
QCoro::Task<void> MirtChatApplier::replaceRooms(QList<MirtRoomView> server,
                                                   QSet<qint64> storedIds) {
    const auto all = co_await _s->db.allRooms();
    QHash<qint64, MirtRoomView> stored;
    for (const auto& room : all) stored.insert(room.id, room);

    QList<MirtRoomView> rows;
    rows.reserve(server.size());
    for (auto room : server) {
        const auto it = stored.constFind(room.id);
        const std::optional<MirtRoomView> held =
            it == stored.cend() ? std::nullopt : std::optional<MirtRoomView>(*it);
        if (held && held->archivedAt.has_value() != room.archivedAt.has_value()) {
            _todos->scheduleMyTodosRefresh();
        }
        if (room.hidden.value_or(false)) {
            // The stored name is preferred unless it is empty. A hidden room without a row is only
            // remembered in _hiddenRooms and gets no row.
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
    co_await _s->db.replaceRooms(rows, deletable);
}

// Takes the server's row as the base and keeps from the stored one only what is further along: a
// newer last message and a later read mark.
MirtRoomView MirtChatApplier::mergeRoom(const std::optional<MirtRoomView>& stored,
                                           MirtRoomView server) {
    if (!stored) return server;
    MirtRoomView merged = std::move(server);
    const auto storedLast = applierLastMessageId(*stored);
    const auto serverLast = applierLastMessageId(merged);
    // With m9 and 3 unread stored against m7 and 1 unread from the server, m9 and 3 stay. The
    // larger count is taken because the server's snapshot may not include the newer message.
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
    // A mark at or past the last message clears the counters. With the mark at m9 and the last
    // message m12, the counts from above stay.
    if (!merged.lastMessage || compareMirtId(mark, merged.lastMessage->id) >= 0) {
        merged.unread = 0;
        merged.mentionUnread = 0;
    }
    return merged;
}

// Stores one room from the server. The result is true only when a row was added for a room not
// known as hidden, not when an existing row was updated.
QCoro::Task<bool> MirtChatApplier::applyServerRoom(MirtRoomView server, bool allowAdd) {
    const auto stored = co_await _s->db.roomById(server.id);
    const bool knownHidden =
        (stored && stored->hidden.value_or(false)) || _hiddenRooms.contains(server.id);
    if (stored && stored->archivedAt.has_value() != server.archivedAt.has_value()) {
        ++_s->roomListEpoch;
        _todos->scheduleMyTodosRefresh();
    }
    // An answer without the flag keeps what is known locally, from the row or from _hiddenRooms.
    const bool hidden = server.hidden.value_or(knownHidden);
    if (hidden) {
        markHidden(server.id, stored && !stored->name.isEmpty() ? stored->name : server.name);
        if (stored) {
            server.hidden = true;
            co_await _s->db.upsertRoom(mergeRoom(stored, server));
        }
        co_return false;
    }
    const bool wasHidden = _hiddenRooms.remove(server.id);
    if (wasHidden || (stored && stored->hidden.value_or(false))) ++_s->roomListEpoch;
    // The hidden mark is already cleared at this point, even though the unknown room is not added.
    if (!stored && !allowAdd) co_return false;
    server.hidden = false;
    co_await _s->db.upsertRoom(mergeRoom(stored, server));
    co_return !stored && !knownHidden;
}

void MirtChatApplier::markHidden(qint64 roomId, const QString& name) {
    if (!_hiddenRooms.contains(roomId)) {
        _hiddenRooms.insert(roomId);
        ++_s->roomListEpoch;
    }
    _todos->renameMyTodosRoom(roomId, name);
}

// Drops what is held in memory for a room; the database row is not touched here. Watchers of pins
// and reads are told only if there was something to remove.
void MirtChatApplier::forgetRoom(qint64 roomId) {
    _hiddenRooms.remove(roomId);
    ++_s->roomListEpoch;
    if (_s->pins.remove(roomId)) _s->pinsChanged.add(roomId);
    if (_s->reads.remove(roomId)) _s->readsChanged.add(roomId);
    _detailLoaded.remove(roomId);
    // A detail request still in flight must not store the room again.
    _forgotten[roomId] += 1;
    _todos->forgetRoomTodos(roomId);
}

