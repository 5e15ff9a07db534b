// The chat repository's timeline window: paging older messages, the floors of a shown window
// and fresh file addresses for what is shown.
#include "features/chat/data/mirt_chat_window.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_sync.h"
#include "features/chat/logic/files/mirt_file_urls.h"
#include "features/chat/logic/mirt_version_merges.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/async/spawn.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Number of messages handed to olderFloorId by olderTimelineFloor and timelineFloorFor;
// hasOlderThanWindow uses 1 instead, as it only asks whether anything lies below.
constexpr int kWindowFloorStep = 50;
constexpr int kFileUrlPage = 100;
// Serves twice: a message tried less than a minute ago is not tried again, and an attempt entry
// this old is dropped, so pruning never removes an entry that still holds back a retry.
constexpr qint64 kFileUrlRetryMs = 60'000;

// Runs inside storeOlderPage's transaction, so the page and the has-older mark are written
// together. The list is taken by value because it has to live in the coroutine's own frame across
// the waits.
QCoro::Task<void> windowWriteOlderPage(MirtDatabase tx, qint64 roomId,
                                       QList<MirtMessageView> messages, qint64 myId, bool more) {
    co_await tx.upsertMessages(std::move(messages), myId);
    co_await tx.setSync(MirtSyncKeys::hasOlder(roomId), more ? u"1"_s : u"0"_s);
}

// One file due for renewal is enough to select the message; a recalled message is left out
// whatever its files say.
bool windowNeedsFreshUrls(const MirtMessageView& message, qint64 nowMs) {
    if (message.recalledAt) return false;
    return std::any_of(message.files.cbegin(), message.files.cend(),
                       [nowMs](const MirtFileRef& f) { return mirtFileNeedsUrlRefresh(f, nowMs); });
}

}  // namespace

MirtChatWindow::MirtChatWindow(std::shared_ptr<MirtChatShared> shared,
                               std::shared_ptr<MirtChatApplier> applier,
                               std::shared_ptr<MirtChatSync> sync)
    : _s(std::move(shared)), _applier(std::move(applier)), _sync(std::move(sync)) {}

// ---- older pages ----

QCoro::Task<bool> MirtChatWindow::loadOlder(qint64 roomId, int limit) {
    // Holds the object for the whole coroutine, since the caller may let go of it during any of
    // the waits below.
    const auto self = shared_from_this();
    const auto oldest = co_await _s->db.oldestMessageId(roomId);
    if (_s->disposed) throw MirtChatDisposed();
    // With nothing stored there is no id to page below, so the latest messages are synced instead
    // and the answer comes from the stored mark.
    if (!oldest) {
        co_await _sync->syncRoomLatest(roomId);
        if (_s->disposed) throw MirtChatDisposed();
        co_return co_await hasOlder(roomId);
    }
    const auto page = co_await _s->api->messages(roomId, limit, *oldest, _s->cancel);
    if (_s->disposed) throw MirtChatDisposed();
    // The request above runs outside the serial queue, so a slow page holds up no other store.
    // Only the storing is serialized, and it takes the oldest id seen before the request to detect
    // a bottom that has moved since.
    std::function<QCoro::Task<bool>()> store = [self, roomId, oldest, page] {
        return self->storeOlderPage(roomId, oldest, page);
    };
    co_return co_await _s->runSerial<bool>(std::move(store));
}

QCoro::Task<bool> MirtChatWindow::storeOlderPage(qint64 roomId, std::optional<QString> oldest,
                                                     MirtMessagesRes page) {
    // Another load (or a gap sync) moved the bottom while this page travelled: storing it now
    // could leave a hole or store pages out of order.
    if (co_await _s->db.oldestMessageId(roomId) != oldest) co_return co_await hasOlder(roomId);
    const auto merged = co_await _applier->mergeIncoming(page.messages);
    std::function<QCoro::Task<void>(MirtDatabase)> write = [roomId, list = merged.list,
                                                            myId = _s->me.id,
                                                            more = page.hasMore](MirtDatabase tx) {
        return windowWriteOlderPage(tx, roomId, list, myId, more);
    };
    co_await _s->db.transaction<void>(std::move(write));
    co_return page.hasMore;
}

// Only a stored "0" means the beginning was reached. A room with no mark yet counts as having
// older messages, so the first loadOlder is still made.
QCoro::Task<bool> MirtChatWindow::hasOlder(qint64 roomId) {
    const auto mark = co_await _s->db.getSync(MirtSyncKeys::hasOlder(roomId));
    co_return mark != u"0"_s;
}

// The server side is asked first through the mark; only when that is exhausted do stored rows
// below the floor matter. Without a floor there is no lower edge to look beneath, so the answer is
// false.
QCoro::Task<bool> MirtChatWindow::hasOlderThanWindow(qint64 roomId,
                                                         std::optional<QString> floorId) {
    const auto self = shared_from_this();
    if (co_await hasOlder(roomId)) co_return true;
    if (!floorId) co_return false;
    const auto below = co_await _s->db.olderFloorId(roomId, *floorId, 1);
    co_return below.has_value();
}

// ---- floors ----

QCoro::Task<std::optional<QString>> MirtChatWindow::timelineFloor(qint64 roomId) {
    return _s->db.latestFloorId(roomId);
}

QCoro::Task<std::optional<QString>> MirtChatWindow::olderTimelineFloor(qint64 roomId,
                                                                           QString floorId) {
    return _s->db.olderFloorId(roomId, std::move(floorId), kWindowFloorStep);
}

// A target at or above the floor just moves the window one step down. A lower target gets a floor
// one step beneath itself; when there is none, the oldest stored message serves if it lies below
// the current floor. With floor 900, target 400 and no step below 400, an oldest id of 380 gives
// 380, while an oldest id of 900 gives no floor.
QCoro::Task<std::optional<QString>> MirtChatWindow::timelineFloorFor(qint64 roomId,
                                                                         QString floorId,
                                                                         QString targetId) {
    const auto self = shared_from_this();
    if (compareMirtId(targetId, floorId) >= 0) co_return co_await olderTimelineFloor(roomId, floorId);
    if (auto below = co_await _s->db.olderFloorId(roomId, targetId, kWindowFloorStep)) co_return below;
    const auto oldest = co_await _s->db.oldestMessageId(roomId);
    if (oldest && compareMirtId(*oldest, floorId) < 0) co_return oldest;
    co_return std::nullopt;
}

// ---- fresh file addresses ----

QCoro::Task<void> MirtChatWindow::refreshExpiredFileUrls(qint64 roomId,
                                                             QList<MirtMessageView> messages) {
    if (_s->disposed) co_return;
    const auto self = shared_from_this();
    // While a refresh of this room runs, the newest list replaces one already waiting, and
    // afterFileUrlRefresh picks it up. The task is copied out because its hash entry may be erased
    // during the wait; the caller waits for the running refresh, not for the follow-up.
    if (const auto running = _fileUrlRefreshes.constFind(roomId); running != _fileUrlRefreshes.cend()) {
        _fileUrlLatest.insert(roomId, std::move(messages));
        const auto shared = *running;
        co_await shared;
        co_return;
    }
    const qint64 nowMs = _s->serverNowMs();
    QStringList candidates;
    for (const auto& m : messages) {
        if (!windowNeedsFreshUrls(m, nowMs)) continue;
        const auto tried = _fileUrlAttempts.constFind(m.id);
        // A message tried at 100000 is passed over at 159999 and becomes eligible again at 160000.
        if (tried != _fileUrlAttempts.cend() && nowMs - *tried < kFileUrlRetryMs) continue;
        if (!candidates.contains(m.id)) candidates.append(m.id);
    }
    if (candidates.isEmpty()) co_return;
    _fileUrlAttempts.removeIf([nowMs](const auto& entry) { return nowMs - entry.value() >= kFileUrlRetryMs; });
    // Noted before the request starts, so a failed attempt also waits out the minute.
    for (const auto& id : candidates) _fileUrlAttempts.insert(id, nowMs);

    SharedTask<void> refresh(refreshFileUrlsReported(roomId, candidates));
    // Registered before the cleanup is spawned, because afterFileUrlRefresh finds and erases this
    // very entry.
    _fileUrlRefreshes.insert(roomId, refresh);
    mirtSpawn(afterFileUrlRefresh(roomId, refresh));
    co_await refresh;
}

// Erases the entry before the follow-up starts: a finished task left there would make
// refreshExpiredFileUrls park the list again instead of fetching. The comparison keeps it from
// erasing a newer refresh of the same room.
QCoro::Task<void> MirtChatWindow::afterFileUrlRefresh(qint64 roomId, SharedTask<void> refresh) {
    const auto self = shared_from_this();
    co_await mirtCapture(refresh.get());
    const auto entry = _fileUrlRefreshes.constFind(roomId);
    if (entry != _fileUrlRefreshes.cend() && *entry == refresh) _fileUrlRefreshes.erase(entry);
    if (!_fileUrlLatest.contains(roomId)) co_return;
    auto latest = _fileUrlLatest.take(roomId);
    co_await refreshExpiredFileUrls(roomId, std::move(latest));
}

QCoro::Task<void> MirtChatWindow::refreshFileUrlsReported(qint64 roomId, QStringList ids) {
    const auto self = shared_from_this();
    // Captured, so callers sharing the refresh task wait for its end without receiving the
    // request's exception.
    auto refreshing = mirtCapture(refreshFileUrls(roomId, std::move(ids)));
    const auto outcome = co_await std::move(refreshing);
    // A disposed repository aborted the request itself; that is no failure worth a report.
    if (outcome.error && !_s->disposed) {
        _s->report(outcome.error, u"重抓聊天室 "_s + QString::number(roomId) + u" 附件網址失敗"_s);
    }
}

// Walks down from the newest wanted id, one page at a time, jumping over stretches without wanted
// messages. For 500, 480 and 120 the first request uses before 501; if that page reaches down to
// 410, the next one uses 121.
QCoro::Task<void> MirtChatWindow::refreshFileUrls(qint64 roomId, QStringList ids) {
    const auto self = shared_from_this();
    QStringList remaining;
    for (const auto& id : ids) {
        // Ids of another form are dropped here, since the loop dereferences what parseMirtId
        // returns.
        if (isMirtMessageId(id)) remaining.append(id);
    }
    std::sort(remaining.begin(), remaining.end(),
              [](const QString& a, const QString& b) { return compareMirtId(a, b) > 0; });
    while (!remaining.isEmpty() && !_s->disposed) {
        // before is exclusive: one above the newest wanted id makes the page end with it.
        const QString before = QString::number(*parseMirtId(remaining.first()) + 1);
        const auto page = co_await _s->api->messages(roomId, kFileUrlPage, before, _s->cancel);
        if (_s->disposed || page.messages.isEmpty()) co_return;
        std::function<QCoro::Task<void>()> store = [self, wanted = QSet<QString>(remaining.cbegin(), remaining.cend()),
                                                    list = page.messages] {
            return self->storeFileUrls(wanted, list);
        };
        co_await _s->runSerial<void>(std::move(store));
        const QString low = page.messages.first().id;
        // A page that ends above the newest wanted id would remove nothing below, and the same
        // request would repeat forever.
        if (compareMirtId(low, remaining.first()) > 0) co_return;
        // Every id the page's range covers is dropped, even one the page did not contain, so each
        // round shortens the list by at least its first entry.
        remaining.removeIf([&low](const QString& id) { return compareMirtId(id, low) >= 0; });
        if (!page.hasMore) co_return;
    }
}

QCoro::Task<void> MirtChatWindow::storeFileUrls(QSet<QString> wanted, QList<MirtMessageView> page) {
    QStringList ids;
    for (const auto& m : page) {
        if (wanted.contains(m.id)) ids.append(m.id);
    }
    if (ids.isEmpty()) co_return;
    // Read again at storing time, as rows may have been recalled or removed while the page
    // travelled. Such messages are skipped, so a refresh never brings one back.
    const auto stored = co_await _s->db.messagesByIds(ids);
    const qint64 nowMs = _s->serverNowMs();
    QList<MirtMessageView> changed;
    for (const auto& fresh : page) {
        const auto it = stored.constFind(fresh.id);
        if (!wanted.contains(fresh.id) || it == stored.cend() || it->recalledAt) continue;
        MirtMessageView copy = *it;
        copy.files = fresh.files;
        copy = mirtKeepFileUrls(*it, mirtKeepNewerVersions(*it, copy), nowMs);
        // Compared after both merges, so a message whose files come out unchanged costs no write.
        if (copy.files == it->files) continue;
        // Only the files change: the stored copy stays the truth for everything else.
        MirtMessageView updated = *it;
        updated.files = copy.files;
        changed.append(std::move(updated));
    }
    if (!changed.isEmpty()) co_await _s->db.upsertMessages(std::move(changed), _s->me.id);
}
