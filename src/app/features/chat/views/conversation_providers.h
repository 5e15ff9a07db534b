#pragma once

#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/state/providers.h"

// Whether the signed-in user may post in the room. False until the conversation subsystem
// decides it.
extern const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider;
