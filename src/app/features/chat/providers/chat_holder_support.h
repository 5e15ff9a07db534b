#pragma once

#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"

#include <memory>

#include <optional>

// The session's profile while it is signed in as userId, else null. For state holders checking
// after a wait that the session they started under still stands.
inline std::optional<MirtMeRes> mirtProfileOf(const AsyncValue<AuthState>& session, qint64 userId) {
    const auto value = session.valueOrNull();
    if (!value || !value->isAuthenticated() || value->me()->user.id != userId) return std::nullopt;
    return *value->me();
}

// Hands the repository (the current one at once, then each new one; null while signed out) to
// holder->follow for as long as the build of ref lasts.
template <class Holder>
void mirtFollowRepository(const Ref& ref, const std::shared_ptr<Holder>& holder) {
    std::weak_ptr<Holder> weak = holder;
    ref.listen(
        mirtChatRepositoryProvider,
        [weak](const auto&, const std::shared_ptr<MirtChatRepository>& repository) {
            if (auto h = weak.lock()) h->follow(repository);
        },
        true);
}
