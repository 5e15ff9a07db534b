#pragma once

#include "foundation/state/provider_container.h"

// The viewer navigator of the features, over the app's router.
ProviderOverride mirtViewerRouteOverride();

// The root back dispatcher whose unhandled back action pops the app's router.
ProviderOverride mirtBackButtonRouteOverride();

// The share target's view of the app's router.
ProviderOverride mirtShareRouteOverride();
