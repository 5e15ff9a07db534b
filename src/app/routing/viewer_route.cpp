/*
 * Connects providers that the features use to the app's router, so opening the viewer, going back
 * and sharing all act on one navigation state. The overrides that read appRouterProvider keep a
 * weak pointer and lock it at each call; once the router has gone, actions do nothing and queries
 * return false or an empty value.
 */
#include "routing/viewer_route.h"

#include "core/providers/mirt_back_button.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/room_info/room_media.h"
#include "features/share/share_providers.h"
#include "features/viewer/mirt_viewer_route.h"
#include "routing/app_router.h"
#include "routing/routes.h"

#include <any>

using namespace Qt::StringLiterals;

ProviderOverride mirtViewerRouteOverride() {
    return mirtViewerNavigatorProvider.overrideWith([](Ref ref) {
        // Weak: a tap handler kept by a view must not keep the router alive.
        std::weak_ptr<AppRouter> router = ref.watch(appRouterProvider);
        return MirtViewerNavigator([router](ViewerArgs args) {
            // The arguments travel beside the location in a std::any, so whoever reads them must
            // cast to exactly ViewerArgs.
            if (auto r = router.lock()) r->router().push(u"/viewer"_s, std::any(std::move(args)));
        });
    });
}

ProviderOverride mirtRoomMediaCanSendOverride() {
    return roomMediaCanSendProvider.overrideWith(
        [](Ref ref, qint64 roomId) { return ref.watch(mirtRoomCanSendProvider(roomId)); });
}

ProviderOverride mirtBackButtonRouteOverride() {
    return mirtRootBackButtonDispatcherProvider.overrideWith([](Ref ref) {
        std::weak_ptr<AppRouter> router = ref.watch(appRouterProvider);
        return std::make_shared<MirtRootBackButtonDispatcher>([router] {
            auto r = router.lock();
            // The result of pop is passed on, or false when there is no router left.
            return r && r->router().pop();
        });
    });
}

ProviderOverride mirtShareRouteOverride() {
    return mirtShareRouterProvider.overrideWith([](Ref ref) {
        std::weak_ptr<AppRouter> router = ref.watch(appRouterProvider);
        auto share = std::make_shared<MirtShareRouter>();
        share->path = [router] {
            auto r = router.lock();
            return r ? r->router().current().path : QString();
        };
        share->push = [router](const QString& location) {
            if (auto r = router.lock()) r->router().push(location);
        };
        share->openRoom = [router](qint64 roomId) {
            if (auto r = router.lock()) r->router().go(Routes::chatRoom(roomId));
        };
        share->changes = [router] {
            auto r = router.lock();
            // Callers get a default stream instead of a null to check for.
            return r ? r->router().changes() : Stream<int>();
        };
        return share;
    });
}
