#pragma once

#include "foundation/state/providers.h"

// The number of incoming friend requests waiting (the contacts tab's badge). 0 until the people
// subsystem loads them.
extern const Provider<int> incomingFriendRequestCountProvider;
