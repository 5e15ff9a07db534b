/*
 * Batches, caches and holds back card fetches, and builds the store for the current chat
 * repository. A reference goes from load() into _pending, through flush() into _inFlight, and
 * through fetchChunk() into _cache or, after a failure, into _failedAt. load() looks a key up in
 * these collections first, so a key has at most one fetch on its way. Each answer taken in fires
 * _changes, telling listeners that peek() may now give something new.
 */
#include "features/chat/providers/mirt_zavo_card_store.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

// The clock is kept by reference, so it must outlive the store.
MirtZavoCardStore::MirtZavoCardStore(FetchCards fetchCards, MirtClock& clock)
    : _fetchCards(std::move(fetchCards)), _clock(clock), _poster(std::make_unique<QObject>()) {}

MirtZavoCardStore::~MirtZavoCardStore() { dispose(); }

void MirtZavoCardStore::load(const QList<MirtZavoCardRef>& refs) {
    if (_disposed) return;
    const qint64 now = _clock.nowMs();
    for (const auto& ref : refs) {
        if (!mirtZavoInfo(ref.type).searchable) continue;
        const QString key = ref.key();
        // The limit is inclusive: an entry 300,000 ms old is still fresh, one 300,001 ms old is
        // fetched again. An entry without a card counts as well.
        if (const auto it = _cache.constFind(key); it != _cache.constEnd() && now - it->atMs <= freshMs) {
            continue;
        }
        if (_inFlight.contains(key) || _pendingKeys.contains(key)) continue;
        if (const auto it = _failedAt.constFind(key); it != _failedAt.constEnd() && now - *it <= holdBackMs) {
            continue;
        }
        _pending.append(ref);
        _pendingKeys.insert(key);
    }
    if (_pending.isEmpty() || _flushScheduled) return;
    _flushScheduled = true;
    // After the current synchronous work, so that every load of one pass joins the batch.
    std::weak_ptr<MirtZavoCardStore> weak = weak_from_this();
    // The posted call belongs to _poster, so Qt drops it when the store is destroyed first.
    // weak_from_this() requires the store to be owned by a shared_ptr.
    QMetaObject::invokeMethod(
        _poster.get(),
        [weak] {
            if (auto self = weak.lock()) self->flush();
        },
        Qt::QueuedConnection);
}

void MirtZavoCardStore::flush() {
    // Reset first, so that a load() after this point can post the next flush.
    _flushScheduled = false;
    if (_disposed) return;
    const QList<MirtZavoCardRef> refs = std::exchange(_pending, {});
    _pendingKeys.clear();
    // Marked before the first fetch starts: a load() that comes while a chunk is on its way must
    // find the keys of every chunk.
    for (const auto& ref : refs) _inFlight.insert(ref.key());
    auto self = shared_from_this();
    // 45 references give chunks of 20, 20 and 5; mid() stops at the end of the list.
    for (qsizetype at = 0; at < refs.size(); at += chunkSize) {
        mirtSpawn(fetchChunk(self, refs.mid(at, chunkSize)), u"MirtZavoCardStore.fetch"_s);
    }
}

QCoro::Task<void> MirtZavoCardStore::fetchChunk(Self self, QList<MirtZavoCardRef> chunk) {
    // The self parameter lives in the coroutine's frame and keeps the store alive across the wait;
    // disposal can still happen meanwhile, hence the check after it.
    auto call = mirtCapture(self->_fetchCards(chunk));
    const auto outcome = co_await std::move(call);
    if (self->_disposed) co_return;
    // Failures are neither reported nor passed on: the cards just stay missing for a while.
    if (!outcome.ok() || outcome.value->unavailable) {
        self->holdBack(chunk);
        co_return;
    }
    QHash<QString, MirtZavoCard> byKey;
    for (const auto& card : outcome.value->cards) byKey.insert(card.key, card);
    const qint64 now = self->_clock.nowMs();
    for (const auto& ref : chunk) {
        const QString key = ref.key();
        const auto it = byKey.constFind(key);
        // A reference that the answer leaves out is cached without a card, so it is not asked for
        // again while that entry is fresh.
        self->_cache.insert(key, Entry{now, it == byKey.constEnd() ? std::nullopt
                                                                   : std::optional<MirtZavoCard>(*it)});
        self->_failedAt.remove(key);
        self->_inFlight.remove(key);
    }
    // Fired after the whole chunk is in, so a listener never reads a half-stored answer.
    self->_changes.add(std::monostate{});
}

// Leaves _cache alone, so an outdated card stays readable. No timer retries: a load() after the
// hold-back has to ask again.
void MirtZavoCardStore::holdBack(const QList<MirtZavoCardRef>& chunk) {
    const qint64 now = _clock.nowMs();
    for (const auto& ref : chunk) {
        const QString key = ref.key();
        _failedAt.insert(key, now);
        _inFlight.remove(key);
    }
}

std::optional<MirtZavoCard> MirtZavoCardStore::peek(const QString& key) const {
    // Age is not checked here; an outdated card is shown until a newer answer replaces it.
    const auto it = _cache.constFind(key);
    if (it == _cache.constEnd()) return std::nullopt;
    return it->card;
}

Subscription MirtZavoCardStore::listen(std::function<void()> onChange) const {
    return _changes.stream().listen([onChange = std::move(onChange)](const std::monostate&) { onChange(); });
}

void MirtZavoCardStore::dispose() {
    if (_disposed) return;
    _disposed = true;
    _cache.clear();
    _inFlight.clear();
    _failedAt.clear();
    _pending.clear();
    _pendingKeys.clear();
    _changes.close();
}

namespace {

QCoro::Task<MirtZavoCardsResult> fetchRepositoryCards(std::weak_ptr<MirtChatRepository> weak,
                                                      QList<MirtZavoCardRef> refs) {
    // The weak pointer keeps the store from prolonging the repository's life between fetches. The
    // exception ends up in the task, and fetchChunk() handles it like a failed request.
    const auto repository = weak.lock();
    if (!repository || repository->isDisposed()) throw MirtChatDisposed();
    // The repository's call carries its cancel token: disposal aborts the request.
    auto call = repository->fetchZavoCards(std::move(refs));
    co_return co_await std::move(call);
}

}  // namespace

const Provider<bool> mirtZavoEnabledProvider(u"mirtZavoEnabledProvider"_s, [](Ref ref) {
    return ref.watch(mirtIsStaffProvider);
});

const Provider<std::shared_ptr<MirtZavoCardStore>> mirtZavoCardStoreProvider(
    u"mirtZavoCardStoreProvider"_s, [](Ref ref) -> std::shared_ptr<MirtZavoCardStore> {
        // Both providers are watched before the early return, so a change of either builds the
        // store anew.
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        const bool enabled = ref.watch(mirtZavoEnabledProvider);
        if (!repository || !enabled) return nullptr;
        std::weak_ptr<MirtChatRepository> weak = repository;
        auto fetch = [weak](QList<MirtZavoCardRef> refs) {
            return fetchRepositoryCards(weak, std::move(refs));
        };
        auto store = std::make_shared<MirtZavoCardStore>(std::move(fetch),
                                                         repository->api()->http()->clock());
        ref.onDispose([store] { store->dispose(); });
        return store;
    });
