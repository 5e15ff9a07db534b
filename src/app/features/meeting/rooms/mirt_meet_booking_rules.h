#pragma once

#include "features/meeting/models/rooms/mirt_meet_room.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The booking form's rules and the texts of the booking screens. Times are local.

// The first failed check's message, or none: the title (blank, over 100 UTF-16 units), the
// length (positive, at least 5 minutes, at most 720, and an end picked before the start that
// rolled to the next day reads as an end before the start), then the end already past, a start
// more than 5 minutes ago, a start more than 90 days ahead.
std::optional<QString> mirtMeetBookingValidate(const QDateTime& start, const QDateTime& end, const QDateTime& now,
                                               const QString& title);

struct MirtMeetBookingSpan {
    QDateTime from;
    QDateTime to;
};
// Today 00:00 to 00:00 seven calendar days later: what the bookings screen lists.
MirtMeetBookingSpan mirtMeetBookingRange(const QDateTime& now);

struct MirtMeetBookingSlot {
    QDateTime start;
    QDateTime end;
};
// The next whole hour, for one hour.
MirtMeetBookingSlot mirtMeetBookingDefaultSlot(const QDateTime& now);

// The end picked as hour and minute: on start's day when after start, else on the next day.
QDateTime mirtMeetBookingEndAt(const QDateTime& start, int hour, int minute);

struct MirtMeetBookingDay {
    QDate day;
    QList<MirtMeetBooking> items;
    bool operator==(const MirtMeetBookingDay&) const = default;
};
// By the local day of their start (unparsable starts skipped), days ascending, each sorted by start.
QList<MirtMeetBookingDay> mirtMeetBookingGroups(const QList<MirtMeetBooking>& bookings);

// "今天 3/7（五）", "明天 3/8（六）" or "3/9（日）".
QString mirtMeetDayLabel(const QDate& day, const QDateTime& now);

// "09:00–10:30"; an end on another day "23:00–3/8 01:00"; "" when a time is missing.
QString mirtMeetBookingTimeText(const MirtMeetBooking& booking);

// "今天 09:00–10:00 週會（王小明）", after "下一個預約：" on the meet-room card.
QString mirtMeetNextBookingText(const MirtMeetBooking& booking, const QDateTime& now);
