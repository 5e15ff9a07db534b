/*
 * Checks how message ids, which are handled as decimal text, are validated, compared and turned
 * into numbers. Validity comes first because the comparison, the maximum and the sort key must all
 * give a defined answer for text that fails it. Several cases sit just above and below
 * 9223372036854775807, the signed 64-bit limit, since ids may be larger than that.
 */
#include "features/chat/models/mirt_id.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Larger than a signed 64-bit integer can hold, yet within unsigned range, so it exposes code that
// parses ids as qint64.
const QString kNineteenNines = u"9999999999999999999"_s;

TEST(MessageIds, Validity) {
    const struct {
        std::optional<QString> text;
        bool valid;
    } cases[] = {
        {u"1"_s, true},
        {kNineteenNines, true},
        {u"007"_s, true},
        {u""_s, false},
        {u"12345678901234567890"_s, false},
        {u"-1"_s, false},
        {u"+1"_s, false},
        {u" 1"_s, false},
        {u"1 "_s, false},
        {u"1\n"_s, false},
        {u"12a"_s, false},
        {u"\u0661\u0662"_s, false},  // Arabic-Indic digits
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or(u"<none>"_s).toStdString());
        // Both functions run on the same rows, so the yes/no check and the parser cannot drift
        // apart.
        EXPECT_EQ(isMirtMessageId(c.text), c.valid);
        EXPECT_EQ(parseMirtId(c.text).has_value(), c.valid);
    }
    EXPECT_EQ(parseMirtId(u"007"_s), 7u);
    EXPECT_EQ(parseMirtId(kNineteenNines), 9999999999999999999ull);
}

TEST(MessageIds, CompareByValueWithInvalidIdsFirst) {
    const struct {
        MirtIdText a;
        MirtIdText b;
        // Exact results, not just signs. Invalid texts tie with each other and rank below valid
        // ids, including 0.
        int expected;
    } cases[] = {
        {u"10", u"9", 1},
        {u"9", u"10", -1},
        {u"0010", u"10", 0},
        {u"", u"abc", 0},
        {u"", u"1", -1},
        {u"1", std::nullopt, 1},
        {std::nullopt, std::nullopt, 0},
        {kNineteenNines, u"9999999999999999998", 1},
        {u"9223372036854775808", u"9223372036854775807", 1},
        {u"0", u"x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.view().toString().toStdString() + " vs " + c.b.view().toString().toStdString());
        EXPECT_EQ(compareMirtId(c.a, c.b), c.expected);
    }
}

TEST(MessageIds, LaterIdAndSortKey) {
    // On a tie the first argument comes back as written, leading zero included.
    EXPECT_EQ(maxMirtId(u"5", u"05"), u"5"_s);
    EXPECT_EQ(maxMirtId(u"05", u"5"), u"05"_s);
    EXPECT_EQ(maxMirtId(u"x", u"3"), u"3"_s);
    EXPECT_EQ(maxMirtId(u"3", std::nullopt), u"3"_s);
    EXPECT_EQ(maxMirtId(u"9", u"10"), u"10"_s);
    EXPECT_EQ(maxMirtId(u"x", u"y"), std::nullopt);
    EXPECT_EQ(maxMirtId(std::nullopt, std::nullopt), std::nullopt);

    EXPECT_EQ(mirtIdSeq(u"123"), 123);
    EXPECT_EQ(mirtIdSeq(u""), 0);
    EXPECT_EQ(mirtIdSeq(u"abc"), 0);
    EXPECT_EQ(mirtIdSeq(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    // Too large for qint64, so the key is clamped instead of wrapping to a negative number.
    EXPECT_EQ(mirtIdSeq(kNineteenNines), std::numeric_limits<qint64>::max());
}

}  // namespace
