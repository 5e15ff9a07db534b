/*
 * Keeps the user's room categories in step with the server and derives the selected category
 * filter from them. Operations, pushes and fetches draw numbers from one counter, and their
 * results pass through apply, which drops a result numbered no higher than the last applied one.
 * After each server answer the coroutines also check generation and user, so an answer for a
 * former session changes nothing. The filter holder keeps the remembered choice apart from the
 * shown one and resolves it again when the list changes.
 */
#include "features/chat/providers/mirt_room_categories.h"

#include "core/providers/app_providers.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_holder_support.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kCategoriesSignedOut = u"尚未登入"_s;
const QString kReconnectLabel = u"重連後重抓聊天室分類失敗"_s;

quint64 nextCategoriesGeneration() {
    static quint64 last = 0;  // UI thread only
    return ++last;
}

// No value removes the key. Both ways to fail, the store call throwing before it returns a task
// and the task itself failing, end in the same report, and nothing is rethrown to the spawned
// task.
QCoro::Task<void> writeCategoryFilter(std::shared_ptr<PreferencesStore> store, QString key,
                                      std::optional<qint64> value) {
    std::optional<QCoro::Task<void>> write;
    std::exception_ptr thrown;
    try {
        write.emplace(value ? store->setInt(key, *value) : store->remove(key));
    } catch (...) {
        thrown = std::current_exception();
    }
    if (write) {
        auto written = mirtCapture(std::move(*write));
        thrown = (co_await std::move(written)).error;
    }
    // The selection stays for this run either way.
    if (thrown) mirtReportCaught(thrown, {}, u"記住聊天室分類篩選失敗"_s);
}

}  // namespace

// ---- categories ----

MirtRoomCategories::MirtRoomCategories(Ref ref, std::shared_ptr<MirtChatApi> api,
                                       std::optional<qint64> userId, MirtRoomCategoriesState initial)
    : StateNotifier<MirtRoomCategoriesState>(std::move(initial))
    , _ref(std::move(ref))
    , _api(std::move(api))
    , _uid(userId)
    , _generation(nextCategoriesGeneration()) {}

void MirtRoomCategories::follow(const std::shared_ptr<MirtChatRepository>& repository) {
    // Cancelling first keeps a repeated call from leaving two subscriptions that handle the same
    // message twice.
    _sub.cancel();
    if (!repository || !mounted()) return;
    _sub = repository->events().listen([this](const MirtServerMessage& message) { onEvent(message); });
}

QList<qint64> MirtRoomCategories::chipOrder() const {
    return mirtCategoryChipOrder(state().categories, state().uncategorizedAfter);
}

bool MirtRoomCategories::isCurrent(quint64 generation) const {
    return _uid && !stale(generation, *_uid);
}

// Tells a resumed coroutine that its result must not be written. The mounted checks come before
// the auth lookup, so _ref is read only while it is still in use.
bool MirtRoomCategories::stale(quint64 generation, qint64 userId) const {
    if (!mounted() || !_ref.mounted() || generation != _generation || _uid != userId) return true;
    return !mirtProfileOf(_ref.read(authProvider), userId);
}

// Called inside the coroutines, so the exception reaches the caller through the awaited task and
// not from the call itself.
qint64 MirtRoomCategories::requireUser() const {
    if (!_uid || !mounted()) throw MirtDisposedError(kCategoriesSignedOut);
    return *_uid;
}

// Writes the state without looking at _applied or moving it, which the optimistic list and its
// rollback rely on. It copies _reordering into the state, so a change of that flag reaches
// watchers only through a later show.
void MirtRoomCategories::show(QList<MirtRoomCategoryView> categories, qint64 uncategorizedAfter) {
    setState(MirtRoomCategoriesState{std::move(categories), uncategorizedAfter, _reordering});
}

// Say a fetch starts as number 3 and a push arrives as 4: the push sets _applied to 4, and the
// fetch's answer is then dropped because 4 >= 3. No uncategorizedAfter keeps the current chip
// position.
void MirtRoomCategories::apply(QList<MirtRoomCategoryView> categories, quint64 number,
                               std::optional<qint64> uncategorizedAfter) {
    if (_applied >= number) return;  // a later operation's result is already shown
    _applied = number;
    show(sortMirtRoomCategories(categories), uncategorizedAfter.value_or(state().uncategorizedAfter));
}

void MirtRoomCategories::onEvent(const MirtServerMessage& message) {
    if (!_uid || !mounted()) return;
    if (const auto* pushed = message.as<MirtWsRoomCategories>()) {
        // A push takes its number on arrival, so it beats the operations that were started earlier
        // and are still waiting.
        apply(pushed->categories, ++_operations, pushed->uncategorizedAfter);
    } else if (message.is<MirtWsReady>()) {
        // Every number handed out so far falls at or below the mark. With _operations at 5, a
        // running fetch numbered 5 is no longer shared, and the refresh below starts a new one as
        // 6.
        _readyMark = _operations;
        refreshReported(kReconnectLabel);
    } else if (message.is<MirtWsResync>()) {
        refreshReported(kReconnectLabel);
    }
}

QCoro::Task<std::optional<MirtRoomCategoryView>> MirtRoomCategories::create(QString name) {
    return runCreate(shared_from_this(), std::move(name));
}

// Static with an owning pointer, so the holder outlives the wait even if its provider lets go of
// it meanwhile. The same holds for the other run methods and fetch.
QCoro::Task<std::optional<MirtRoomCategoryView>> MirtRoomCategories::runCreate(
    std::shared_ptr<MirtRoomCategories> self, QString name) {
    const quint64 generation = self->_generation;
    const qint64 userId = self->requireUser();
    const quint64 n = ++self->_operations;
    auto call = self->_api->createCategory(mirtNormalizeCategoryName(name));
    const auto created = co_await std::move(call);
    if (self->stale(generation, userId)) co_return std::nullopt;
    // A push may already have added the new category during the wait, so an entry with its id is
    // left out before the answer is appended.
    QList<MirtRoomCategoryView> rest;
    for (const auto& c : self->state().categories) {
        if (c.id != created.id) rest.append(c);
    }
    const qint64 after = self->state().uncategorizedAfter;
    // If the chip stands last with after 3 and the new category has sort 4, the maximum gives 4
    // and the chip stays behind it. An empty list is not chipLast, so it takes the 0 branch.
    const bool chipLast = !rest.isEmpty() && mirtUncategorizedIndex(rest, after) == rest.size();
    // A chip that stood last stays last; the first category puts it first.
    const qint64 nextAfter = chipLast ? std::max(after, created.sort) : (rest.isEmpty() ? 0 : after);
    rest.append(created);
    self->apply(std::move(rest), n, nextAfter);
    co_return created;
}

QCoro::Task<void> MirtRoomCategories::rename(qint64 categoryId, QString name) {
    return runRename(shared_from_this(), categoryId, std::move(name));
}

QCoro::Task<void> MirtRoomCategories::runRename(std::shared_ptr<MirtRoomCategories> self, qint64 id,
                                                QString name) {
    const quint64 generation = self->_generation;
    const qint64 userId = self->requireUser();
    const quint64 n = ++self->_operations;
    auto call = self->_api->renameCategory(id, mirtNormalizeCategoryName(name));
    const auto renamed = co_await std::move(call);
    if (self->stale(generation, userId)) co_return;
    // Read after the wait, not before the request, so changes applied in between are kept. A
    // category that has left the list meanwhile is not added back.
    auto categories = self->state().categories;
    for (auto& c : categories) {
        if (c.id == renamed.id) c = renamed;
    }
    self->apply(std::move(categories), n, std::nullopt);
}

QCoro::Task<void> MirtRoomCategories::remove(qint64 categoryId) {
    return runRemove(shared_from_this(), categoryId);
}

QCoro::Task<void> MirtRoomCategories::runRemove(std::shared_ptr<MirtRoomCategories> self, qint64 id) {
    const quint64 generation = self->_generation;
    const qint64 userId = self->requireUser();
    const quint64 n = ++self->_operations;
    auto call = self->_api->deleteCategory(id);
    co_await std::move(call);
    if (self->stale(generation, userId)) co_return;
    auto categories = self->state().categories;
    // Removing an id that a push has already taken out leaves the list as it is.
    categories.removeIf([id](const MirtRoomCategoryView& c) { return c.id == id; });
    self->apply(std::move(categories), n, std::nullopt);
}

QCoro::Task<void> MirtRoomCategories::reorder(QList<qint64> ids, int uncategorizedIndex) {
    return runReorder(shared_from_this(), std::move(ids), uncategorizedIndex);
}

// Shows the new order at once, then either applies the server's list or rolls back. The user check
// stands before the running check, so a signed-out call fails instead of being ignored.
QCoro::Task<void> MirtRoomCategories::runReorder(std::shared_ptr<MirtRoomCategories> self,
                                                 QList<qint64> ids, int uncategorizedIndex) {
    const qint64 userId = self->requireUser();
    if (self->_reordering) co_return;  // one reorder per session at a time
    const quint64 generation = self->_generation;
    // Set before show, so the optimistic list and the drag lock reach watchers in one state
    // change.
    self->_reordering = true;
    const auto before = self->state();
    // Compared after a failure to tell whether a push or another result was applied while the
    // request ran.
    const quint64 appliedBefore = self->_applied;
    // With three ids, an index of 7 becomes 3 and -1 becomes 0. Sorts are numbered from 1, so k is
    // also the sort value the chip stands after: 2 puts it behind the second id.
    const qint64 k = std::clamp<qint64>(uncategorizedIndex, 0, ids.size());
    // Positions count every id, also one naming no known category, so the server's numbering
    // and the shown one agree.
    QList<MirtRoomCategoryView> optimistic;
    // For ids 7, 99, 4 with 99 unknown, category 7 gets sort 1 and category 4 gets sort 3.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        for (const auto& c : before.categories) {
            if (c.id != ids[i]) continue;
            auto moved = c;
            moved.sort = i + 1;
            optimistic.append(moved);
            break;
        }
    }
    self->show(std::move(optimistic), k);
    const quint64 n = ++self->_operations;
    // Captured, so that a failure comes back as a value and the rollback and the flag reset below
    // still run before it is rethrown.
    auto call = mirtCapture(self->_api->reorderCategories(ids, static_cast<int>(k)));
    const auto outcome = co_await std::move(call);
    const bool isStale = self->stale(generation, userId);
    if (!isStale) {
        if (outcome.ok()) {
            self->apply(*outcome.value, n, k);
        } else {
            // If something was applied meanwhile, it has already replaced the optimistic list, and
            // restoring the old one would undo it. The server's order is fetched in both cases.
            if (self->_applied == appliedBefore) self->show(before.categories, before.uncategorizedAfter);
            self->refreshReported(u"排序失敗後重抓聊天室分類失敗"_s);
        }
    }
    // Also runs when the session is stale but the holder still mounted, since a flag left set
    // would block later reorders. The extra show is needed because an earlier one copied the flag
    // while it was still true.
    if (self->mounted()) {
        self->_reordering = false;
        if (!isStale) self->show(self->state().categories, self->state().uncategorizedAfter);
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> MirtRoomCategories::refresh() {
    if (!_uid || !mounted()) co_return;
    // A fetch that began before the last ready may have missed what changed while offline.
    if (_fetch && !_fetch->task.isDone() && _fetch->number > _readyMark) {
        // Waits on a copy, because fetch and onDispose reset _fetch while this coroutine is
        // suspended.
        const auto shared = _fetch->task;
        co_await shared;
        co_return;
    }
    const quint64 n = ++_operations;
    SharedTask<void> task(fetch(shared_from_this(), n));
    // The fetch starts running as soon as it is called and may be finished here. Its own reset
    // then came before this line, and storing it would leave a finished entry behind.
    if (!task.isDone()) _fetch = Fetch{n, task};
    co_await task;
}

// Needs a signed-in user, which refresh has checked before calling.
QCoro::Task<void> MirtRoomCategories::fetch(std::shared_ptr<MirtRoomCategories> self, quint64 number) {
    const quint64 generation = self->_generation;
    const qint64 userId = *self->_uid;
    auto call = mirtCapture(self->_api->categoryState(self->_cancel));
    const auto outcome = co_await std::move(call);
    // Clears only its own entry; a refresh after a new ready may have put a later fetch there.
    if (self->_fetch && self->_fetch->number == number) self->_fetch.reset();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (self->stale(generation, userId)) co_return;
    self->apply(outcome.value->categories, number, outcome.value->uncategorizedAfter);
}

// Needs a holder already owned by a shared_ptr, as refresh calls shared_from_this. The reporting
// task gets a weak pointer, so it does not itself keep the holder alive.
void MirtRoomCategories::refreshReported(QString label) {
    if (!_uid || !mounted()) return;
    mirtSpawn(reportFailure(refresh(), weak_from_this(), std::move(label)), u"room categories"_s);
}

QCoro::Task<void> MirtRoomCategories::reportFailure(QCoro::Task<void> task,
                                                    std::weak_ptr<MirtRoomCategories> weak,
                                                    QString label) {
    auto run = mirtCapture(std::move(task));
    const auto outcome = co_await std::move(run);
    const auto self = weak.lock();
    // A build that is gone ends its fetches quietly.
    if (outcome.error && self && self->mounted()) mirtReportCaught(outcome.error, {}, label);
}

// The token reaches only the category fetch. Creates, renames, removals and reorders run on after
// disposal, and their answers are dropped by stale.
void MirtRoomCategories::onDispose() {
    _sub.cancel();
    _fetch.reset();
    _cancel.cancel(u"the room categories holder was disposed"_s);
}

// ---- the selected filter ----

QString MirtSelectedRoomCategory::prefsKey(qint64 userId) {
    return u"mirt_room_category_filter_"_s + QString::number(userId);
}

MirtSelectedRoomCategory::MirtSelectedRoomCategory(Ref ref, std::shared_ptr<PreferencesStore> store,
                                                   std::optional<qint64> userId,
                                                   const QList<MirtRoomCategoryView>& categories)
    : StateNotifier<std::optional<qint64>>(std::nullopt)
    , _ref(std::move(ref))
    , _store(std::move(store))
    , _uid(userId) {
    if (!_uid || !_store) return;
    try {
        // A failed read is reported and leaves nothing remembered, so the filter starts as all
        // rooms.
        _remembered = _store->getInt(prefsKey(*_uid));
    } catch (...) {
        mirtReportCaught(std::current_exception(), {}, u"讀取聊天室分類篩選失敗"_s);
    }
    replaceStateQuietly(resolve(categories));
}

// With 7 remembered and categories 3 and 5 listed the result is none; once 7 is listed again it is
// 7, without another read of the preferences.
std::optional<qint64> MirtSelectedRoomCategory::resolve(
    const QList<MirtRoomCategoryView>& categories) const {
    if (!_remembered) return std::nullopt;
    if (*_remembered == kMirtUncategorizedChipId) {
        return categories.isEmpty() ? std::nullopt : _remembered;
    }
    const bool exists = std::any_of(categories.cbegin(), categories.cend(),
                                    [this](const auto& c) { return c.id == *_remembered; });
    return exists ? _remembered : std::nullopt;
}

bool MirtSelectedRoomCategory::stillSignedIn() const {
    return _uid && mounted() && _ref.mounted() && mirtSelectedUserId(_ref.read(authProvider)) == _uid;
}

void MirtSelectedRoomCategory::select(std::optional<qint64> value) {
    // Compared with the remembered value, not the shown one. If a missing category is remembered
    // and none is shown, selecting none still passes and removes the stored key.
    if (!stillSignedIn() || value == _remembered) return;
    _remembered = value;
    setState(resolve(_ref.read(mirtRoomCategoriesProvider).categories));
    mirtSpawn(writeCategoryFilter(_store, prefsKey(*_uid), value), u"category filter"_s);
}

void MirtSelectedRoomCategory::categoriesChanged(const QList<MirtRoomCategoryView>& previous,
                                                 const QList<MirtRoomCategoryView>& next) {
    if (!stillSignedIn()) return;
    // The uncategorised filter goes with the last category.
    if (_remembered == kMirtUncategorizedChipId && next.isEmpty() && !previous.isEmpty()) {
        _remembered.reset();
        mirtSpawn(writeCategoryFilter(_store, prefsKey(*_uid), std::nullopt), u"category filter"_s);
    }
    setState(resolve(next));
}

// ---- providers ----

const NotifierProvider<MirtRoomCategories> mirtRoomCategoriesProvider(
    u"mirtRoomCategoriesProvider"_s, [](Ref ref) {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        auto api = ref.watch(mirtChatApiProvider);
        MirtRoomCategoriesState initial;
        // The profile's categories fill the list until the first fetch answers. The profile is
        // read and not watched, so a change to it alone does not rebuild the holder.
        if (const auto profile = userId ? mirtProfileOf(ref.read(authProvider), *userId) : std::nullopt) {
            initial.categories = sortMirtRoomCategories(profile->categories);
            initial.uncategorizedAfter = profile->uncategorizedAfter;
        }
        auto holder = std::make_shared<MirtRoomCategories>(ref, std::move(api), userId, std::move(initial));
        if (!userId) return holder;
        // Following starts before the fetch, so a push that arrives while it runs gets a higher
        // number and wins.
        mirtFollowRepository(ref, holder);
        holder->refreshReported(u"初始化抓取聊天室分類失敗"_s);
        return holder;
    });

const NotifierProvider<MirtSelectedRoomCategory> mirtSelectedRoomCategoryProvider(
    u"mirtSelectedRoomCategoryProvider"_s, [](Ref ref) {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        if (!userId) return std::make_shared<MirtSelectedRoomCategory>(ref, nullptr, std::nullopt,
                                                                       QList<MirtRoomCategoryView>{});
        auto holder = std::make_shared<MirtSelectedRoomCategory>(
            ref, ref.read(preferencesStoreProvider), userId,
            ref.read(mirtRoomCategoriesProvider).categories);
        std::weak_ptr<MirtSelectedRoomCategory> weak = holder;
        ref.listen(mirtRoomCategoriesProvider,
                   [weak](const std::optional<MirtRoomCategoriesState>& previous,
                          const MirtRoomCategoriesState& next) {
                       if (auto h = weak.lock()) {
                           // Without a previous state the new list stands for both, so the step
                           // from some categories to none cannot be seen by mistake.
                           h->categoriesChanged(previous ? previous->categories : next.categories,
                                                next.categories);
                       }
                   });
        return holder;
    });
