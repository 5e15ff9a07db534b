#pragma once

#include "features/auth/models/auth_state.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/data/socket/mirt_socket_channel.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"

#include <functional>
#include <memory>
#include <optional>

class MirtChatApi;

// ---- The repository and the chat state over it ----

// The chat service's REST client over the shared HTTP client; lives as long as the container.
extern const Provider<std::shared_ptr<MirtChatApi>> mirtChatApiProvider;

// Opens the realtime socket's WebSocket channels; an empty function means mirtWebSocketConnect.
extern const Provider<MirtChannelConnector> mirtChannelConnectorProvider;

// Ties a setter to "the app is in front and no screenshot runs" from now on, giving the function
// that ends the tie. The screenshot tools own that rule and sit above the chat data, so start-up
// hands in their bindAppVisibility; the default ties nothing.
using MirtAppVisibilityBinder =
    std::function<std::function<void()>(ProviderContainer& container, std::function<void(bool)> setVisible)>;
extern const Provider<MirtAppVisibilityBinder> mirtAppVisibilityBinderProvider;

// The signed-in user's id, or none; a loading or failed session counts with its last value.
std::optional<qint64> mirtSelectedUserId(const AsyncValue<AuthState>& session);

// The signed-in user's repository, none while nobody is signed in: built and started when a user
// id appears, disposed (its database closing tracked under that id) when the id changes or goes.
// A profile refresh of the same user keeps it.
extern const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider;

// The connection state, then each change; signed out: one offline, then the end.
extern const StreamProvider<MirtConnState> mirtConnStateProvider;
// The stored room list without hidden rooms (signed out: empty) and one stored room (none).
extern const StreamProvider<QList<MirtRoomView>> mirtRoomsProvider;
extern const ProviderFamily<qint64, StreamProvider<std::optional<MirtRoomView>>> mirtRoomProvider;
// The room's detail; signed out it fails with "尚未登入".
extern const ProviderFamily<qint64, FutureProvider<MirtRoomDetailRes>> mirtRoomDetailProvider;
// The room's pinned messages and members' read marks (signed out: empty).
extern const ProviderFamily<qint64, StreamProvider<QList<MirtMessageView>>> mirtRoomPinsProvider;
extern const ProviderFamily<qint64, StreamProvider<MirtReadMarks>> mirtRoomReadsProvider;
// Signed in (or last signed in while the session reloads) with staff access.
extern const Provider<bool> mirtIsStaffProvider;

// ---- To-dos ----

// Open to-dos assigned to the signed-in user (the to-do tab's badge); 0 while not loaded.
extern const Provider<int> mirtMyTodoOpenCountProvider;

// Contacts
// A family key that may be missing (no query); hashed and printed here for the family's use.
size_t qHash(const std::optional<QString>& text, size_t seed = 0);
QString mirtDebugText(const std::optional<QString>& text);

// The contacts matching the query (all without one); an empty list while nobody is signed in.
extern const ProviderFamily<std::optional<QString>, FutureProvider<QList<MirtUserView>>>
    mirtContactsProvider;

// To-dos: the room's to-do messages, the ids of messages whose to-do change runs and the user's
// own to-dos, each from the repository's watch; fixed empty values while nobody is signed in.
extern const ProviderFamily<qint64, StreamProvider<QList<MirtMessageView>>> mirtRoomTodosProvider;
extern const StreamProvider<QSet<QString>> mirtTodoBusyProvider;
extern const StreamProvider<MirtMyTodosState> mirtMyTodosProvider;
