#include "routing/app_router.h"

#include "features/auth/providers/auth_provider.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<AppRouter>> appRouterProvider(
    u"appRouterProvider"_s, [](Ref ref) {
        auto router = std::make_shared<AppRouter>(ref, ref.read(authProvider));
        std::weak_ptr<AppRouter> weak = router;
        ref.listen(authProvider, [weak](const auto&, const AsyncValue<AuthState>& next) {
            if (auto r = weak.lock()) r->setSession(next);
        });
        return router;
    });
