/*
 * Decides whether the user may post or call in a room, and signals when the friend relation behind
 * those answers may have changed. Plain functions hold the rules; the providers feed them the
 * stored room, its detail, the blocked ids and the set of locally locked rooms. That set grows
 * from the repository's not-friend refusals and shrinks through forget().
 */
#include "features/chats/conversation/conversation_providers.h"

#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"

using namespace Qt::StringLiterals;

// The order of the tests matters: a room that is not direct returns before the lock and the block
// are looked at, so a group with locked set to true can still be posted in.
bool mirtRoomCanSend(const std::optional<MirtRoomView>& room, const MirtBlockedIds& blocked, bool locked) {
    if (!room) return false;
    if (room->archivedAt || room->official) return false;
    if (room->type != MirtRoomType::direct) return true;
    if (locked) return false;
    return !mirtDirectPeerBlocked(*room, blocked);
}

// A missing detail, or one without the flag, counts as not locked.
bool mirtRoomCanSendFor(const MirtBlockedIds& blocked, const std::optional<MirtRoomDetailRes>& detail,
                        bool locallyLocked, const std::optional<MirtRoomView>& room) {
    const bool locked = locallyLocked || (detail && detail->directLocked.value_or(false));
    return mirtRoomCanSend(room, blocked, locked);
}

bool mirtRoomLocked(const MirtRoomView& room, const std::optional<MirtRoomDetailRes>& detail, bool locallyLocked) {
    return room.type == MirtRoomType::direct && (locallyLocked || (detail && detail->directLocked.value_or(false)));
}

bool mirtRoomCanCall(const MirtRoomView& room, bool locked) {
    if (room.archivedAt || room.official) return false;
    if (room.type == MirtRoomType::direct) return !locked;
    return true;
}

// Changes a copy, so a listener given the previous and the next set can tell what was added: {4}
// becomes {4, 9}.
void MirtLocalLockedRooms::lock(qint64 roomId) {
    if (holds(roomId)) return;
    auto next = state();
    next.insert(roomId);
    setState(std::move(next));
}

void MirtLocalLockedRooms::forget(qint64 roomId) {
    if (!holds(roomId)) return;
    auto next = state();
    next.remove(roomId);
    setState(std::move(next));
}

void MirtLocalLockedRooms::lockFrom(const Stream<qint64>& refusals) {
    // The subscription is a member and ends with this notifier, so this cannot dangle.
    _refusals = refusals.listen([this](qint64 roomId) { lock(roomId); });
}

const NotifierProvider<MirtLocalLockedRooms> mirtLocalLockedRoomsProvider(
    u"mirtLocalLockedRoomsProvider"_s, [](Ref ref) {
        // Watching the repository rebuilds the notifier when it changes. With no repository the
        // set is empty and no refusals are heard.
        auto rooms = std::make_shared<MirtLocalLockedRooms>();
        if (const auto repository = ref.watch(mirtChatRepositoryProvider)) {
            rooms->lockFrom(repository->notFriendRooms());
        }
        return rooms;
    });

namespace {

// The stored room, or none while it has no value (a kept value counts).
std::optional<MirtRoomView> lockRoomOf(const Ref& ref, qint64 roomId) {
    return ref.watch(mirtRoomProvider(roomId)).valueOrNull().value_or(std::nullopt);
}

// The room is locked locally or by its detail's directLocked; the detail counts only with a
// value, and only that flag of it is watched.
bool lockedByDetailOrLocally(const Ref& ref, qint64 roomId) {
    const bool byDetail = ref.watch(mirtRoomDetailProvider(roomId), [](const AsyncValue<MirtRoomDetailRes>& v) {
        const auto detail = v.valueOrNull();
        return detail && detail->directLocked.value_or(false);
    });
    // Read before the two are combined: an || around the calls would skip this watch while the
    // detail says locked, and a later change of the local set would go unnoticed.
    const bool locally = ref.watch(mirtLocalLockedRoomsProvider,
                                   [roomId](const QSet<qint64>& ids) { return ids.contains(roomId); });
    return byDetail || locally;
}

}  // namespace

const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider(
    u"mirtRoomCanSendProvider"_s,
    [](Ref ref, qint64 roomId) {
        const auto room = lockRoomOf(ref, roomId);
        const bool locked = lockedByDetailOrLocally(ref, roomId);
        return mirtRoomCanSend(room, ref.watch(mirtBlocksProvider), locked);
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, Provider<bool>> mirtRoomCanCallProvider(
    u"mirtRoomCanCallProvider"_s,
    [](Ref ref, qint64 roomId) {
        const auto room = lockRoomOf(ref, roomId);
        // An unknown room ends here, before the lock is watched.
        if (!room) return false;
        return mirtRoomCanCall(*room, lockedByDetailOrLocally(ref, roomId));
    },
    ProviderLifetime::autoDispose);

namespace {

bool mayChangeFriends(const MirtServerMessage& message) {
    return message.is<MirtWsFriendUpdate>() || message.is<MirtWsResync>() || message.is<MirtWsReady>();
}

}  // namespace

const StreamProvider<int> mirtFriendChangeProvider(u"mirtFriendChangeProvider"_s, [](Ref ref) -> Stream<int> {
    auto out = std::make_shared<StreamController<int>>();
    const auto repository = ref.watch(mirtChatRepositoryProvider);
    if (!repository) return out->stream();
    auto count = std::make_shared<int>(0);
    // Shared so that the dispose callback below can hold the subscription and cancel it. The
    // counter is raised before it is sent, so the first value is 1 and successive values differ.
    auto events = std::make_shared<Subscription>(
        repository->events().listen([sink = out->sink(), count](const MirtServerMessage& message) {
            if (mayChangeFriends(message)) sink.add(++*count);
        }));
    // The subscription is cancelled before the controller closes, so no event is added to a closed
    // stream.
    ref.onDispose([events, out] {
        events->cancel();
        out->close();
    });
    return out->stream();
});
