#pragma once

#include "features/chat/models/mirt_message.h"

// A message may be buzzed once it is on the server, unless it was recalled or is a system line.
bool mirtCanBuzzMessage(const MirtMessageView& message, bool unsent);
