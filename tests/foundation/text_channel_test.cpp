/*
 * Checks text measuring, trimming and display clean-up, then the order and timing in which streams
 * deliver. Boundaries are offsets in UTF-16 units while the take functions are limited by code
 * points, so one emoji can count as two in the first and one in the second. Stream subscriptions
 * are held in local variables because a subscription that goes out of scope stops listening.
 */
#include "foundation/errors/mirt_error.h"
#include "foundation/stream/stream.h"
#include "foundation/text/text.h"
#include "support/await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(Text, CodePointsAndGraphemes) {
    const QString family = u"👨‍👩‍👧‍👦"_s;  // 7 code points, one cluster
    EXPECT_EQ(mirtCodePointCount(family), 7);
    EXPECT_EQ(mirtCodePointCount(u"a😀b"_s), 3);
    EXPECT_EQ(mirtCodePointCount(QString(QChar(0xD800))), 1);
    EXPECT_EQ(mirtGraphemeBoundaries(u"ab"_s), (QList<qsizetype>{0, 1, 2}));
    EXPECT_EQ(mirtTakeGraphemes(u"abc"_s, 3), u"abc"_s);
    EXPECT_EQ(mirtTakeGraphemes(u"abc"_s, 0), QString());
    // The limit counts code points, not clusters: 2 + 7 = 9 is over 8, so the whole cluster is
    // left out.
    EXPECT_EQ(mirtTakeGraphemes(u"ab"_s + family, 8), u"ab"_s);  // never splits the cluster
    EXPECT_EQ(mirtTakeGraphemes(u"e\u0301x"_s, 1), QString());  // e + combining accent = 2
}

TEST(Text, AFlagIsOneClusterWhateverComesBeforeIt) {
    // Qt's finder alone splits a flag that follows an emoji.
    const QString tw = u"🇹🇼"_s;
    const QString jp = u"🇯🇵"_s;
    // The emoji takes 2 units and the flag 4, being two surrogate pairs, which puts the boundaries
    // at 0, 2 and 6.
    EXPECT_EQ(mirtGraphemeBoundaries(u"👦"_s + tw), (QList<qsizetype>{0, 2, 6}));
    EXPECT_EQ(mirtGraphemeBoundaries(u"👦"_s + tw + jp), (QList<qsizetype>{0, 2, 6, 10}));
    // Indicators pair up from the start of their run, so the unpaired one at the end is a cluster
    // of 2 units, from 9 to 11.
    EXPECT_EQ(mirtGraphemeBoundaries(u"a"_s + tw + jp + u"🇰"_s), (QList<qsizetype>{0, 1, 5, 9, 11}));
    // Four emoji of 2 units and three joiners make the family 11 units long.
    EXPECT_EQ(mirtGraphemeBoundaries(u"👨‍👩‍👧‍👦"_s + tw + u"x"_s), (QList<qsizetype>{0, 11, 15, 16}));
}

TEST(Text, TakesCodePointsWithoutSplittingAPair) {
    EXPECT_EQ(mirtTakeCodePoints(u"a😀b"_s, 2), u"a😀"_s);
    EXPECT_EQ(mirtTakeCodePoints(u"a😀b"_s, 1), u"a"_s);
    EXPECT_EQ(mirtTakeCodePoints(u"ab"_s, 5), u"ab"_s);
    EXPECT_EQ(mirtTakeCodePoints(u"ab"_s, 0), QString());
    const QString lone = QString(QChar(0xD800)) + u"x"_s;  // an unpaired surrogate counts as one
    EXPECT_EQ(mirtTakeCodePoints(lone, 1), QString(QChar(0xD800)));
}

TEST(Text, WhiteSpaceClassFollowsTheTextRules) {
    EXPECT_EQ(mirtTrimmed(u"\u3000\uFEFF a b\u00A0\t"_s), u"a b"_s);
    EXPECT_EQ(mirtTrimmed(u"\u0085x"_s), u"\u0085x"_s);  // NEL is not white space here
    const auto re = mirtEcmaRegex(uR"(^\s*(\d+)[\s,]x$)"_s);
    // The ideographic space and U+2028 both have to match \s here, while \d stays with the ASCII
    // digits.
    EXPECT_TRUE(re.match(u"\u3000 12\u2028x"_s).hasMatch());
    EXPECT_FALSE(re.match(u"１２ x"_s).hasMatch());  // full-width digits are not \d
    EXPECT_TRUE(mirtEcmaRegex(uR"(\S+)"_s).match(u"  ab"_s).captured() == u"ab"_s);
}

TEST(Text, OutsideTextIsShownIsolatedWithoutControls) {
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    const QList<std::pair<QString, QString>> cases = {
        {u"林小美"_s, fsi + u"林小美"_s + pdi},
        // A right-to-left override would make "gnp.exe" read "exe.png".
        {u"\u202Egnp.exe"_s, fsi + u"gnp.exe"_s + pdi},
        {u"a\u2066b\u2069c\u202Bd\u202C"_s, fsi + u"abcd"_s + pdi},
        {u"a\r\nb\u0000c\u0085d\u2028e\u007F"_s, fsi + u"abcde"_s + pdi},
        {u"\u0007\u202E"_s, QString()},
        {u"עברית abc"_s, fsi + u"עברית abc"_s + pdi},  // the text's own direction stays
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mirtSafeDisplayText(in), out) << in.toStdString();

    // The ellipsis counts towards the limit: six characters cut to 4 keep three and the ellipsis,
    // while four fit whole. The two isolate marks come on top.
    EXPECT_EQ(mirtSafeDisplayText(u"abcdef"_s, 4), fsi + u"abc…"_s + pdi);
    EXPECT_EQ(mirtSafeDisplayText(u"abcd"_s, 4), fsi + u"abcd"_s + pdi);
    const QString huge = QString(4'000'000, u'x');
    // With no limit given the result stops at 80, plus the isolate pair, even for four million
    // characters.
    EXPECT_EQ(mirtSafeDisplayText(huge).size(), 80 + 2);
}

TEST(Stream, SyncDeliveryInOrderAndCancelStopsIt) {
    StreamController<int> c;
    QList<int> a, b;
    auto subA = c.stream().listen([&](const int& v) { a.append(v); });
    {
        // Ends with the block, which cancels it, so b misses the 2.
        auto subB = c.stream().listen([&](const int& v) { b.append(v); });
        c.add(1);
    }
    c.add(2);
    EXPECT_EQ(a, (QList<int>{1, 2}));
    EXPECT_EQ(b, (QList<int>{1}));
    bool done = false;
    auto subC = c.stream().listen([](const int&) {}, {}, [&] { done = true; });
    c.close();
    EXPECT_TRUE(done);
    // Adding after close is allowed and reaches nobody.
    c.add(3);
    EXPECT_EQ(a, (QList<int>{1, 2}));
}

TEST(Stream, NextTurnDeliveryKeepsOrderAndSkipsCancelledListeners) {
    StreamController<int> c(StreamDelivery::nextTurn);
    QList<int> got;
    auto sub = c.stream().listen([&](const int& v) { got.append(v); });
    auto dropped = c.stream().listen([&](const int&) { ADD_FAILURE() << "cancelled listener ran"; });
    c.add(1);
    c.add(2);
    // Cancelled after both values were added but before the loop turns, so values already waiting
    // for this listener must be dropped too.
    dropped.cancel();
    EXPECT_TRUE(got.isEmpty());
    drainEvents();
    EXPECT_EQ(got, (QList<int>{1, 2}));
}

TEST(Stream, ErrorsReachTheErrorHandler) {
    StreamController<int> c;
    QString seen;
    auto sub = c.stream().listen([](const int&) {},
                                 [&](std::exception_ptr e) { seen = mirtDescribeError(e); });
    c.addError(std::make_exception_ptr(MirtError(u"bad"_s)));
    EXPECT_EQ(seen, u"bad"_s);
}

TEST(ValueStream, CurrentValueThenOnlyChanges) {
    ValueStream<QString> v(u"a"_s);
    QStringList got;
    auto sub = v.listen([&](const QString& s) { got.append(s); });
    // Setting the value it already holds returns false and sends nothing; the leading "a" in got
    // came from listen itself.
    EXPECT_FALSE(v.set(u"a"_s));
    EXPECT_TRUE(v.set(u"b"_s));
    EXPECT_EQ(got, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(v.value(), u"b"_s);
}

}  // namespace
