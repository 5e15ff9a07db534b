#pragma once

// The chat records in one include: messages, rooms, to-dos and polls, room details and the
// REST answers.
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/models/mirt_todo_poll.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
