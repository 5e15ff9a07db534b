// The booking form's checks and the booking texts, from tables of cases (local times).
#include "features/meeting/rooms/mirt_meet_booking_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds bookings in local wall-clock time and checks the form's validation, the default range and
// slot, the rolled end time, the labels and texts, and the grouping by day. For the texts and the
// grouping the times pass through a booking record, which holds them as UTC strings, and must come
// back out as the same local times. The current moment is handed to the functions that need it, so
// the results do not depend on the day the tests run.
QDateTime bookingAt(int month, int day, int hour, int minute) {
    return QDateTime(QDate(2025, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Both ends become UTC ISO text, so the functions under test have to parse them and convert back
// to local time. Tests make a broken record by overwriting one of these strings afterwards.
MirtMeetBooking bookingFrom(const QDateTime& start, const QDateTime& end, const QString& title = u"週會"_s,
                            const QString& user = {}) {
    MirtMeetBooking b;
    b.title = title;
    b.startAt = start.toUTC().toString(Qt::ISODate);
    b.endAt = end.toUTC().toString(Qt::ISODate);
    b.userName = user;
    return b;
}

}  // namespace

// The first rule that fails gives the answer, so cases that break two rules pin the order: a blank
// title wins over an empty time span, and a booking that has ended wins over a start in the past.
// Limits are probed from both sides: 720 and 721 minutes, 299 and 300 seconds, 90 days and one
// second more.
TEST(MeetBookingRules, ValidatesInOrder) {
    const QDateTime now = bookingAt(3, 7, 8, 0);  // a Friday
    const QDateTime nine = bookingAt(3, 7, 9, 0);
    // Rolled to the next day, 09:00 to 08:59 lasts 23 hours 59 minutes, yet the expected message
    // is that the end must follow the start. The 12-hour message belongs to 08:00 to 20:01, which
    // stays on one day.
    const struct {
        const char* why;
        QDateTime start;
        QDateTime end;
        QString title;
        std::optional<QString> error;
    } cases[] = {
        {"23:00 to 01:00 next day", bookingAt(3, 7, 23, 0), mirtMeetBookingEndAt(bookingAt(3, 7, 23, 0), 1, 0),
         u"值班"_s, std::nullopt},
        {"09:00 to 08:59 rolls to the next day", nine, mirtMeetBookingEndAt(nine, 8, 59), u"t"_s,
         u"結束時間必須晚於開始時間"_s},
        {"720 minutes", nine, nine.addSecs(720 * 60), u"t"_s, std::nullopt},
        {"721 minutes on one day", bookingAt(3, 7, 8, 0), bookingAt(3, 7, 20, 1), u"t"_s, u"單筆預約最長 12 小時"_s},
        {"blank title before everything", nine, nine, u" \t "_s, u"請輸入預約標題"_s},
        {"101 units", nine, nine.addSecs(3600), QString(101, u'字'), u"標題最多 100 字"_s},
        {"100 units after trimming", nine, nine.addSecs(3600), u" "_s + QString(100, u'字') + u" "_s, std::nullopt},
        {"end equals start", nine, nine, u"t"_s, u"結束時間必須晚於開始時間"_s},
        {"4 minutes 59", nine, nine.addSecs(299), u"t"_s, u"預約至少 5 分鐘"_s},
        {"5 minutes", nine, nine.addSecs(300), u"t"_s, std::nullopt},
        {"ended already", now.addSecs(-3600), now, u"t"_s, u"結束時間已經過了"_s},
        {"start 4 minutes ago", now.addSecs(-4 * 60), now.addSecs(3600), u"t"_s, std::nullopt},
        {"start 6 minutes ago", now.addSecs(-6 * 60), now.addSecs(3600), u"t"_s, u"開始時間不可早於現在"_s},
        {"90 days ahead", now.addSecs(7'776'000), now.addSecs(7'776'000 + 3600), u"t"_s, std::nullopt},
        {"90 days and a second", now.addSecs(7'776'001), now.addSecs(7'776'001 + 3600), u"t"_s,
         u"最遠只能預約 90 天內"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtMeetBookingValidate(c.start, c.end, now, c.title), c.error) << c.why;
}

TEST(MeetBookingRules, RangeSlotAndEnd) {
    const QDateTime now = bookingAt(3, 7, 23, 40);
    const auto range = mirtMeetBookingRange(now);
    EXPECT_EQ(range.from, bookingAt(3, 7, 0, 0));
    EXPECT_EQ(range.to, bookingAt(3, 14, 0, 0));
    // From 23:40 the slot moves forward to the next midnight, so its date is already tomorrow's.
    const auto slot = mirtMeetBookingDefaultSlot(now);
    EXPECT_EQ(slot.start, bookingAt(3, 8, 0, 0));
    EXPECT_EQ(slot.end, bookingAt(3, 8, 1, 0));
    EXPECT_EQ(mirtMeetBookingEndAt(bookingAt(3, 7, 9, 0), 10, 30), bookingAt(3, 7, 10, 30));
    // An end equal to the start's clock time means the next day, giving 24 hours and not a
    // zero-length booking.
    EXPECT_EQ(mirtMeetBookingEndAt(bookingAt(3, 7, 9, 0), 9, 0), bookingAt(3, 8, 9, 0));
    EXPECT_EQ(mirtMeetBookingEndAt(bookingAt(3, 31, 23, 0), 1, 0), bookingAt(4, 1, 1, 0));
}

// Tomorrow goes by calendar date, not by elapsed hours: at 23:30 on the 7th, the 8th is half an
// hour away and already has the word.
TEST(MeetBookingRules, DayLabels) {
    const QDateTime now = bookingAt(3, 7, 23, 30);  // Friday
    EXPECT_EQ(mirtMeetDayLabel(QDate(2025, 3, 7), now), u"今天 3/7（五）"_s);
    EXPECT_EQ(mirtMeetDayLabel(QDate(2025, 3, 8), now), u"明天 3/8（六）"_s);
    EXPECT_EQ(mirtMeetDayLabel(QDate(2025, 3, 9), now), u"3/9（日）"_s);
    EXPECT_EQ(mirtMeetDayLabel(QDate(2025, 3, 10), now), u"3/10（一）"_s);
    EXPECT_EQ(mirtMeetDayLabel(QDate(2025, 12, 2), now), u"12/2（二）"_s);
}

TEST(MeetBookingRules, TimeTexts) {
    const QDateTime now = bookingAt(3, 7, 8, 0);
    EXPECT_EQ(mirtMeetBookingTimeText(bookingFrom(bookingAt(3, 7, 9, 5), bookingAt(3, 7, 10, 30))), u"09:05–10:30"_s);
    EXPECT_EQ(mirtMeetBookingTimeText(bookingFrom(bookingAt(3, 7, 23, 0), bookingAt(3, 8, 1, 0))),
              u"23:00–3/8 01:00"_s);
    // An end that cannot be parsed empties the whole time text, even though the start is still
    // good.
    MirtMeetBooking broken = bookingFrom(bookingAt(3, 7, 9, 0), bookingAt(3, 7, 10, 0));
    broken.endAt = u"later"_s;
    EXPECT_EQ(mirtMeetBookingTimeText(broken), u""_s);

    EXPECT_EQ(mirtMeetNextBookingText(bookingFrom(bookingAt(3, 7, 9, 0), bookingAt(3, 7, 10, 0), u"週會"_s, u"陳美玲"_s), now),
              u"今天 09:00–10:00 週會（陳美玲）"_s);
    EXPECT_EQ(mirtMeetNextBookingText(bookingFrom(bookingAt(3, 8, 23, 0), bookingAt(3, 9, 1, 0), u"值班"_s), now),
              u"明天 23:00–3/9 01:00 值班"_s);
    EXPECT_EQ(mirtMeetNextBookingText(bookingFrom(bookingAt(3, 12, 9, 0), bookingAt(3, 12, 10, 0), u""_s), now),
              u"3/12 09:00–10:00"_s);
    // With the start unreadable too, the day and time drop out and the title is left alone.
    broken.startAt = u""_s;
    EXPECT_EQ(mirtMeetNextBookingText(broken, now), u"週會"_s);
}

// The input is out of order on purpose: days and the bookings within them must come out sorted by
// start. The one from 23:00 to 01:00 stays under the 7th, where it starts, and the one with an
// unreadable start is left out.
TEST(MeetBookingRules, GroupsByStartDay) {
    const auto a = bookingFrom(bookingAt(3, 8, 9, 0), bookingAt(3, 8, 10, 0), u"a"_s);
    const auto b = bookingFrom(bookingAt(3, 7, 23, 0), bookingAt(3, 8, 1, 0), u"b"_s);
    const auto c = bookingFrom(bookingAt(3, 7, 8, 0), bookingAt(3, 7, 9, 0), u"c"_s);
    auto broken = a;
    broken.startAt = u"?"_s;
    const auto days = mirtMeetBookingGroups({a, broken, b, c});
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].day, QDate(2025, 3, 7));
    EXPECT_EQ(days[0].items, (QList<MirtMeetBooking>{c, b}));
    EXPECT_EQ(days[1].day, QDate(2025, 3, 8));
    EXPECT_EQ(days[1].items, QList<MirtMeetBooking>{a});
    EXPECT_TRUE(mirtMeetBookingGroups({}).isEmpty());
}
