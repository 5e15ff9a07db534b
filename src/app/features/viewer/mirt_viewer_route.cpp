#include "features/viewer/mirt_viewer_route.h"

#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

// Inert until start-up hands in the router's: a process without routes has no viewer to show.
const Provider<MirtViewerNavigator> mirtViewerNavigatorProvider(
    u"mirtViewerNavigatorProvider"_s, [](Ref) { return MirtViewerNavigator([](ViewerArgs) {}); });

void pushMirtViewer(ProviderContainer& container, ViewerArgs args) {
    if (const auto navigate = container.read(mirtViewerNavigatorProvider)) navigate(std::move(args));
}
