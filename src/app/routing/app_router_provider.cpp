#include "routing/app_router.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/friends/friend_providers.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<AppRouter>> appRouterProvider(
    u"appRouterProvider"_s, [](Ref ref) {
        auto router = std::make_shared<AppRouter>(ref, ref.read(authProvider));
        std::weak_ptr<AppRouter> weak = router;
        ref.listen(authProvider, [weak](const auto&, const AsyncValue<AuthState>& next) {
            if (auto r = weak.lock()) r->setSession(next);
        });
        // The chip row below the router opens the category manager through this.
        ref.read(mirtRoomCategoryManagerOpenerProvider)->open = [weak] {
            if (auto r = weak.lock()) r->router().push(u"/room-categories"_s);
        };
        // The composer's locked bar opens the add-friend page through this.
        ref.read(mirtFriendAddOpenerProvider)->open = [weak] {
            if (auto r = weak.lock()) r->router().push(u"/friends/add"_s);
        };
        return router;
    });
