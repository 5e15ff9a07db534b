#include "features/chat/views/rooms/chat_list_format.h"

#include "features/chat/views/chat_format.h"
#include "foundation/records/wire_values.h"

using namespace Qt::StringLiterals;

namespace {

// Direct rooms always alert in full; others follow their own mode, else the account's.
MirtNotifyMode chatListEffectiveMode(const MirtRoomView& room, MirtNotifyMode defaultMode) {
    if (room.type == MirtRoomType::direct) return MirtNotifyMode::all;
    return room.notifyMode.value_or(defaultMode);
}

std::optional<QDateTime> chatListParseTime(const std::optional<QString>& iso) {
    if (!iso) return std::nullopt;
    return mirtParseTime(*iso);
}

const auto kArchivedTail = u"封存，訊息仍可查看，但不能再發言"_s;

}  // namespace

QMap<qint64, qint64> mirtCategoryUnread(const QList<MirtRoomView>& rooms,
                                        const QSet<qint64>& categoryIds, const QDateTime& now,
                                        MirtNotifyMode defaultMode) {
    QMap<qint64, qint64> sums;
    for (const auto& room : rooms) {
        if (room.hidden.value_or(false)) continue;
        qint64 count = 0;
        if (!room.isMuted(now)) {
            count = chatListEffectiveMode(room, defaultMode) == MirtNotifyMode::mention
                        ? room.mentionUnread
                        : room.unread;
        }
        if (count < 1) continue;
        const qint64 key =
            room.categoryId && categoryIds.contains(*room.categoryId) ? *room.categoryId : -1;
        sums[key] += count;
    }
    return sums;
}

QString mirtRoomPreview(const MirtRoomView& room, const MirtBlockedIds& blocked,
                        std::optional<qint64> myUserId) {
    if (!room.lastMessage) return {};
    if (mirtRoomPreviewBlocked(room, blocked, myUserId)) return u"已封鎖的使用者"_s;
    const auto& message = *room.lastMessage;
    const QString snippet = mirtMessageSnippet(message);
    if (message.kind == MirtMessageKind::system || message.recalledAt) return snippet;
    if (myUserId && message.senderId == myUserId) return u"你："_s + snippet;
    if (room.type != MirtRoomType::direct && !message.senderName.isEmpty())
        return message.senderName + u"："_s + snippet;
    return snippet;
}

QString mirtArchiveTimeLabel(const QDateTime& time) {
    return time.toLocalTime().toString(u"yyyy/MM/dd HH:mm"_s);
}

QString mirtRoomArchiveText(const MirtRoomView& room) {
    if (room.archivedAt) {
        if (const auto at = chatListParseTime(room.archivedAt))
            return u"已於 "_s + mirtArchiveTimeLabel(*at) + u" "_s + kArchivedTail;
        return u"已"_s + kArchivedTail;
    }
    if (const auto at = chatListParseTime(room.archiveAt))
        return u"將於 "_s + mirtArchiveTimeLabel(*at) + u" 自動封存"_s;
    return u"永久，不會自動封存"_s;
}

QString mirtUnreadLabel(qint64 count) {
    return count <= 99 ? QString::number(count) : u"99+"_s;
}

MirtRoomTileMarks mirtRoomTileMarks(const MirtRoomView& room, const QDateTime& now,
                                    MirtNotifyMode defaultMode) {
    MirtRoomTileMarks marks;
    marks.muted = room.isMuted(now);
    marks.mentionOnly = chatListEffectiveMode(room, defaultMode) == MirtNotifyMode::mention;
    if (!marks.muted && marks.mentionOnly && room.mentionUnread > 0) {
        marks.badge = MirtUnreadBadgeSpec{room.mentionUnread, false, true};
    } else if (room.unread > 0) {
        marks.badge = MirtUnreadBadgeSpec{room.unread, marks.muted || marks.mentionOnly, false};
    }
    return marks;
}

std::optional<QString> mirtRoomActivityTime(const MirtRoomView& room) {
    if (room.lastMessageAt) return room.lastMessageAt;
    if (room.lastMessage) return room.lastMessage->createdAt;
    return std::nullopt;
}
