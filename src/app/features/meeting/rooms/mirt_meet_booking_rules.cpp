/*
 * Checks the times and title of a proposed booking, works out the times the form starts from, and
 * turns stored bookings into day groups and display text. The functions share no state: the
 * current time comes in as a parameter, so the same input gives the same answer. An end picked as
 * hour and minute first goes through mirtMeetBookingEndAt, which may move it to the next day, and
 * mirtMeetBookingValidate relies on that when it words an over-long span. The text functions build
 * on each other, from clock and month/day pieces up to the card's next-booking line.
 */
#include "features/meeting/rooms/mirt_meet_booking_rules.h"

#include "features/meeting/logic/mirt_meeting_rules.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "foundation/text/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kBookingMinMinutes = 5;
constexpr qint64 kBookingMaxMinutes = 720;
constexpr qint64 kBookingGraceSecs = 5 * 60;
constexpr qint64 kBookingAheadSecs = 7'776'000;  // 90 days

QString bookingMonthDay(const QDate& d) { return u"%1/%2"_s.arg(d.month()).arg(d.day()); }

QString bookingClock(const QDateTime& t) { return t.toString(u"HH:mm"_s); }

}  // namespace

std::optional<QString> mirtMeetBookingValidate(const QDateTime& start, const QDateTime& end, const QDateTime& now,
                                               const QString& title) {
    const QString trimmed = mirtTrimmed(title).toString();
    if (trimmed.isEmpty()) return u"請輸入預約標題"_s;
    if (trimmed.size() > 100) return u"標題最多 100 字"_s;
    if (end <= start) return u"結束時間必須晚於開始時間"_s;
    // Whole minutes, rounded down: 4 min 59 s counts as 4 and is refused, 720 min 59 s counts as
    // 720 and passes.
    const qint64 minutes = start.msecsTo(end) / 60'000;
    if (minutes < kBookingMinMinutes) return u"預約至少 5 分鐘"_s;
    // A start of 10:00 with 09:00 picked as end arrives here as 23 hours, 1380 minutes, over
    // midnight, so the message speaks of the order. 08:00 to 21:00 on one day, 780 minutes, falls
    // through to the 12-hour message.
    if (minutes > kBookingMaxMinutes && start.toLocalTime().date() != end.toLocalTime().date()) {
        return u"結束時間必須晚於開始時間"_s;
    }
    if (minutes > kBookingMaxMinutes) return u"單筆預約最長 12 小時"_s;
    if (end <= now) return u"結束時間已經過了"_s;
    if (start < now.addSecs(-kBookingGraceSecs)) return u"開始時間不可早於現在"_s;
    if (start > now.addSecs(kBookingAheadSecs)) return u"最遠只能預約 90 天內"_s;
    return std::nullopt;
}

MirtMeetBookingSpan mirtMeetBookingRange(const QDateTime& now) {
    const QDate today = now.toLocalTime().date();
    // Both ends are built from calendar dates, so they stay at local midnight even when a clock
    // change makes a day longer or shorter than 24 hours.
    return {QDateTime(today, QTime(0, 0), Qt::LocalTime), QDateTime(today.addDays(7), QTime(0, 0), Qt::LocalTime)};
}

MirtMeetBookingSlot mirtMeetBookingDefaultSlot(const QDateTime& now) {
    const QDateTime start = mirtMeetingNextHour(now.toLocalTime());
    return {start, start.addSecs(60 * 60)};
}

QDateTime mirtMeetBookingEndAt(const QDateTime& start, int hour, int minute) {
    const QDateTime local = start.toLocalTime();
    const QDateTime sameDay(local.date(), QTime(hour, minute), Qt::LocalTime);
    // Strictly later: an end equal to the start becomes 24 hours, which mirtMeetBookingValidate
    // then refuses.
    if (sameDay > local) return sameDay;
    return QDateTime(local.date().addDays(1), QTime(hour, minute), Qt::LocalTime);
}

QList<MirtMeetBookingDay> mirtMeetBookingGroups(const QList<MirtMeetBooking>& bookings) {
    struct Dated {
        QDateTime start;
        MirtMeetBooking booking;
    };
    QList<Dated> dated;
    for (const auto& b : bookings) {
        if (const auto start = b.start()) dated.append({*start, b});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.start < b.start; });
    QList<MirtMeetBookingDay> days;
    for (const auto& d : dated) {
        const QDate day = d.start.date();
        // The list is sorted by now, so bookings of one day are neighbours and comparing with the
        // last group is enough.
        if (days.isEmpty() || days.last().day != day) days.append({day, {}});
        days.last().items.append(d.booking);
    }
    return days;
}

QString mirtMeetDayLabel(const QDate& day, const QDateTime& now) {
    static const QString weekdays[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
    const QDateTime local = now.toLocalTime();
    QString prefix;
    if (day == local.date()) {
        prefix = u"今天 "_s;
    } else if (day == local.addSecs(24 * 60 * 60).date()) {
        prefix = u"明天 "_s;
    }
    const int weekday = day.dayOfWeek();  // 1 (Monday) to 7
    // An invalid date has weekday 0, which would index before the array; it gets an empty name.
    const QString name = weekday >= 1 && weekday <= 7 ? weekdays[weekday - 1] : QString();
    return prefix + bookingMonthDay(day) + u"（"_s + name + u"）"_s;
}

QString mirtMeetBookingTimeText(const MirtMeetBooking& booking) {
    const auto start = booking.start();
    const auto end = booking.end();
    if (!start || !end) return {};
    QString endText = bookingClock(*end);
    if (end->date() != start->date()) endText = bookingMonthDay(end->date()) + u' ' + endText;
    return bookingClock(*start) + u"–"_s + endText;
}

QString mirtMeetNextBookingText(const MirtMeetBooking& booking, const QDateTime& now) {
    const auto start = booking.start();
    if (!start) return booking.title;
    QString text = mirtMeetingDayName(*start, now.toLocalTime()) + u' ' + mirtMeetBookingTimeText(booking) + u' ' +
                   booking.title;
    if (!booking.userName.isEmpty()) text += u"（"_s + booking.userName + u"）"_s;
    return mirtTrimmed(text).toString();
}
