#include "features/friends/friend_providers.h"

#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

const Provider<int> incomingFriendRequestCountProvider(
    u"incomingFriendRequestCountProvider"_s, [](Ref) { return 0; }, ProviderLifetime::autoDispose);

const Provider<std::shared_ptr<MirtFriendAddOpener>> mirtFriendAddOpenerProvider(
    u"mirtFriendAddOpenerProvider"_s, [](Ref) { return std::make_shared<MirtFriendAddOpener>(); });

void openMirtFriendAdd(ProviderContainer& container) {
    const auto opener = container.read(mirtFriendAddOpenerProvider);
    if (opener && opener->open) opener->open();
}
