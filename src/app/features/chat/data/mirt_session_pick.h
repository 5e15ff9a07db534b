#pragma once

#include "features/auth/models/auth_state.h"
#include "foundation/state/async_value.h"

#include <optional>

// What the chat state holders select from the session. While the session reloads or has
// failed, its last value counts, so a re-check does not look like a sign-out.
inline std::optional<qint64> mirtSessionUserIdOf(const AsyncValue<AuthState>& session) {
    const auto state = session.valueOrNull();
    if (!state || !state->isAuthenticated()) return std::nullopt;
    return state->me()->user.id;
}

inline bool mirtSessionStaffOf(const AsyncValue<AuthState>& session) {
    const auto state = session.valueOrNull();
    return state && state->isAuthenticated() && state->me()->access == MirtAccess::staff;
}
