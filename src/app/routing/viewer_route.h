#pragma once

#include "foundation/state/provider_container.h"

// The viewer navigator of the features, over the app's router.
ProviderOverride mirtViewerRouteOverride();
