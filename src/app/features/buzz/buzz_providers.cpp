/*
 * Provides the buzz platform and tells whether buzz is on for the current session.
 */
#include "features/buzz/buzz_providers.h"

#include "features/auth/providers/auth_provider.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtBuzzPlatform>> mirtBuzzPlatformProvider(
    u"mirtBuzzPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtBuzzPlatform> { return std::make_shared<MirtBuzzPlatformNoop>(); });

// The order of tests matters: me() is read only once a session exists and is authenticated. A
// session without a value counts as off.
const Provider<bool> mirtBuzzEnabledProvider(u"mirtBuzzEnabledProvider"_s, [](Ref ref) {
    return ref.watch(authProvider, [](const AsyncValue<AuthState>& session) {
        const auto state = session.valueOrNull();
        return state && state->isAuthenticated() && state->me()->features.buzz;
    });
});
