/*
 * Decides which messages, quotes, room previews and reactions come from blocked users, and filters
 * lists by that answer. The checks on senders, quotes and previews all end in mirtIsBlockedUser,
 * which holds the exemption for the signed-in user; mirtVisibleReactions repeats that exemption
 * itself, and the direct-peer check has none. The list filters hand back their input when the
 * blocked set is empty.
 */
#include "features/chat/logic/mirt_blocks.h"

bool mirtIsBlockedUser(std::optional<qint64> userId, const MirtBlockedIds& blocked,
                       std::optional<qint64> myId) {
    // Both sides are optionals, but userId is known to hold a value here, so an absent myId never
    // equals it and exempts nobody.
    if (!userId || userId == myId) return false;
    return blocked.contains(*userId);
}

bool mirtIsFromBlocked(const MirtMessageView& message, const MirtBlockedIds& blocked,
                       std::optional<qint64> myId) {
    if (blocked.isEmpty() || message.kind == MirtMessageKind::system) return false;
    return mirtIsBlockedUser(message.senderId, blocked, myId);
}

QList<MirtMessageView> mirtHideBlockedViews(const QList<MirtMessageView>& messages,
                                            const MirtBlockedIds& blocked,
                                            std::optional<qint64> myId) {
    if (blocked.isEmpty()) return messages;
    // Looks for the first hidden message before building anything, so the common case returns the
    // shared list without copying messages.
    qsizetype first = 0;
    while (first < messages.size() && !mirtIsFromBlocked(messages[first], blocked, myId)) ++first;
    if (first == messages.size()) return messages;
    // Everything before first is already known to be visible, and first itself is hidden, so the
    // loop starts one past it. With messages 1 and 3 of four hidden, first is 1, out starts with
    // message 0 and the loop adds only message 2.
    QList<MirtMessageView> out = messages.first(first);
    for (qsizetype i = first + 1; i < messages.size(); ++i) {
        if (!mirtIsFromBlocked(messages[i], blocked, myId)) out.append(messages[i]);
    }
    return out;
}

bool mirtReplyFromBlocked(const MirtMessageView& message, const MirtBlockedIds& blocked,
                          std::optional<qint64> myId) {
    if (!message.replyTo || message.isRecalled()) return false;
    return mirtIsBlockedUser(message.replyTo->senderId, blocked, myId);
}

bool mirtRoomPreviewBlocked(const MirtRoomView& room, const MirtBlockedIds& blocked,
                            std::optional<qint64> myId) {
    return room.lastMessage && mirtIsFromBlocked(*room.lastMessage, blocked, myId);
}

bool mirtDirectPeerBlocked(const MirtRoomView& room, const MirtBlockedIds& blocked) {
    return room.type == MirtRoomType::direct && room.peerId && blocked.contains(*room.peerId);
}

QList<MirtReactionView> mirtVisibleReactions(const QList<MirtReactionView>& reactions,
                                             const MirtBlockedIds& blocked,
                                             std::optional<qint64> myId) {
    if (blocked.isEmpty()) return reactions;
    QList<MirtReactionView> out;
    out.reserve(reactions.size());
    for (const auto& reaction : reactions) {
        MirtReactionView kept{reaction.emoji, {}};
        for (const qint64 id : reaction.userIds) {
            // An id equals myId only when myId holds a value, so without a signed-in user the
            // blocked set alone decides.
            if (id == myId || !blocked.contains(id)) kept.userIds.append(id);
        }
        if (!kept.userIds.isEmpty()) out.append(std::move(kept));
    }
    return out;
}
