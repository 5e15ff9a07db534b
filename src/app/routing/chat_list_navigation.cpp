/*
 * Supplies the chat list with callbacks that navigate through the process's router. Each callback
 * holds only a container handle and looks the router up when it is called, so nothing happens if
 * the container has gone by then. Rooms, messages and the chat home replace the current location,
 * while search and group creation are pushed on top, which leaves a page to go back to.
 */
#include "routing/chat_list_navigation.h"

#include "routing/app_router.h"
#include "routing/routes.h"

using namespace Qt::StringLiterals;

namespace {

// The router is read when the user acts, so the list can be built while the router builds.
void chatListGo(const ProviderContainerHandle& handle, const QString& location, bool push) {
    auto* container = handle.get();
    if (!container) return;
    const auto router = container->read(appRouterProvider);
    if (!router) return;
    if (push) {
        router->router().push(location);
    } else {
        router->router().go(location);
    }
}

}  // namespace

ChatListNavigation mirtChatListNavigation(ProviderContainer& container) {
    const auto handle = container.handle();
    return {
        .openRoom = [handle](qint64 roomId) { chatListGo(handle, Routes::chatRoom(roomId), false); },
        .openMessage =
            [handle](qint64 roomId, QString messageId) {
                chatListGo(handle, Routes::chatMessage(roomId, messageId, MirtClock::system()), false);
            },
        .showChats = [handle] { chatListGo(handle, u"/chats"_s, false); },
        .openSearch = [handle] { chatListGo(handle, u"/search"_s, true); },
        .createGroup = [handle] { chatListGo(handle, u"/group/new"_s, true); },
    };
}
