#pragma once

#include "foundation/state/provider_container.h"

// The viewer navigator of the features, over the app's router.
ProviderOverride mirtViewerRouteOverride();
// The room album's right to send from the viewer: the conversation's.
ProviderOverride mirtRoomMediaCanSendOverride();

// The root back dispatcher whose unhandled back action pops the app's router.
ProviderOverride mirtBackButtonRouteOverride();

// The share target's view of the app's router.
ProviderOverride mirtShareRouteOverride();
