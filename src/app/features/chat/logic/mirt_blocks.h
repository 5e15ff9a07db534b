#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

// Hiding what blocked users write. The signed-in user (myId) is never treated as blocked, even
// when their own id is in the set; without a signed-in user myId is none.

using MirtBlockedIds = QSet<qint64>;

bool mirtIsBlockedUser(std::optional<qint64> userId, const MirtBlockedIds& blocked,
                       std::optional<qint64> myId);
// System messages are always shown.
bool mirtIsFromBlocked(const MirtMessageView& message, const MirtBlockedIds& blocked,
                       std::optional<qint64> myId);
// The messages without those from blocked users; the given list itself when none is hidden.
QList<MirtMessageView> mirtHideBlockedViews(const QList<MirtMessageView>& messages,
                                            const MirtBlockedIds& blocked,
                                            std::optional<qint64> myId);
// The live message quotes a blocked user.
bool mirtReplyFromBlocked(const MirtMessageView& message, const MirtBlockedIds& blocked,
                          std::optional<qint64> myId);
// The room's newest message is from a blocked user: the list shows "已封鎖的使用者" instead.
bool mirtRoomPreviewBlocked(const MirtRoomView& room, const MirtBlockedIds& blocked,
                            std::optional<qint64> myId);
// A direct room with a blocked peer: the user cannot write in it.
bool mirtDirectPeerBlocked(const MirtRoomView& room, const MirtBlockedIds& blocked);
// Reactions without the blocked users (the user's own kept); an emoji left with nobody goes.
QList<MirtReactionView> mirtVisibleReactions(const QList<MirtReactionView>& reactions,
                                             const MirtBlockedIds& blocked,
                                             std::optional<qint64> myId);
