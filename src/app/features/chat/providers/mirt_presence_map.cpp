/*
 * Merges socket presence signals and loaded user lists into one status map. Both go through merge,
 * which stamps the users whose entry changed; refreshMe compares stamps from before and after its
 * fetch to see whether its answer is outdated. A step from reconnecting to connected starts that
 * fetch, and disposal cancels both subscriptions.
 */
#include "features/chat/providers/mirt_presence_map.h"

#include "features/chat/providers/chat_holder_support.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

MirtPresenceMap::MirtPresenceMap(Ref ref) : StateNotifier<MirtUserStatuses>({}), _ref(std::move(ref)) {}

void MirtPresenceMap::follow(const std::shared_ptr<MirtChatRepository>& repository) {
    if (!repository) return;
    _presenceSub = repository->presenceEvents().listen([this](const MirtWsPresence& presence) {
        merge({MirtUserStatus::fromPresence(presence)});
    });
    _conn = repository->connState();
    _connSub = repository->connStates().listen([this](const MirtConnState& next) {
        const auto previous = std::exchange(_conn, next);
        if (mounted() && previous == MirtConnState::reconnecting && next == MirtConnState::connected) {
            mirtSpawn(refreshMe(shared_from_this()), u"presence after reconnect"_s);
        }
    });
}

void MirtPresenceMap::seed(const QList<MirtUserView>& users) {
    QList<MirtUserStatus> statuses;
    statuses.reserve(users.size());
    for (const auto& user : users) statuses.append(MirtUserStatus::fromUser(user));
    merge(statuses);
}

void MirtPresenceMap::merge(const QList<MirtUserStatus>& statuses) {
    if (!mounted()) return;
    const auto& before = state();
    auto next = mergeMirtStatuses(before, statuses);
    if (next.isSharedWith(before)) return;
    for (const auto& status : statuses) {
        // value() returns a default status for an absent user, so a first entry equal to that
        // default is caught by the contains check alone.
        if (before.value(status.userId) != next.value(status.userId) ||
            !before.contains(status.userId)) {
            _stamps.insert(status.userId, ++_changes);
        }
    }
    setState(std::move(next));
}

QCoro::Task<void> MirtPresenceMap::refreshMe(std::shared_ptr<MirtPresenceMap> self) {
    // A user without a stamp reads as 0, so a first signal during the fetch (0 becoming, say, 5)
    // also makes the answer outdated.
    const auto stampsBefore = self->_stamps;
    auto session = self->_ref.notifier(authProvider);
    auto fetch = session->refreshMe();
    const auto user = co_await std::move(fetch);
    if (!user || !self->mounted() || !self->_ref.mounted()) co_return;
    // The account may have changed during the fetch; without a profile for this user in the auth
    // state the answer is dropped.
    if (!mirtProfileOf(self->_ref.read(authProvider), user->id)) co_return;
    // A signal for the user that came in meanwhile is newer than this answer.
    if (self->_stamps.value(user->id) != stampsBefore.value(user->id)) co_return;
    self->seed({*user});
}

void MirtPresenceMap::onDispose() {
    _presenceSub.cancel();
    _connSub.cancel();
}

const NotifierProvider<MirtPresenceMap> mirtPresenceMapProvider(
    u"mirtPresenceMapProvider"_s, [](Ref ref) {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        auto map = std::make_shared<MirtPresenceMap>(ref);
        map->follow(repository);
        return map;
    });
