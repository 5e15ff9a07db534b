#include "routing/viewer_route.h"

#include "core/providers/mirt_back_button.h"
#include "features/viewer/mirt_viewer_route.h"
#include "routing/app_router.h"

#include <any>

using namespace Qt::StringLiterals;

ProviderOverride mirtViewerRouteOverride() {
    return mirtViewerNavigatorProvider.overrideWith([](Ref ref) {
        // Weak: a tap handler kept by a view must not keep the router alive.
        std::weak_ptr<AppRouter> router = ref.watch(appRouterProvider);
        return MirtViewerNavigator([router](ViewerArgs args) {
            if (auto r = router.lock()) r->router().push(u"/viewer"_s, std::any(std::move(args)));
        });
    });
}

ProviderOverride mirtBackButtonRouteOverride() {
    return mirtRootBackButtonDispatcherProvider.overrideWith([](Ref ref) {
        std::weak_ptr<AppRouter> router = ref.watch(appRouterProvider);
        return std::make_shared<MirtRootBackButtonDispatcher>([router] {
            auto r = router.lock();
            return r && r->router().pop();
        });
    });
}
