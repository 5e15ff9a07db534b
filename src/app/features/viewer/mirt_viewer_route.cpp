#include "features/viewer/mirt_viewer_route.h"

using namespace Qt::StringLiterals;

// Inert until start-up hands in the router's: a process without routes has no viewer to show.
const Provider<MirtViewerNavigator> mirtViewerNavigatorProvider(
    u"mirtViewerNavigatorProvider"_s, [](Ref) { return MirtViewerNavigator([](ViewerArgs) {}); });
