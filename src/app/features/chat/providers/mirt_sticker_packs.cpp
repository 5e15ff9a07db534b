/*
 * Loads, edits and saves the user's own sticker packs, and completes pending stickers in messages.
 * An edit is shown at once and its whole id list is queued; the queue runs saves one after another
 * and outlives the holders. _edit counts local changes, so an answer to an earlier request does
 * not replace a later change, while _server holds the confirmed list to fall back to. Lists from
 * the server go through applyServer, which also leaves a copy in the queue for a rebuilt holder.
 */
#include "features/chat/providers/mirt_sticker_packs.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Six hours, 21600000 ms: the age from which refreshIfStale loads again.
constexpr qint64 kStickerStaleMs = 6LL * 60 * 60 * 1000;

// Lives as long as the container: saves outlive the holders that queued them.
const Provider<std::shared_ptr<MirtStickerPutQueue>> stickerPutQueueProvider(
    u"_stickerPutQueueProvider"_s,
    [](Ref ref) { return std::make_shared<MirtStickerPutQueue>(ref.disposeToken()); });

QList<MirtStickerPackView> withoutPack(QList<MirtStickerPackView> packs, const QString& packId) {
    packs.removeIf([&](const MirtStickerPackView& p) { return p.id == packId; });
    return packs;
}

bool holdsPack(const QList<MirtStickerPackView>& packs, const QString& packId) {
    return std::any_of(packs.begin(), packs.end(),
                       [&](const MirtStickerPackView& p) { return p.id == packId; });
}

}  // namespace

// A loading or failed state may still carry the previous list, so having a value is not enough to
// allow edits.
bool mirtStickerMineReady(const MirtStickerPacksState& state) {
    return state.hasValue() && !state.isLoading() && !state.hasError();
}

// ---- the save queue ----

MirtStickerPutQueue::MirtStickerPutQueue(CancelToken cancel) : _s(std::make_shared<State>()) {
    // The tail starts out completed, so the first save waits for nothing.
    _s->tail.complete();
    _s->cancel = std::move(cancel);
}

// Each save waits for the one before it and leaves its own completer as the new tail. With saves A
// and B, A waits on the completed start and B on A's done. The caller's result travels through a
// separate completer, because done is completed after a failure too and must not carry the error
// into the next save.
QCoro::Task<void> MirtStickerPutQueue::enqueue(std::function<QCoro::Task<void>()> save) {
    Completer<void> done;
    Completer<void> previous = std::exchange(_s->tail, done);
    ++_s->count;
    Completer<void> outcome;
    mirt::detail::forwardTo(runAfter(_s, std::move(previous), std::move(done), std::move(save)),
                            outcome);
    return outcome.future();
}

QCoro::Task<void> MirtStickerPutQueue::runAfter(std::shared_ptr<State> s, Completer<void> previous,
                                                Completer<void> done,
                                                std::function<QCoro::Task<void>()> save) {
    co_await previous;
    // The save must fail through its task. A throw from the call itself would skip done.complete()
    // and leave the saves behind it waiting.
    auto run = mirtCapture(save());
    const auto outcome = co_await std::move(run);
    // The count drops before done completes, so whoever wakes from idle no longer finds this save
    // counted.
    --s->count;
    done.complete();
    if (outcome.error) std::rethrow_exception(outcome.error);
}

// Covers the saves queued up to this call; one added later is not waited for.
QCoro::Task<void> MirtStickerPutQueue::idle() const { return _s->tail.future(); }

// ---- the holder ----

std::shared_ptr<MirtMyStickerPacks> MirtMyStickerPacks::create(Inputs inputs) {
    auto self = std::make_shared<MirtMyStickerPacks>(std::move(inputs));
    // Started here and not in the constructor, because load needs an owning pointer to the holder.
    if (self->_in.api) mirtSpawn(load(self), u"MirtMyStickerPacks.load"_s);
    return self;
}

MirtMyStickerPacks::MirtMyStickerPacks(Inputs inputs)
    : StateNotifier(MirtStickerPacksState::data({})), _in(std::move(inputs)) {
    // Without a user the client is dropped too, so a set api implies a set userId from here on.
    // The other methods take a missing api as switched off, and the state stays an empty list.
    if (!_in.api || !_in.userId) {
        _in.api.reset();
        return;
    }
    // A rebuild for the same user (a retry, a setting) keeps showing its list while it loads.
    auto loading = MirtStickerPacksState::loading();
    const auto& shown = _in.queue->lastShown;
    // The queue outlives an account change, so the user is compared to keep one account's packs
    // from showing under another.
    if (shown && shown->userId == *_in.userId) {
        loading = loading.withPrevious(MirtStickerPacksState::data(shown->packs));
    }
    replaceStateQuietly(std::move(loading));
}

void MirtMyStickerPacks::onDispose() { _cancel.cancel(u"MirtMyStickerPacks disposed"_s); }

// Checked again after each wait before anything is written. It asks for the current user anew, so
// a holder built for a former account stops writing even while still mounted.
bool MirtMyStickerPacks::alive() const {
    return mounted() && _in.api && _in.currentUser && _in.currentUser() == _in.userId;
}

QDateTime MirtMyStickerPacks::now() const { return _in.api->http()->clock().now(); }

QList<MirtStickerPackView> MirtMyStickerPacks::current() const {
    if (!ready()) throw MirtStickerNotLoadedError();
    return *state().valueOrNull();
}

// Call only while alive: the clock comes from the client and userId is dereferenced. The copies
// for _server and lastShown are made before the list is moved into the state.
void MirtMyStickerPacks::applyServer(QList<MirtStickerPackView> packs) {
    _lastLoadedAt = now();
    _server = packs;
    _in.queue->lastShown = MirtStickerPutQueue::Shown{*_in.userId, packs};
    setState(MirtStickerPacksState::data(std::move(packs)));
}

// Waits for the saves already queued, perhaps by an earlier holder for the same user. Otherwise
// the server could answer with a list from before those saves.
QCoro::Task<void> MirtMyStickerPacks::load(Self self) {
    auto idle = self->_in.queue->idle();
    co_await std::move(idle);
    if (!self->alive()) co_return;
    auto call = mirtCapture(self->_in.api->stickerPacks(MirtStickerScope::mine, self->_cancel));
    auto outcome = co_await std::move(call);
    if (!self->alive()) co_return;
    if (outcome.error) {
        // The HTTP client has reported the request; the state shows the failure.
        self->setState(MirtStickerPacksState::error(outcome.error).withPrevious(self->state()));
        co_return;
    }
    self->applyServer(std::move(*outcome.value));
}

QCoro::Task<void> MirtMyStickerPacks::refreshIfStale() {
    auto self = shared_from_this();
    // A load or a queued save is under way here and ends with a list of its own, so a refresh
    // would add nothing.
    if (!_in.api || state().isLoading() || _in.queue->queued() > 0) co_return;
    // Loaded at 08:00, the list counts as stale from 14:00 on. A missing load time or an error
    // state makes it stale at once.
    const bool stale = !_lastLoadedAt || state().hasError() ||
                       _lastLoadedAt->msecsTo(now()) >= kStickerStaleMs;
    if (!stale) co_return;
    // A failed refresh keeps what is shown; the HTTP client has reported the request.
    auto call = mirtCapture(refreshTask(self));
    co_await std::move(call);
}

QCoro::Task<bool> MirtMyStickerPacks::refresh() { return refreshTask(shared_from_this()); }

// Returns true only when the answer was applied. If the request starts at edit 2 and the user
// removes a pack meanwhile, edit is 3 and the answer is dropped. The queue is checked as well,
// since a save queued by an earlier holder does not move this holder's count.
QCoro::Task<bool> MirtMyStickerPacks::refreshTask(Self self) {
    if (!self->_in.api) co_return false;
    const int edit = self->_edit;
    auto call = mirtCapture(self->_in.api->stickerPacks(MirtStickerScope::mine, self->_cancel));
    auto outcome = co_await std::move(call);
    if (!self->alive()) co_return false;
    if (outcome.error) std::rethrow_exception(outcome.error);
    // A change or a save since the request started is newer than this answer.
    if (self->_edit != edit || self->_in.queue->queued() > 0 || self->state().isLoading()) {
        co_return false;
    }
    self->applyServer(std::move(*outcome.value));
    co_return true;
}

// Each change sends the complete id list, so a later save also contains what an earlier one meant
// to store. The ids are collected before packs is moved into the state.
QCoro::Task<void> MirtMyStickerPacks::setPacks(QList<MirtStickerPackView> packs) {
    if (!ready()) throw MirtStickerNotLoadedError();
    auto self = shared_from_this();
    const int edit = ++_edit;
    QStringList ids;
    for (auto& pack : packs) {
        pack.inMine = true;
        ids.append(pack.id);
    }
    setState(MirtStickerPacksState::data(std::move(packs)));
    // The lambda owns the holder, so it still exists when the save's turn comes.
    auto save = _in.queue->enqueue([self, ids, edit] { return put(self, ids, edit); });
    co_await std::move(save);
}

QCoro::Task<void> MirtMyStickerPacks::put(Self self, QStringList ids, int edit) {
    if (!self->alive()) throw MirtStickerNotLoadedError();
    // Uses the queue's token and not _cancel, so disposing the holder does not abort a save
    // already sent.
    auto call = mirtCapture(self->_in.api->setMyStickerPacks(ids, self->_in.queue->cancel()));
    auto outcome = co_await std::move(call);
    if (outcome.ok()) {
        if (!self->alive()) co_return;
        // Updated for an older edit too. With edits 4 and 5 queued, the answer to 4 changes only
        // _server; if 5 then fails and the reload fails as well, the list returns to what 4
        // stored.
        self->_server = *outcome.value;
        // An older answer never replaces a newer change's list.
        if (self->_edit == edit) self->applyServer(std::move(*outcome.value));
        co_return;
    }
    // A failed older save corrects nothing, because the newer one still sends its full list. The
    // error is rethrown after the reload, so the caller hears of it once the list is settled.
    if (self->alive() && self->_edit == edit) {
        auto reload = reloadAfterFailure(self, edit);
        co_await std::move(reload);
    }
    std::rethrow_exception(outcome.error);
}

QCoro::Task<void> MirtMyStickerPacks::reloadAfterFailure(Self self, int edit) {
    auto call = mirtCapture(self->_in.api->stickerPacks(MirtStickerScope::mine, self->_cancel));
    auto outcome = co_await std::move(call);
    // An edit made during the reload has its own save, so its list stays.
    if (!self->alive() || self->_edit != edit) co_return;
    if (outcome.ok()) {
        self->applyServer(std::move(*outcome.value));
        co_return;
    }
    // Back to the last list the server confirmed; the next refreshIfStale loads again.
    self->_lastLoadedAt.reset();
    self->setState(MirtStickerPacksState::data(self->_server));
}

QCoro::Task<void> MirtMyStickerPacks::add(MirtStickerPackView pack) {
    auto self = shared_from_this();
    auto packs = current();
    // Checked before the limit, so adding a pack already held is no error even when the list is
    // full.
    if (holdsPack(packs, pack.id)) co_return;
    if (packs.size() >= kMirtMaxMyStickerPacks) throw MirtStickerLimitError();
    packs.append(std::move(pack));
    auto save = setPacks(std::move(packs));
    co_await std::move(save);
}

QCoro::Task<void> MirtMyStickerPacks::remove(QString packId) {
    auto self = shared_from_this();
    auto save = setPacks(withoutPack(current(), packId));
    co_await std::move(save);
}

QCoro::Task<void> MirtMyStickerPacks::reorder(int oldIndex, int newIndex) {
    auto self = shared_from_this();
    // Every pack counts as visible, so the indexes refer to the whole list. Without a result
    // nothing is saved.
    const auto moved = mirtReorderVisible<MirtStickerPackView>(
        current(), oldIndex, newIndex, [](const MirtStickerPackView&) { return true; });
    if (!moved) co_return;
    auto save = setPacks(*moved);
    co_await std::move(save);
}

QCoro::Task<void> MirtMyStickerPacks::deletePack(QString packId) {
    return deleteTask(shared_from_this(), std::move(packId));
}

// Bypasses the save queue and, unlike an edit, changes the list only after the server has
// answered.
QCoro::Task<void> MirtMyStickerPacks::deleteTask(Self self, QString packId) {
    if (!self->_in.api) throw MirtStickerNotLoadedError();
    auto call = self->_in.api->deleteStickerPack(packId, self->_in.queue->cancel());
    co_await std::move(call);
    if (self->alive()) {
        // Taken out of the confirmed list too, or a later rollback would bring the deleted pack
        // back.
        self->_server = withoutPack(self->_server, packId);
        if (mirtStickerMineReady(self->state())) {
            self->setState(MirtStickerPacksState::data(withoutPack(self->current(), packId)));
        }
    } else if (!self->mounted()) {
        co_return;
    }
    self->_in.invalidateLibrary();
}

QCoro::Task<MirtStickerImportRes> MirtMyStickerPacks::importLine(QString url) {
    return importTask(shared_from_this(), std::move(url));
}

// Only a failed import request fails the call. Once the server has answered, the result is
// returned whatever happens to the refresh or the extra save after it.
QCoro::Task<MirtStickerImportRes> MirtMyStickerPacks::importTask(Self self, QString url) {
    if (!self->_in.api) throw MirtStickerNotLoadedError();
    auto call = self->_in.api->importLineStickers(url, self->_in.queue->cancel());
    MirtStickerImportRes res = co_await std::move(call);
    if (!self->alive()) co_return res;
    self->_in.invalidateLibrary();
    if (res.pack.inMine) self->mergeImported(res.pack);
    // refreshTask drops its answer while saves are queued, so they are waited for first.
    auto idle = self->_in.queue->idle();
    co_await std::move(idle);
    if (!self->alive()) co_return res;
    auto refresh = mirtCapture(refreshTask(self));
    const auto refreshed = co_await std::move(refresh);
    if (refreshed.error) {
        // The merged pack stays shown; the next refreshIfStale loads again.
        if (self->alive()) self->_lastLoadedAt.reset();
        co_return res;
    }
    // False means the fetched list was not applied, so the shown one does not tell whether the
    // server lacks the pack.
    if (!*refreshed.value) co_return res;
    // The server said the pack is mine but its list lacks it: save it there.
    if (res.pack.inMine && self->alive() && self->ready()) {
        const auto packs = self->current();
        if (!holdsPack(packs, res.pack.id) && packs.size() < kMirtMaxMyStickerPacks) {
            auto add = mirtCapture(self->add(res.pack));
            co_await std::move(add);
        }
    }
    co_return res;
}

// Shows the pack without queuing a save, since the server has already marked it as the user's.
// _server receives it even when the shown list is not ready.
void MirtMyStickerPacks::mergeImported(MirtStickerPackView pack) {
    pack.inMine = true;
    if (!holdsPack(_server, pack.id)) _server.append(pack);
    if (!mirtStickerMineReady(state())) return;
    auto packs = *state().valueOrNull();
    if (holdsPack(packs, pack.id)) return;
    // Counts as a change, so a refresh requested before the import cannot take the pack away
    // again.
    ++_edit;
    packs.append(std::move(pack));
    setState(MirtStickerPacksState::data(std::move(packs)));
}

// ---- providers ----

const NotifierProvider<MirtMyStickerPacks> mirtMyStickerPacksProvider(
    u"mirtMyStickerPacksProvider"_s, [](Ref ref) {
        MirtMyStickerPacks::Inputs in;
        in.userId = ref.watch(authProvider, &mirtSelectedUserId);
        const bool hidden = ref.watch(mirtHideStickersProvider);
        in.queue = ref.read(stickerPutQueueProvider);
        // Watched, so that a closing container disposes the holder before the client.
        if (in.userId && !hidden) in.api = ref.watch(mirtChatApiProvider);
        // The callbacks can run after this build has been replaced, so they use the container's
        // handle instead of ref and do nothing once the container is gone.
        const auto container = ref.container().handle();
        in.currentUser = [container]() -> std::optional<qint64> {
            auto* c = container.get();
            if (!c) return std::nullopt;
            return mirtSelectedUserId(c->read(authProvider));
        };
        in.invalidateLibrary = [container] {
            if (auto* c = container.get()) c->invalidate(mirtAllStickerPacksProvider);
        };
        return MirtMyStickerPacks::create(std::move(in));
    });

const FutureProvider<QList<MirtStickerPackView>> mirtAllStickerPacksProvider(
    u"mirtAllStickerPacksProvider"_s,
    [](Ref ref) -> QCoro::Task<QList<MirtStickerPackView>> {
        // Both values are watched before the early return, so signing in or showing stickers again
        // builds the list anew.
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        const bool hidden = ref.watch(mirtHideStickersProvider);
        if (!userId || hidden) co_return QList<MirtStickerPackView>{};
        const auto api = ref.watch(mirtChatApiProvider);
        auto call = api->stickerPacks(MirtStickerScope::all, ref.disposeToken());
        co_return co_await std::move(call);
    },
    ProviderLifetime::autoDispose);

const Provider<bool> mirtCanImportStickersProvider(u"mirtCanImportStickersProvider"_s, [](Ref ref) {
    return ref.watch(mirtIsStaffProvider);
});

const Provider<MirtStickerLookup> mirtStickerLookupProvider(
    u"mirtStickerLookupProvider"_s, [](Ref ref) {
        // Uses whatever list the state carries, so stickers still resolve while a reload keeps the
        // previous packs.
        const auto packs = ref.watch(mirtMyStickerPacksProvider).valueOrNull();
        auto byId = std::make_shared<QHash<QString, MirtStickerRef>>();
        for (const auto& pack : packs.value_or(QList<MirtStickerPackView>{})) {
            // If two packs hold the same sticker id, the later pack's entry replaces the earlier
            // one.
            for (const auto& sticker : pack.stickers) byId->insert(sticker.id, sticker);
        }
        return MirtStickerLookup([byId](const QString& id) -> std::optional<MirtStickerRef> {
            const auto it = byId->constFind(id);
            if (it == byId->constEnd()) return std::nullopt;
            return *it;
        });
    });

// ---- pending stickers ----

namespace {

// A JSON number without a fraction, 0 or more.
std::optional<qint64> stickerEntryStart(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Accepts 0 and 12, rejects -1 and 2.5. The upper bound is 2^53 - 1; up to there a double
    // holds each whole number exactly, so the cast loses nothing.
    if (d < 0 || d > 9007199254740991.0 || std::trunc(d) != d) return std::nullopt;
    return static_cast<qint64>(d);
}

ChatMessage withStickerMeta(const ChatMessage& message, QJsonObject meta) {
    ChatMessage out = message;
    out.message.meta = std::move(meta);
    return out;
}

QJsonObject resolvedStickerJson(const MirtPendingSticker& pending, const MirtStickerRef& found) {
    return pending.withUrls(found).toJson().toJsonObject();
}

}  // namespace

// Returns the message unchanged when it already has an id, is recalled, or has no meta, or when
// the lookup is empty. A sticker message is completed as a whole, a text message emoji by emoji.
ChatMessage mirtResolvePendingSticker(const ChatMessage& message, const MirtStickerLookup& lookup) {
    const MirtMessageView& m = message.message;
    if (!m.id.isEmpty() || m.recalledAt || !m.meta || !lookup) return message;
    if (m.kind == MirtMessageKind::sticker) {
        if (m.sticker()) return message;
        const auto pending = MirtPendingSticker::tryParse(m.meta->value(u"sticker"_s));
        const auto found = pending ? lookup(pending->id) : std::nullopt;
        if (!found) return message;
        QJsonObject meta = *m.meta;
        meta.insert(u"sticker"_s, resolvedStickerJson(*pending, *found));
        return withStickerMeta(message, std::move(meta));
    }
    if (m.kind != MirtMessageKind::text) return message;
    const QJsonValue list = m.meta->value(u"emojis"_s);
    if (!list.isArray() || list.toArray().isEmpty()) return message;
    QJsonArray entries;
    bool changed = false;
    for (const auto& entry : list.toArray()) {
        const auto start = entry.isObject() ? stickerEntryStart(entry.toObject().value(u"start"_s))
                                            : std::nullopt;
        // An entry without a usable start, or one that already parses as a full sticker, is copied
        // as it stands, which keeps the order and number of entries.
        if (!start || MirtStickerRef::tryParse(entry)) {
            entries.append(entry);
            continue;
        }
        const auto pending = MirtPendingSticker::tryParse(entry);
        const auto found = pending ? lookup(pending->id) : std::nullopt;
        if (!found) {
            entries.append(entry);
            continue;
        }
        QJsonObject resolved = resolvedStickerJson(*pending, *found);
        // The new object is built from the sticker alone, so the emoji's position in the text has
        // to be put back.
        resolved.insert(u"start"_s, *start);
        entries.append(resolved);
        changed = true;
    }
    // With two pending emojis of which one is known, that one is replaced and the other waits for
    // a later lookup. If none is known, the original message is returned.
    if (!changed) return message;
    QJsonObject meta = *m.meta;
    meta.insert(u"emojis"_s, entries);
    return withStickerMeta(message, std::move(meta));
}
