#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// The chat list's shared texts and counts: previews, archive texts, unread labels and sums.
// Pure functions: no state, no I/O.

// Unread sums per category key (-1: no current category); only positive sums. Hidden and muted
// rooms add nothing; a group held to mentions adds its mentions only.
QMap<qint64, qint64> mirtCategoryUnread(const QList<MirtRoomView>& rooms,
                                        const QSet<qint64>& categoryIds, const QDateTime& now,
                                        MirtNotifyMode defaultMode);
// The room's one-line preview: "你：" for the user's own message, the sender's name in groups.
QString mirtRoomPreview(const MirtRoomView& room, const MirtBlockedIds& blocked,
                        std::optional<qint64> myUserId);
QString mirtRoomArchiveText(const MirtRoomView& room);
// Local "yyyy/MM/dd HH:mm".
QString mirtArchiveTimeLabel(const QDateTime& time);
// The count, or "99+" from 100 on.
QString mirtUnreadLabel(qint64 count);

// What a room's tile shows besides its texts.
struct MirtUnreadBadgeSpec {
    qint64 count = 0;
    bool quiet = false;
    bool mention = false;
    bool operator==(const MirtUnreadBadgeSpec&) const = default;
};

struct MirtRoomTileMarks {
    bool muted = false;
    bool mentionOnly = false;  // a direct room never is
    std::optional<MirtUnreadBadgeSpec> badge;
    bool operator==(const MirtRoomTileMarks&) const = default;
};

MirtRoomTileMarks mirtRoomTileMarks(const MirtRoomView& room, const QDateTime& now,
                                    MirtNotifyMode defaultMode);
// The time of the room's last activity: lastMessageAt, else its last message's creation.
std::optional<QString> mirtRoomActivityTime(const MirtRoomView& room);
