#pragma once

#include "features/auth/providers/auth_provider.h"

#include <optional>

// The signed-in user's id: the profile's user while the session is signed in, else none. A
// reloading or failed session still carries its last value, so a reload changes nothing.
inline std::optional<qint64> mirtSignedInUserId(const AsyncValue<AuthState>& session) {
    const auto value = session.valueOrNull();
    if (!value || !value->isAuthenticated()) return std::nullopt;
    return value->me()->user.id;
}

// The session's profile while it is signed in as userId, else null. For state holders checking
// after a wait that the session they started under still stands.
inline std::optional<MirtMeRes> mirtProfileOf(const AsyncValue<AuthState>& session, qint64 userId) {
    const auto value = session.valueOrNull();
    if (!value || !value->isAuthenticated() || value->me()->user.id != userId) return std::nullopt;
    return *value->me();
}
