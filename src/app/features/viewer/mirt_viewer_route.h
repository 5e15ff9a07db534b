#pragma once

#include "features/viewer/models/viewer_args.h"
#include "foundation/state/providers.h"

#include <functional>

// Pushes "/viewer" with its arguments. The router sits above the features, so start-up hands in
// the one that reaches it (mirtViewerRouteOverride in routing); without it nothing opens.
using MirtViewerNavigator = std::function<void(ViewerArgs)>;
extern const Provider<MirtViewerNavigator> mirtViewerNavigatorProvider;

class ProviderContainer;

// Opens the viewer through the container's navigator.
void pushMirtViewer(ProviderContainer& container, ViewerArgs args);
