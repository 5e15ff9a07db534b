#pragma once

#include "foundation/state/providers.h"

#include <functional>
#include <memory>

class ProviderContainer;

// The number of incoming friend requests waiting (the contacts tab's badge). 0 until the people
// subsystem loads them.
extern const Provider<int> incomingFriendRequestCountProvider;

// How the app opens the add-friend page ("/friends/add") on top of the current screen. The router
// fills it in when it is made, since it sits above the features; in a container without a router
// nothing opens.
struct MirtFriendAddOpener {
    std::function<void()> open;
};
extern const Provider<std::shared_ptr<MirtFriendAddOpener>> mirtFriendAddOpenerProvider;

void openMirtFriendAdd(ProviderContainer& container);
