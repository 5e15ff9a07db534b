// The result row's rules: where a snippet starts, white space, and the time label.
#include "features/search/search_result_tile.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(SearchSnippet, AHitFarIntoTheTextIsShownFromTwentyUnitsBeforeIt) {
    const QString twenty(20, u'a');
    struct Case {
        QString text;
        QString query;
        QString snippet;
    };
    // The snippet starts 20 units before the hit. At 21 that is 21 - 20 = 1, so the one "b" gives
    // way to the ellipsis; at 22 it is 2 and both go. The hit keeps the text's own case.
    const Case cases[] = {
        {twenty + u"hit"_s, u"hit"_s, twenty + u"hit"_s},                     // at 20: whole
        {u"b"_s + twenty + u"hit"_s, u"hit"_s, u"…"_s + twenty + u"hit"_s},    // at 21: cut
        {u"bb"_s + twenty + u"HIT"_s, u" hit "_s, u"…"_s + twenty + u"HIT"_s},  // trimmed, any case
        {u"b"_s + twenty + u"hit"_s, u"   "_s, u"b"_s + twenty + u"hit"_s},     // no query
        {u"b"_s + twenty, u"zzz"_s, u"b"_s + twenty},                           // no hit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searchSnippet(c.text, c.query), c.snippet) << c.text.toStdString() << " / " << c.query.toStdString();
    }
}

TEST(SearchSnippet, RunsOfWhiteSpaceBecomeOneSpaceAndTheEndsAreTrimmed) {
    // The ideographic space U+3000 and the no-break space U+00A0 count as white space too.
    EXPECT_EQ(searchSnippet(u"  會議\n\n 改到\t\t三點\u3000\u3000見 \u00A0"_s, QString()), u"會議 改到 三點 見"_s);
    // Positions count after the cleaning: forty blanks before the hit are one space.
    EXPECT_EQ(searchSnippet(QString(40, u' ') + u"x"_s + QString(19, u'y') + u"hit"_s, u"hit"_s),
              u"x"_s + QString(19, u'y') + u"hit"_s);
}

TEST(FormatSearchResultTime, TodayThisYearEarlierYearsAndNone) {
    const QDateTime now(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::systemTimeZone());
    const auto at = [](int y, int m, int d, int h, int min) {
        // Handed over in UTC while the expected labels are local time, so the formatter has to
        // convert before it compares days.
        return std::optional<QDateTime>(QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::systemTimeZone()).toUTC());
    };
    EXPECT_EQ(formatSearchResultTime(at(2026, 3, 12, 9, 5), now), u"09:05"_s);
    // Less than 15 hours before now, yet dated: the calendar day decides, not the distance.
    EXPECT_EQ(formatSearchResultTime(at(2026, 3, 11, 23, 59), now), u"3/11 23:59"_s);
    EXPECT_EQ(formatSearchResultTime(at(2026, 1, 2, 8, 0), now), u"1/2 08:00"_s);
    // Likewise the calendar year: under three months back, but the year appears and the time of
    // day goes.
    EXPECT_EQ(formatSearchResultTime(at(2025, 12, 31, 23, 0), now), u"2025/12/31"_s);
    EXPECT_EQ(formatSearchResultTime(std::nullopt, now), QString());
    // An optional that holds an invalid date-time reads as no time at all.
    EXPECT_EQ(formatSearchResultTime(QDateTime(), now), QString());
}

TEST(MirtSearchResultTile, TheHeadingAndTheSenderPrefix) {
    MirtMessageView m;
    m.id = u"77"_s;
    m.roomId = 5;
    m.senderName = u"Ben"_s;
    // Without a room label the sender is the heading, so no prefix repeats the name. With one, the
    // room heads the row and the sender moves into the prefix.
    MirtSearchResultTile oneRoom{.message = m, .query = u"x"_s, .now = {}, .roomLabel = std::nullopt, .keyPrefix = u"search"_s};
    EXPECT_EQ(oneRoom.title(), u"Ben"_s);
    EXPECT_EQ(oneRoom.senderPrefix(), QString());
    EXPECT_EQ(oneRoom.resultKey(), u"searchResult_77"_s);
    EXPECT_EQ(oneRoom.snippetKey(), u"searchSnippet_77"_s);
    MirtSearchResultTile allRooms = oneRoom;
    allRooms.roomLabel = u"產品設計組"_s;
    EXPECT_EQ(allRooms.title(), u"產品設計組"_s);
    EXPECT_EQ(allRooms.senderPrefix(), u"Ben："_s);

    m.senderName.clear();
    // The tiles hold their own message, so clearing the name in m reaches them only through these
    // assignments.
    oneRoom.message = m;
    allRooms.message = m;
    // A nameless sender needs a placeholder as heading, but as a prefix it is simply left out.
    EXPECT_EQ(oneRoom.title(), u"（未知）"_s);
    EXPECT_EQ(allRooms.title(), u"產品設計組"_s);
    EXPECT_EQ(allRooms.senderPrefix(), QString());
}

}  // namespace
