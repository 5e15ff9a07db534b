/*
 * Derives the calls switch from the watched session, so a sign-in, sign-out or changed profile
 * works it out again.
 */
#include "features/call/call_enabled.h"

#include "features/auth/providers/auth_provider.h"

using namespace Qt::StringLiterals;

const Provider<bool> mirtCallEnabledProvider(u"mirtCallEnabledProvider"_s, [](Ref ref) {
    const auto session = ref.watch(authProvider).valueOrNull();
    return session && session->isAuthenticated() && session->me()->features.call;
});
