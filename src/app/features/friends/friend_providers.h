#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/providers.h"

#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;

// The friend state of the signed-in user, keyed on the user's id (signed out: empty lists, no
// code, nothing requested). Both lists reload on the socket's friend_update, resync and ready;
// the requests also on friend_request. A failure stays as the error state until a page retries.
extern const FutureProvider<QList<MirtFriendView>> friendsProvider;
extern const FutureProvider<QList<MirtFriendRequestView>> friendRequestsProvider;
// Incoming entries of the latest known request list (the contacts tab's badge); 0 before one.
extern const Provider<int> incomingFriendRequestCountProvider;
// The user's own code; disposed when no page watches it.
extern const FutureProvider<std::optional<MirtFriendCodeRes>> myFriendCodeProvider;

// How the app opens the add-friend page ("/friends/add") on top of the current screen. The router
// fills it in when it is made, since it sits above the features; in a container without a router
// nothing opens.
struct MirtFriendAddOpener {
    std::function<void()> open;
};
extern const Provider<std::shared_ptr<MirtFriendAddOpener>> mirtFriendAddOpenerProvider;

void openMirtFriendAdd(ProviderContainer& container);
