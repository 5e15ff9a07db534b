/*
 * Decides whether a chat message deserves a desktop toast; the checks run top down and the first
 * that applies refuses it.
 */
#include "features/notifications/toaster/desktop_toast_rules.h"

#include "features/chat/logic/chat_mentions.h"

bool shouldShowDesktopToast(bool foreground, const MirtBlockedIds& blocked,
                            std::optional<MirtNotifyMode> defaultMode,
                            std::optional<qint64> focusedRoomId, const MirtMessageView& message,
                            qint64 myId, const QDateTime& now,
                            const std::optional<MirtRoomView>& room) {
    // Must stay first: the next check dereferences senderId.
    if (!message.senderId) return false;
    if (*message.senderId == myId || message.kind == MirtMessageKind::system ||
        message.recalledAt) {
        return false;
    }
    if (mirtIsFromBlocked(message, blocked, myId)) return false;
    // In a quiet room a plain message stops here, while one that mentions the user goes on to the
    // focus check.
    if (room && room->isQuiet(now, defaultMode) && !mirtMentionsMe(message, myId)) return false;
    if (foreground && focusedRoomId == message.roomId) return false;
    return true;
}
