/*
 * Keeps the signed-in user's set of blocked ids in step with the server while block and unblock
 * requests run. A wish goes through set(), which joins a running request, starts send(), or queues
 * behind the running one with chained(); send() changes the set before the server answers, and
 * after() clears the pending entry. Server lists arrive with the session's profile or from the
 * blocked-users fetch, and both pass through syncFromServer(), which refuses a list whose token is
 * outdated. A fetch must therefore take its token before it sends its request.
 */
#include "features/chat/providers/mirt_blocks.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// Outlive the builds, so that a token of an earlier session never matches a later one.
struct BlocksCounters {
    // Goes up by one in each MirtBlocks::create, so a token taken from an earlier build fails the
    // comparison in syncFromServer.
    quint64 generation = 0;
    std::shared_ptr<qint64> changeCount = std::make_shared<qint64>(0);
};

const Provider<std::shared_ptr<BlocksCounters>> blocksCountersProvider(
    u"mirtBlocksCounters"_s, [](Ref) { return std::make_shared<BlocksCounters>(); });

// Empty unless the session is signed in as userId, so a list of another account is not taken over
// during a switch.
QList<qint64> blocksProfileList(const std::optional<AuthState>& session, std::optional<qint64> userId) {
    if (!userId || !session || !session->isAuthenticated() || session->me()->user.id != *userId) return {};
    return session->me()->blockedUserIds;
}

QSet<qint64> blocksWithMember(QSet<qint64> ids, qint64 userId, bool member) {
    if (member) {
        ids.insert(userId);
    } else {
        ids.remove(userId);
    }
    return ids;
}

QCoro::Task<QList<MirtUserView>> blocksFetchBlockedUsers(Ref ref) {
    // Watched only for its effect: another user id runs the fetch again.
    ref.watch(authProvider, &mirtSelectedUserId);
    const auto blocks = ref.notifier(mirtBlocksProvider);
    const auto api = ref.watch(mirtChatApiProvider);
    // Taken before the request: a block started meanwhile must not be undone by this answer.
    const auto token = blocks->syncToken();
    auto request = api->blocks();
    auto users = co_await std::move(request);
    QList<qint64> ids;
    ids.reserve(users.size());
    for (const auto& u : users) ids.append(u.id);
    // The result is ignored on purpose: the page gets the fetched users even when the set refuses
    // them.
    blocks->syncFromServer(token, ids);
    co_return users;
}

}  // namespace

const NotifierProvider<MirtBlockPending> mirtBlockPendingProvider(
    u"mirtBlockPendingProvider"_s, [](Ref ref) {
        ref.watch(authProvider, &mirtSelectedUserId);
        return std::make_shared<MirtBlockPending>();
    });

const NotifierProvider<MirtBlocks> mirtBlocksProvider(u"mirtBlocksProvider"_s,
                                                      [](Ref ref) { return MirtBlocks::create(ref); });

const FutureProvider<QList<MirtUserView>> mirtBlockedUsersProvider(
    u"mirtBlockedUsersProvider"_s, [](Ref ref) { return blocksFetchBlockedUsers(std::move(ref)); },
    ProviderLifetime::autoDispose);

// ---- MirtBlockPending ----

void MirtBlockPending::add(qint64 userId) { setState(blocksWithMember(state(), userId, true)); }

void MirtBlockPending::remove(qint64 userId) { setState(blocksWithMember(state(), userId, false)); }

// ---- MirtBlocks ----

std::shared_ptr<MirtBlocks> MirtBlocks::create(Ref ref) {
    // Only the user id is watched, so a profile refresh of the same user keeps this build and its
    // running requests; the refreshed session comes in through the listener below.
    const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
    auto counters = ref.read(blocksCountersProvider);
    ++counters->generation;
    auto blocks = std::make_shared<MirtBlocks>(ref.watch(mirtChatApiProvider),
                                               ref.notifier(mirtBlockPendingProvider),
                                               counters->generation, counters->changeCount, userId,
                                               ref.read(authProvider).valueOrNull());
    // Weak, so the listener does not keep a replaced build alive.
    std::weak_ptr<MirtBlocks> weak = blocks;
    ref.listen(authProvider, [weak](const auto&, const AsyncValue<AuthState>& next) {
        const auto session = next.valueOrNull();
        if (const auto self = weak.lock(); self && session) self->onSession(*session);
    });
    return blocks;
}

MirtBlocks::MirtBlocks(std::shared_ptr<MirtChatApi> api, std::shared_ptr<MirtBlockPending> pending,
                       quint64 generation, std::shared_ptr<qint64> changeCount,
                       std::optional<qint64> userId, std::optional<AuthState> session)
    : StateNotifier(QSet<qint64>{})
    , _api(std::move(api))
    , _pendingIds(std::move(pending))
    , _generation(generation)
    , _changeCount(std::move(changeCount))
    , _userId(userId) {
    if (session) _session = std::make_shared<const AuthState>(*session);
    _lastProfileList = blocksProfileList(session, userId);
    // Needs the generation, count and user id set above; onSession compares the next profile
    // against this token.
    _lastToken = syncToken();
    replaceStateQuietly(QSet<qint64>(_lastProfileList.cbegin(), _lastProfileList.cend()));
}

QCoro::Task<void> MirtBlocks::block(qint64 userId) { return set(userId, true); }

QCoro::Task<void> MirtBlocks::unblock(qint64 userId) { return set(userId, false); }

QCoro::Task<void> MirtBlocks::report(QString messageId, MirtReportBody body) {
    return _api->reportMessage(std::move(messageId), std::move(body));
}

// Example: block(7) with nothing running raises the count, sends, and stores the wish true.
// unblock(7) before the answer raises the count again and replaces the entry with a chained
// operation; a second unblock(7) then joins that one without a new request or count.
QCoro::Task<void> MirtBlocks::set(qint64 userId, bool wish) {
    const auto self = shared_from_this();
    SharedTask<void> operation;
    const auto running = _pending.constFind(userId);
    if (running != _pending.cend() && running->blocked == wish) {
        operation = running->operation;
    } else {
        ++*_changeCount;
        // An opposite wish waits for the running request, so the server hears them in order.
        operation = running == _pending.cend()
                        ? SharedTask<void>(send(userId, wish))
                        : SharedTask<void>(chained(running->operation, userId, wish));
        // Stored before after() is spawned, because after() looks the entry up; an operation that
        // has already finished would otherwise leave its entry behind.
        _pending.insert(userId, Pending{wish, operation});
        _pendingIds->add(userId);
        mirtSpawn(after(userId, operation));
    }
    co_await operation;
}

QCoro::Task<void> MirtBlocks::after(qint64 userId, SharedTask<void> operation) {
    const auto self = shared_from_this();
    // Captured, so the entry is also cleared after a failure; the error itself reaches the caller
    // through set().
    co_await mirtCapture(operation.get());
    // A later build owns the pending state now.
    if (!mounted()) co_return;
    const auto entry = _pending.constFind(userId);
    // An opposite wish may have replaced the entry meanwhile. When the block of 7 ends while an
    // unblock of 7 is queued, the operations differ and 7 stays pending.
    if (entry == _pending.cend() || !(entry->operation == operation)) co_return;
    _pending.erase(entry);
    _pendingIds->remove(userId);
}

QCoro::Task<void> MirtBlocks::chained(SharedTask<void> previous, qint64 userId, bool wish) {
    const auto self = shared_from_this();
    // The earlier outcome is dropped: a failed block does not stop the queued unblock.
    co_await mirtCapture(previous.get());
    if (!mounted()) throw MirtBlocksStateError(u"帳號已切換"_s);
    co_await send(userId, wish);
}

QCoro::Task<void> MirtBlocks::send(qint64 userId, bool wish) {
    const auto self = shared_from_this();
    if (!_userId) throw MirtBlocksStateError(u"尚未登入"_s);
    // Read before the change, so a failure restores the real earlier membership. With {3}, a
    // failing block(7) during which 9 is added goes {3,7}, {3,7,9}, {3,9}.
    const bool was = state().contains(userId);
    setState(blocksWithMember(state(), userId, wish));

    auto request = wish ? _api->block(userId) : _api->unblock(userId);
    auto capturing = mirtCapture(std::move(request));
    const auto outcome = co_await std::move(capturing);
    if (!outcome.error) co_return;
    // Only this user's membership goes back; changes of others made meanwhile stay.
    if (!stale()) setState(blocksWithMember(state(), userId, was));
    std::rethrow_exception(outcome.error);
}

// True once the build is gone or the last seen session is not this build's user; a rollback or a
// server list must then leave the set alone.
bool MirtBlocks::stale() const {
    return !mounted() || !_userId || !_session || !_session->isAuthenticated() ||
           _session->me()->user.id != *_userId;
}

MirtBlockSyncToken MirtBlocks::syncToken() const {
    // The count starts at 0 and only rises, so -1 cannot equal it, even after the running request
    // has ended.
    return MirtBlockSyncToken{_generation, _pending.isEmpty() ? *_changeCount : -1, _userId};
}

bool MirtBlocks::syncFromServer(MirtBlockSyncToken token, QList<qint64> ids) {
    if (!token.userId || token.changeCount != *_changeCount || !_pending.isEmpty()) return false;
    if (token.generation != _generation || token.userId != _userId || stale()) return false;
    QSet<qint64> next(ids.cbegin(), ids.cend());
    // An equal set is not published again but still counts as taken. An empty list from the server
    // clears the set.
    if (next != state()) setState(std::move(next));
    return true;
}

void MirtBlocks::onSession(const AuthState& session) {
    // Stored before the user check, so that stale() also notices a sign-out or another account.
    _session = std::make_shared<const AuthState>(session);
    if (!_userId || !session.isAuthenticated() || session.me()->user.id != *_userId) return;
    const QList<qint64> list = session.me()->blockedUserIds;
    // The list is judged by the token of the previous session event, since its read may have begun
    // any time after that. If that token holds count 4 and a block made it 5, this list is
    // refused; the token stored now holds 5, so the next profile can pass.
    const auto previous = std::exchange(_lastToken, syncToken());
    // Refused while a change runs: the list stays unadopted, so the next profile offers it again.
    if (list != _lastProfileList && previous && syncFromServer(*previous, list)) {
        _lastProfileList = list;
    }
}
