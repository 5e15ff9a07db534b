#pragma once

#include "features/chat/models/mirt_room.h"

// The notice an official (announcement) room shows in place of its composer.
QString mirtAnnounceReadOnlyText(const MirtRoomView& room);
