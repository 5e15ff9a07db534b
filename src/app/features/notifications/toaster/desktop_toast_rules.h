#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>

#include <optional>

// Whether a new message raises a desktop notification. Not for a message without a sender, the
// user's own, a system or recalled one, one from a blocked user, one in a known room that is
// quiet now and does not mention the user, or one in the focused room while the app is in front.
// An unknown room is never quiet.
bool shouldShowDesktopToast(bool foreground, const MirtBlockedIds& blocked,
                            std::optional<MirtNotifyMode> defaultMode,
                            std::optional<qint64> focusedRoomId, const MirtMessageView& message,
                            qint64 myId, const QDateTime& now,
                            const std::optional<MirtRoomView>& room);
