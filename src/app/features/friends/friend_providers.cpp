#include "features/friends/friend_providers.h"

using namespace Qt::StringLiterals;

const Provider<int> incomingFriendRequestCountProvider(
    u"incomingFriendRequestCountProvider"_s, [](Ref) { return 0; }, ProviderLifetime::autoDispose);
