#pragma once

#include "features/chat/data/mirt_chat_repository.h"
#include "foundation/state/providers.h"

#include <memory>

class MirtChatApi;

// The chat service's REST client over the shared HTTP client; lives as long as the container.
extern const Provider<std::shared_ptr<MirtChatApi>> mirtChatApiProvider;

// The signed-in user's repository, none while nobody is signed in. Watching it brings the
// repository up. None until the chat data subsystem builds it.
extern const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider;

// Open to-dos assigned to the signed-in user (the to-do tab's badge); 0 while not loaded.
extern const Provider<int> mirtMyTodoOpenCountProvider;

// Contacts
// A family key that may be missing (no query); hashed and printed here for the family's use.
size_t qHash(const std::optional<QString>& text, size_t seed = 0);
QString mirtDebugText(const std::optional<QString>& text);

// The contacts matching the query (all without one); an empty list while nobody is signed in.
extern const ProviderFamily<std::optional<QString>, FutureProvider<QList<MirtUserView>>>
    mirtContactsProvider;
