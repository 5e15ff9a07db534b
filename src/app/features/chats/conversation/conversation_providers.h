#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QSet>

#include <optional>

// ---- Send and call locks ----
// A direct room is locked when the two users are no longer friends: the room detail says so
// (directLocked), and so does a message or reaction the server refused as not-friend, which the
// client remembers until a fresh detail answers the question again.

// Whether the user may post: never without a room, in an archived or official room, or in a
// locked direct room; a direct room whose peer the user blocked neither. Other rooms: yes.
bool mirtRoomCanSend(const std::optional<MirtRoomView>& room, const MirtBlockedIds& blocked, bool locked);
// The same, locked when the room is locally locked or its detail says directLocked.
bool mirtRoomCanSendFor(const MirtBlockedIds& blocked, const std::optional<MirtRoomDetailRes>& detail,
                        bool locallyLocked, const std::optional<MirtRoomView>& room);
// Whether the room is a locked direct room: locally locked or locked by its detail. The pane's
// composer, drop target and call buttons read this.
bool mirtRoomLocked(const MirtRoomView& room, const std::optional<MirtRoomDetailRes>& detail, bool locallyLocked);
// Whether the user may call: not in an archived or official room, nor in a locked direct room.
// A blocked peer does not stop a call.
bool mirtRoomCanCall(const MirtRoomView& room, bool locked);

// Direct rooms in which the server refused a message or reaction as not-friend, while the app
// runs. Every change is a new set; locking a held id or forgetting a missing one announces
// nothing. A new repository (sign-out, another user) starts it empty.
class MirtLocalLockedRooms final : public StateNotifier<QSet<qint64>> {
public:
    MirtLocalLockedRooms() : StateNotifier<QSet<qint64>>({}) {}

    void lock(qint64 roomId);
    void forget(qint64 roomId);
    bool holds(qint64 roomId) const { return state().contains(roomId); }
    // Locks each room id the stream names, until this notifier is disposed.
    void lockFrom(const Stream<qint64>& refusals);

private:
    void onDispose() override { _refusals = {}; }
    Subscription _refusals;  // the repository's not-friend refusals
};
// Kept for the life of the container, also while nothing watches it.
extern const NotifierProvider<MirtLocalLockedRooms> mirtLocalLockedRoomsProvider;

// Whether the signed-in user may post in the room, from the stored room, its detail (a value
// kept through a reload or an error counts), the local lock and the blocked ids.
extern const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider;
// Whether the user may call in the room: false until the room is known.
extern const ProviderFamily<qint64, Provider<bool>> mirtRoomCanCallProvider;

// 1, 2, 3 … for each server message after which the friend relation may have changed (a friend
// update, a resync, a ready after each connection); restarts at 1 with each repository and
// never has a value while signed out. The open direct conversation refetches its detail on each.
extern const StreamProvider<int> mirtFriendChangeProvider;
