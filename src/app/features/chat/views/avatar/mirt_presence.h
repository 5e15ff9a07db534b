#pragma once

#include "features/chat/logic/chat_status.h"
#include "features/chat/views/avatar/mirt_avatar.h"

// The one-line presence label, its colour and the coloured dot every people list shows.

// The map's status for the user, else the user record's own.
MirtUserStatus mirtStatusOf(const MirtUserView& user, const MirtUserStatuses& statuses);
QString mirtPresenceLabel(MirtPresence presence);
// The status text (after the state's label for work, field and leave), else the presence label.
QString mirtStatusLine(const MirtUserStatus& status);
