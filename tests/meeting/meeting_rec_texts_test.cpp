// The recordings' texts: the search's highlighting and hit count, time stamps, retry waits, a
// summary to-do as a chat text, and the errors of loads and retries.
#include "core/network/api_error.h"
#include "features/meeting/logic/mirt_rec_texts.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks the texts shown for recordings, mostly with tables of inputs and exact results; times and
// errors are passed in, so no server or clock is needed. recParts joins a highlight's parts with
// bars, a hit standing in brackets, so a whole split reads as one string. recAnswer wraps a status
// and body into the exception_ptr form that the error texts take.
QString recParts(const QList<MirtRecHighlightPart>& parts) {
    QStringList out;
    for (const auto& p : parts) out.append(p.toString());
    return out.join(u'|');
}

// The message given here is in none of the expected texts, so a mapping that fell back to it would
// fail its test.
std::exception_ptr recAnswer(int status, QJsonObject body = {}) {
    ApiResponse response;
    response.statusCode = status;
    response.data = body;
    return std::make_exception_ptr(ApiError(ApiErrorKind::badResponse, ApiRequest(), response, u"伺服器錯誤"_s));
}

}  // namespace

TEST(MirtRecHighlight, FindsTheQueryLiterallyIgnoringCaseWithoutOverlaps) {
    // The search goes on after each hit, so "aaaa" holds "aa" twice and not three times. The dot
    // in "a.b" is literal and does not match "axb". In the last row the inner brackets belong to
    // the text: the hit is "*[y" and "]" is the rest.
    const struct {
        QString text, query, parts;
    } cases[] = {
        {u"Hello hello"_s, u"HELLO"_s, u"[Hello]| |[hello]"_s},
        {u"a.b axb"_s, u"a.b"_s, u"[a.b]| axb"_s},
        {u"aaaa"_s, u"aa"_s, u"[aa]|[aa]"_s},
        {u"aaa"_s, u"aa"_s, u"[aa]|a"_s},
        {u"說好的週會"_s, u" 週會 "_s, u"說好的|[週會]"_s},  // the query is trimmed
        {u"no match"_s, u"zz"_s, u"no match"_s},
        {u"whole"_s, u"   "_s, u"whole"_s},
        {u""_s, u"a"_s, u""_s},
        {u"(x)*[y]"_s, u"*[Y"_s, u"(x)|[*[y]|]"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recParts(mirtRecHighlight(c.text, c.query)), c.parts) << c.text.toStdString() << " / " << c.query.toStdString();
    }
    // An empty text gives no parts at all, whereas a blank query returns a text that is not empty
    // as one part.
    EXPECT_TRUE(mirtRecHighlight(u""_s, u""_s).isEmpty());
    EXPECT_EQ(mirtRecHighlight(u"Hello hello"_s, u"HELLO"_s),
              (QList<MirtRecHighlightPart>{{u"Hello"_s, true}, {u" "_s, false}, {u"hello"_s, true}}));
}

TEST(MirtRecMatchCount, CountsHitsOverEverySegment) {
    const QList<MirtTranscriptSegment> segments{{0, u"aaaa"_s, {}}, {3, u"AA a"_s, {}}, {9, u""_s, {}}};
    EXPECT_EQ(mirtRecMatchCount({{0, u"aaaa"_s, {}}}, u"aa"_s), 2);
    // "aaaa" has 2 hits, "AA a" has 1 and the empty segment none, with the query trimmed to "aA".
    EXPECT_EQ(mirtRecMatchCount(segments, u" aA "_s), 3);
    EXPECT_EQ(mirtRecMatchCount(segments, u"a.a"_s), 0);
    EXPECT_EQ(mirtRecMatchCount(segments, u"  "_s), 0);
    EXPECT_EQ(mirtRecMatchCount({}, u"a"_s), 0);
}

TEST(MirtRecTimestamp, PadsMinutesAndSecondsAndShowsHoursUnpadded) {
    // Fractions are cut, not rounded, so 3599.99 stays below the hour. 3723 is 3600 + 2 * 60 + 3
    // and gives 1:02:03. Negative, infinite and NaN values all read as zero.
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {-5, u"00:00"_s},
        {0, u"00:00"_s},
        {std::numeric_limits<double>::infinity(), u"00:00"_s},
        {-std::numeric_limits<double>::infinity(), u"00:00"_s},
        {std::numeric_limits<double>::quiet_NaN(), u"00:00"_s},
        {59.9, u"00:59"_s},
        {307, u"05:07"_s},
        {3599.99, u"59:59"_s},
        {3600, u"1:00:00"_s},
        {3723, u"1:02:03"_s},
        {36000, u"10:00:00"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtRecTimestamp(c.seconds), c.text) << c.seconds;
    // 1e300 fits no 64-bit integer, and converting it directly would be undefined. Only a text
    // that is not empty is asked for.
    EXPECT_FALSE(mirtRecTimestamp(1e300).isEmpty());  // absurd, but defined
}

TEST(MirtRecRetryWait, GivesTheTimeLeftAndItsText) {
    const QDateTime now(QDate(2026, 3, 7), QTime(9, 0), QTimeZone::utc());
    EXPECT_EQ(mirtRecRetryWait(u"2026-03-07T09:01:01Z"_s, now), std::optional(61000ms));
    // Another zone, the same instant plus 30 s.
    EXPECT_EQ(mirtRecRetryWait(u"2026-03-07T17:00:30+08:00"_s, now), std::optional(30000ms));
    // Absent, due exactly now, past, unreadable and empty all mean that no wait is left, so
    // callers get no zero or negative duration.
    for (const auto& none : {std::optional<QString>(), std::optional(u"2026-03-07T09:00:00Z"_s),
                             std::optional(u"2026-03-07T08:59:00Z"_s), std::optional(u"明天"_s), std::optional(u""_s)}) {
        EXPECT_EQ(mirtRecRetryWait(none, now), std::nullopt) << none.value_or(u"(absent)"_s).toStdString();
    }

    // Seconds are made whole first, then minutes are rounded up: 60999 ms is 60 s and one minute,
    // 61 s is two, 150 s is three. Up to one minute the wording is "within", above it "after".
    const struct {
        std::chrono::milliseconds wait;
        QString text;
    } cases[] = {
        {1ms, u"1 分鐘內可重試"_s},
        {59s, u"1 分鐘內可重試"_s},
        {60s, u"1 分鐘內可重試"_s},
        {60999ms, u"1 分鐘內可重試"_s},  // fractions of a second are dropped
        {61s, u"2 分鐘後可重試"_s},
        {150s, u"3 分鐘後可重試"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtRecRetryWaitText(c.wait), c.text) << c.wait.count();
}

TEST(MirtSummaryTodoText, NamesTheMeetingAndAssigneeAndKeepsTo500CodePoints) {
    // The brackets hold the meeting and the assignee. A blank or missing one goes together with
    // its separator, and without both there are no brackets. The assignee's id is not shown.
    EXPECT_EQ(mirtSummaryTodoText({u"  寄出報價  "_s, u"Ben"_s, 2}, u" 週會 "_s), u"【會議待辦】寄出報價（週會・建議負責人：Ben）"_s);
    EXPECT_EQ(mirtSummaryTodoText({u"寄出報價"_s, {}, {}}, u"週會"_s), u"【會議待辦】寄出報價（週會）"_s);
    EXPECT_EQ(mirtSummaryTodoText({u"寄出報價"_s, u"Ben"_s, {}}, u"  "_s), u"【會議待辦】寄出報價（建議負責人：Ben）"_s);
    EXPECT_EQ(mirtSummaryTodoText({u"寄出報價"_s, {}, {}}, u""_s), u"【會議待辦】寄出報價"_s);

    // Counted in code points: a character outside the BMP is one.
    const QString wide = QString::fromUcs4(U"𠀋");
    const QString suffix = u"（週會）"_s;  // 4 code points
    // 500 less the 6 code points of 【會議待辦】 and the 4 of the suffix leaves 490 for the to-do.
    const qsizetype room = 500 - 6 - 4;
    const auto points = [](const QString& s) { return s.toUcs4().size(); };
    QString fits;
    for (qsizetype i = 0; i < room; ++i) fits += wide;
    EXPECT_EQ(mirtSummaryTodoText({fits, {}, {}}, u"週會"_s), u"【會議待辦】"_s + fits + suffix);
    EXPECT_EQ(points(mirtSummaryTodoText({fits, {}, {}}, u"週會"_s)), 500);
    const QString over = mirtSummaryTodoText({fits + wide, {}, {}}, u"週會"_s);
    EXPECT_EQ(points(over), 500);
    EXPECT_TRUE(over.endsWith(u"…"_s + suffix)) << over.right(8).toStdString();
    // 491 characters are cut to 489 and an ellipsis. left() counts UTF-16 units, two for each of
    // these characters, hence the doubling.
    EXPECT_TRUE(over.startsWith(u"【會議待辦】"_s + fits.left(2 * (room - 1)) + u"…"_s));

    // A title so long that the suffix alone overflows: the whole text is cut.
    const QString cut = mirtSummaryTodoText({u"事"_s, {}, {}}, QString(600, u'週'));
    EXPECT_EQ(points(cut), 500);
    // The suffix leaves no room for the to-do, which shrinks to the ellipsis alone before the
    // whole is cut at 500.
    EXPECT_TRUE(cut.startsWith(u"【會議待辦】…（週"_s)) << cut.left(12).toStdString();
}

TEST(MirtRecErrorTexts, ReadTheCodeThenTheStatus) {
    // Without a response there is neither code nor status, so the error's own message is shown.
    const auto other = std::make_exception_ptr(ApiError(ApiErrorKind::connectionError, ApiRequest(), std::nullopt, u"網路連線失敗"_s));
    EXPECT_EQ(mirtRecLoadErrorText(recAnswer(403)), u"你不是這場會議的主持人或聊天室成員，無法查看錄音"_s);
    EXPECT_EQ(mirtRecLoadErrorText(recAnswer(404)), u"找不到這場會議"_s);
    EXPECT_EQ(mirtRecLoadErrorText(other), u"網路連線失敗"_s);

    // The cool-down code is found in code here and in statusMessage below, where the bare 403
    // would have given the host-only text.
    EXPECT_EQ(mirtRecRetryErrorText(recAnswer(429, {{u"code"_s, u"mirt-meeting-rec-retry-cooldown"_s}})), u"重試太頻繁，請稍後再試"_s);
    // The code comes before the status.
    EXPECT_EQ(mirtRecRetryErrorText(recAnswer(403, {{u"statusMessage"_s, u"mirt-meeting-rec-retry-cooldown"_s}})),
              u"重試太頻繁，請稍後再試"_s);
    EXPECT_EQ(mirtRecRetryErrorText(recAnswer(409)), u"這筆錄音目前無法重試"_s);
    EXPECT_EQ(mirtRecRetryErrorText(recAnswer(403)), u"只有主持人可以重試"_s);
    EXPECT_EQ(mirtRecRetryErrorText(other), u"網路連線失敗"_s);
}
