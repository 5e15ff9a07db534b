#pragma once

#include <QtCore/QString>

// Identity of the app's notifications. Ids are signed 32-bit numbers: chat and call ids share
// 0…0x7FFFFFFF, meet-room entries lie in −0x1FFFFFFF…−0x10000000, buzzes in
// −0x2FFFFFFF…−0x20000000, the informational notice is −1001.

// A room's chat (and reply-failure) notification.
qint32 mirtChatNotificationId(qint64 roomId);
// An incoming call's notification.
qint32 mirtCallNotificationId(qint64 callId);
// A buzz's notification: ids that differ only above bit 27 share one.
qint32 mirtBuzzNotificationId(qint64 buzzId);
// A meet-room entry's: the FNV-1a hash of the code's UTF-16 units, the same on every run.
qint32 mirtMeetRoomNotificationId(const QString& code);
inline constexpr qint32 mirtInfoNotificationId = -1001;

// Thread identifiers: "mirt_" + room id, "mirt_buzz_" + buzz id, "mirt_meetroom_" + code.
QString mirtNotificationTag(qint64 roomId);
QString mirtBuzzNotificationTag(qint64 buzzId);
QString mirtMeetRoomNotificationTag(const QString& code);
