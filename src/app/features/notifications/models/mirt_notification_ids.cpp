/*
 * Maps rooms, calls, buzzes and meeting codes to notification ids and tags by masking, hashing or
 * prefixing, so the same input finds the same notification without a stored table.
 */
#include "features/notifications/models/mirt_notification_ids.h"

using namespace Qt::StringLiterals;

qint32 mirtChatNotificationId(qint64 roomId) { return qint32(roomId & 0x7FFFFFFF); }

qint32 mirtCallNotificationId(qint64 callId) { return qint32(callId & 0x7FFFFFFF); }

qint32 mirtBuzzNotificationId(qint64 buzzId) {
    // Buzz 5 becomes 0x20000005 and then −536870917; the fixed bit keeps buzzes clear of the
    // meet-room range.
    return -qint32((buzzId & 0x0FFFFFFF) | 0x20000000);
}

qint32 mirtMeetRoomNotificationId(const QString& code) {
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : code) {
        hash ^= unit.unicode();
        hash *= 0x01000193u;  // modulo 2^32 by unsigned wrap-around
    }
    return -qint32((hash & 0x0FFFFFFFu) | 0x10000000u);
}

QString mirtNotificationTag(qint64 roomId) { return u"mirt_"_s + QString::number(roomId); }

QString mirtBuzzNotificationTag(qint64 buzzId) { return u"mirt_buzz_"_s + QString::number(buzzId); }

QString mirtMeetRoomNotificationTag(const QString& code) { return u"mirt_meetroom_"_s + code; }
