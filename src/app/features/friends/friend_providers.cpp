/*
 * Fetches the signed-in user's friends, requests and own code, and derives the incoming count from
 * the request list. Each fetching provider first watches the selected user id and returns an empty
 * result without one, before it touches the api or the socket. The two lists then subscribe to
 * server messages, and a matching message invalidates the provider, which runs the same path
 * again.
 */
#include "features/friends/friend_providers.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/data/mirt_friends_api.h"
#include "foundation/state/provider_container.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

enum class FriendsReload { lists, requests };

// Reloads the provider of ref on the repository's friend, resync and ready messages until it
// rebuilds; a new repository (another user) rebuilds it through the watch.
void friendsRefreshRule(const Ref& ref, FriendsReload what) {
    const auto repo = ref.watch(mirtChatRepositoryProvider);
    if (!repo) return;
    // Shared so that the dispose callback below can hold the subscription after this function
    // returns. Without that cancel, each rebuild would leave one more listener behind.
    auto subscription = std::make_shared<Subscription>(
        repo->events().listen([ref, what](const MirtServerMessage& message) {
            const bool reload = message.is<MirtWsFriendUpdate>() || message.is<MirtWsResync>() ||
                                message.is<MirtWsReady>() ||
                                (what == FriendsReload::requests && message.is<MirtWsFriendRequest>());
            if (reload) ref.invalidateSelf();
        }));
    ref.onDispose([subscription] { subscription->cancel(); });
}

// The provider callbacks are plain functions, not coroutines, so their signed-out branch needs a
// task that already carries its value.
template <class T>
QCoro::Task<T> friendsAtOnce(T value) {
    co_return value;
}

// The coroutine owns its shared pointer by value, which keeps the api alive until the answer
// arrives.
QCoro::Task<std::optional<MirtFriendCodeRes>> friendsCodeOf(std::shared_ptr<MirtFriendsApi> api) {
    auto task = api->myCode();
    co_return co_await std::move(task);
}

}  // namespace

const FutureProvider<QList<MirtFriendView>> friendsProvider(
    u"friendsProvider"_s, [](Ref ref) -> QCoro::Task<QList<MirtFriendView>> {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        if (!userId) return friendsAtOnce(QList<MirtFriendView>{});
        friendsRefreshRule(ref, FriendsReload::lists);
        return ref.watch(mirtFriendsApiProvider)->friends();
    });

const FutureProvider<QList<MirtFriendRequestView>> friendRequestsProvider(
    u"friendRequestsProvider"_s, [](Ref ref) -> QCoro::Task<QList<MirtFriendRequestView>> {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        if (!userId) return friendsAtOnce(QList<MirtFriendRequestView>{});
        friendsRefreshRule(ref, FriendsReload::requests);
        return ref.watch(mirtFriendsApiProvider)->requests();
    });

const Provider<int> incomingFriendRequestCountProvider(
    u"incomingFriendRequestCountProvider"_s,
    [](Ref ref) {
        // Two incoming requests and one outgoing give 2. A list kept from before a reload still
        // counts, so the number need not drop to 0 meanwhile.
        return ref.watch(friendRequestsProvider, [](const AsyncValue<QList<MirtFriendRequestView>>& v) {
            const auto list = v.valueOrNull();
            if (!list) return 0;
            return static_cast<int>(std::count_if(list->begin(), list->end(), [](const MirtFriendRequestView& r) {
                return r.direction == MirtFriendRequestDirection::incoming;
            }));
        });
    },
    ProviderLifetime::autoDispose);

// No refresh rule here: socket messages do not refetch the code.
const FutureProvider<std::optional<MirtFriendCodeRes>> myFriendCodeProvider(
    u"myFriendCodeProvider"_s,
    [](Ref ref) -> QCoro::Task<std::optional<MirtFriendCodeRes>> {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        if (!userId) return friendsAtOnce(std::optional<MirtFriendCodeRes>{});
        return friendsCodeOf(ref.watch(mirtFriendsApiProvider));
    },
    ProviderLifetime::autoDispose);

const Provider<std::shared_ptr<MirtFriendAddOpener>> mirtFriendAddOpenerProvider(
    u"mirtFriendAddOpenerProvider"_s, [](Ref) { return std::make_shared<MirtFriendAddOpener>(); });

void openMirtFriendAdd(ProviderContainer& container) {
    const auto opener = container.read(mirtFriendAddOpenerProvider);
    // An unfilled std::function would throw when called, hence the second check.
    if (opener && opener->open) opener->open();
}
