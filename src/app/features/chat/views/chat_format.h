#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// The room list's order and filters, and the short texts lists show for times, durations, sizes
// and messages. Pure functions: no state, no I/O.

// Pinned rooms first (later pin first), then later activity, then the larger id.
QList<MirtRoomView> sortMirtRooms(const QList<MirtRoomView>& rooms);
// That order for two rooms: true when a comes first.
bool mirtRoomBefore(const MirtRoomView& a, const MirtRoomView& b);
// filter: none = all rooms (the list itself), -1 = uncategorised, else a category id.
QList<MirtRoomView> filterMirtRoomsByCategory(const QList<MirtRoomView>& rooms,
                                              std::optional<qint64> filter,
                                              const QSet<qint64>& currentCategoryIds);
// Rooms whose name contains the trimmed query, ignoring case; the list itself for a blank query.
QList<MirtRoomView> filterMirtRooms(const QList<MirtRoomView>& rooms, const QString& query);
std::optional<qint64> mirtEffectiveCategoryId(const MirtRoomView& room,
                                              const QSet<qint64>& currentCategoryIds);
std::optional<QString> mirtCategoryName(std::optional<qint64> id,
                                        const QList<MirtRoomCategoryView>& categories);

// "HH:mm" today, "昨天" on the previous calendar day, "M/d" this year, else "y/M/d"; "" for a
// missing or unparsable time. Both times are taken in local time.
QString mirtListTime(const std::optional<QString>& iso, const QDateTime& now);
// The timeline's labels, in local time. The day divider: "今天", "昨天" (the previous calendar
// day), "3月5日（週二）" this year, else "2023年12月31日（週日）".
QString mirtDateDivider(const QDateTime& time, const QDateTime& now);
// "HH:mm"; "" for a missing or unparsable time.
QString mirtBubbleTime(const std::optional<QString>& createdAt);
// "M/d HH:mm" in now's year, else "y/M/d HH:mm"; "" for a missing or unparsable time.
QString mirtBubbleDateTime(const std::optional<QString>& createdAt, const QDateTime& now);
// "m:ss" of the milliseconds rounded to whole seconds (no hours).
QString mirtDuration(qint64 ms);
// "1023 B", "1.5 KB", "10 KB", "1.0 MB", up to GB.
QString mirtFileSize(qint64 bytes);
QString mirtMessageSnippet(const MirtMessageView& message);
QString mirtSystemText(const MirtMessageView& message);

// The meta of a meeting system message.
struct MirtMeetingMessageMeta {
    bool ended = false;
    QString code;
    QString title;
    std::optional<QString> scheduledAt;
    std::optional<qint64> durationSec;
    std::optional<qint64> participantCount;

    // None unless the event is "meeting_scheduled" or "meeting_ended".
    static std::optional<MirtMeetingMessageMeta> tryParse(const std::optional<QJsonObject>& meta);
    bool operator==(const MirtMeetingMessageMeta&) const = default;
};
