/*
 * Works out who may review announcements and keeps the review list and the user's own list fresh.
 * The user id and administrator flag come from authProvider; when the flag is unset, staff probe
 * the review endpoint, and a granted probe makes mirtAnnounceIsAdminProvider true. The same review
 * result feeds the pending count. Both lists use announceRefreshRule to reload on chat server
 * events, and the busy set keeps the ids of announcements with an action under way.
 */
#include "features/announce/state/announce_providers.h"

#include "core/network/api_error.h"
#include "features/announce/data/mirt_announce_api.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Reloads the holder of ref on the repository's announce, resync and ready until it rebuilds,
// once `active` is set: a review probe that was refused never turns it on.
void announceRefreshRule(const Ref& ref, std::shared_ptr<bool> active) {
    // Watched, so a new repository rebuilds the holder and the listener moves to it; without a
    // repository, no events reload the list.
    const auto repo = ref.watch(mirtChatRepositoryProvider);
    if (!repo) return;
    auto subscription = std::make_shared<Subscription>(
        repo->events().listen([ref, active](const MirtServerMessage& message) {
            // Read when the event arrives, not when listening starts, because a probe sets it only
            // after its answer.
            if (!*active) return;
            if (message.is<MirtWsAnnounce>() || message.is<MirtWsResync>() || message.is<MirtWsReady>()) {
                ref.invalidateSelf();
            }
        }));
    // Each reload registers a new listener, so the old one must be cancelled or they would pile
    // up.
    ref.onDispose([subscription] { subscription->cancel(); });
}

// Wraps a ready value in a task, so the provider functions below can stay ordinary functions that
// finish their watches before returning.
template <class T>
QCoro::Task<T> announceAtOnce(T value) {
    co_return value;
}

QCoro::Task<std::optional<MirtAnnounceListRes>> announceReviewLoad(std::shared_ptr<MirtAnnounceApi> api,
                                                                   bool probe, std::shared_ptr<bool> active) {
    if (!probe) {
        auto task = api->list(MirtAnnounceScope::review);
        co_return co_await std::move(task);
    }
    try {
        auto task = api->list(MirtAnnounceScope::review, true);
        MirtAnnounceListRes res = co_await std::move(task);
        *active = true;
        co_return res;
    } catch (const ApiError& error) {
        const auto status = error.statusCode();
        // 403 and 404 mean the user may not review: the result is none and active stays false.
        // Another failure, such as a 500, settles nothing, so it is rethrown with active set and a
        // later event tries again.
        if (status == 403 || status == 404) co_return std::nullopt;
        *active = true;
        throw;
    }
}

QCoro::Task<QList<MirtAnnounceView>> announceMineLoad(std::shared_ptr<MirtAnnounceApi> api) {
    auto task = api->list(MirtAnnounceScope::mine);
    const MirtAnnounceListRes res = co_await std::move(task);
    co_return res.announcements;
}

std::optional<bool> announceFlagOf(const AsyncValue<AuthState>& session) {
    const auto state = session.valueOrNull();
    if (!state || !state->isAuthenticated()) return std::nullopt;
    return state->me()->announceAdmin;
}

}  // namespace

const Provider<std::optional<qint64>> mirtAnnounceUserIdProvider(
    u"mirtAnnounceUserIdProvider"_s, [](Ref ref) { return ref.watch(authProvider, &mirtSelectedUserId); });

const Provider<std::optional<bool>> mirtAnnounceAdminFlagProvider(
    u"mirtAnnounceAdminFlagProvider"_s, [](Ref ref) { return ref.watch(authProvider, &announceFlagOf); });

const FutureProvider<std::optional<MirtAnnounceListRes>> mirtAnnounceReviewProvider(
    u"mirtAnnounceReviewProvider"_s, [](Ref ref) -> QCoro::Task<std::optional<MirtAnnounceListRes>> {
        using Value = std::optional<MirtAnnounceListRes>;
        const auto userId = ref.watch(mirtAnnounceUserIdProvider);
        if (!userId) return announceAtOnce(Value{});
        const auto flag = ref.watch(mirtAnnounceAdminFlagProvider);
        // An unset flag does not equal false, so it passes this line and reaches the staff check.
        if (flag == false) return announceAtOnce(Value{});
        if (!flag && !ref.watch(mirtIsStaffProvider)) return announceAtOnce(Value{});
        // Shared by the listener and the load: true at once for a flagged administrator, false
        // until a probe has its answer.
        auto active = std::make_shared<bool>(flag == true);
        announceRefreshRule(ref, active);
        return announceReviewLoad(ref.watch(mirtAnnounceApiProvider), !flag, active);
    });

const FutureProvider<QList<MirtAnnounceView>> mirtMyAnnouncementsProvider(
    u"mirtMyAnnouncementsProvider"_s, [](Ref ref) -> QCoro::Task<QList<MirtAnnounceView>> {
        const auto userId = ref.watch(mirtAnnounceUserIdProvider);
        if (!userId) return announceAtOnce(QList<MirtAnnounceView>{});
        announceRefreshRule(ref, std::make_shared<bool>(true));
        return announceMineLoad(ref.watch(mirtAnnounceApiProvider));
    });

const Provider<bool> mirtAnnounceIsAdminProvider(u"mirtAnnounceIsAdminProvider"_s, [](Ref ref) {
    // Tests whether the flag is set, not its value: a flag of false returns false here without
    // starting the review load.
    if (const auto flag = ref.watch(mirtAnnounceAdminFlagProvider)) return *flag;
    return ref.watch(mirtAnnounceReviewProvider, [](const AsyncValue<std::optional<MirtAnnounceListRes>>& v) {
        const auto value = v.valueOrNull();
        // The outer optional tells whether a result has loaded, the inner one whether access was
        // granted.
        return value && value->has_value();
    });
});

const Provider<int> mirtAnnouncePendingCountProvider(u"mirtAnnouncePendingCountProvider"_s, [](Ref ref) {
    return ref.watch(mirtAnnounceReviewProvider, [](const AsyncValue<std::optional<MirtAnnounceListRes>>& v) {
        const auto value = v.valueOrNull();
        if (!value || !*value) return 0;
        // Clamped before narrowing: -3 gives 0 and 5000000000 gives 2147483647.
        return static_cast<int>(std::clamp<qint64>((*value)->pendingCount, 0, std::numeric_limits<int>::max()));
    });
});

// False means an action on this id is already running. Only the caller that got true should call
// finish, or it would clear another's mark.
bool MirtAnnounceBusy::start(qint64 id) {
    if (state().contains(id)) return false;
    auto next = state();
    next.insert(id);
    setState(std::move(next));
    return true;
}

void MirtAnnounceBusy::finish(qint64 id) {
    if (!state().contains(id)) return;
    auto next = state();
    next.remove(id);
    setState(std::move(next));
}

const NotifierProvider<MirtAnnounceBusy> mirtAnnounceBusyProvider(u"mirtAnnounceBusyProvider"_s, [](Ref ref) {
    // A new user starts with nothing busy.
    ref.watch(mirtAnnounceUserIdProvider);
    return std::make_shared<MirtAnnounceBusy>();
});
