#pragma once

#include "features/chats/list/chat_list_pane.h"

class ProviderContainer;

// The chat list's ways out through the process's router.
ChatListNavigation mirtChatListNavigation(ProviderContainer& container);
