/*
 * Checks where a long message is folded. mirtTextFoldHead returns the part to show, or nullopt
 * when the text is short enough to show whole. mirtFoldedInline then takes that head and the
 * positions of inline emojis, and moves the cut back if it would split a placeholder.
 */
#include "features/chat/logic/mirt_text_fold.h"

#include "foundation/text/text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Joins without a line feed at the end, so n lines hold n - 1 line feeds.
QString lines(int n, const QString& line = u"line"_s) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(line);
    return out.join(u'\n');
}

TEST(TextFold, Heads) {
    // One visible character made of seven code points, four people and three joiners. After 598
    // characters it would end at 605, so a cut at 600 falls inside it.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const QString url = u"https://example.test/path?q=1&r=2"_s;
    const std::optional<QString> none;
    // Up to 20 lines and 1000 code points stay whole; beyond that the head is at most 20 lines or
    // 600 code points. The address has 33 characters: after 580 and a blank it crosses the cut and
    // goes, after 560 and a blank it ends at 594 and stays, with 6 more characters. An address
    // that fills the whole head is cut plainly, as dropping it would leave nothing.
    const struct {
        const char* why;
        QString text;
        std::optional<QString> head;
    } cases[] = {
        {"19 lines, 900 code points", lines(19, QString(46, u'字')), none},
        {"21 lines: folded at the 20th line feed", lines(21), lines(20)},
        {"25 short lines", lines(25, u"ab/c"_s), lines(20, u"ab/c"_s)},
        {"exactly 1000 code points", QString(1000, u'字'), none},
        {"1000 astral code points (2000 units)", u"𝄞"_s.repeated(1000), none},
        {"1001 code points", QString(1001, u'字'), QString(600, u'字')},
        {"astral characters count once", u"𝄞"_s.repeated(1001), u"𝄞"_s.repeated(600)},
        {"a cluster at the cut is left out whole", QString(598, u'字') + family + QString(500, u'字'), QString(598, u'字')},
        {"a broken address goes with the blank before it",
         QString(580, u'字') + u" "_s + url + QString(500, u'x'), QString(580, u'字')},
        {"a broken reference goes", QString(595, u'字') + u"#12345678"_s + QString(500, u'字'), QString(595, u'字')},
        {"a broken labelled reference goes", QString(594, u'字') + u"#動物1234"_s + QString(500, u'字'), QString(594, u'字')},
        {"a cut between Chinese characters strips nothing",
         QString(560, u'字') + u" "_s + url + QString(600, u'字'), QString(560, u'字') + u" "_s + url + QString(6, u'字')},
        {"one long address: nothing would be left", u"https://a.test/"_s + QString(1000, u'x'),
         (u"https://a.test/"_s + QString(1000, u'x')).first(600)},
        {"trailing blanks go", QString(599, u'字') + u" "_s + QString(500, u'字'), QString(599, u'字')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtTextFoldHead(c.text), c.head);
    }
}

// The smallest item these calls need: a start position in UTF-16 units, and equality for the
// checks.
struct Positioned {
    qint64 start = 0;
    bool operator==(const Positioned&) const = default;
};

TEST(TextFold, InlinePlaceholdersAtTheCut) {
    const QString text = u"abcde [表情][表情]xyz"_s;  // placeholders at 6 and 10
    // A head of 8 units ends inside the first placeholder: the cut moves to 6 and is trimmed.
    auto folded = mirtFoldedInline<Positioned>(text, text.first(8), {{6}, {10}});
    EXPECT_EQ(folded.head, u"abcde"_s);
    EXPECT_TRUE(folded.emojis.isEmpty());
    // A head of 10 holds the first placeholder whole.
    folded = mirtFoldedInline<Positioned>(text, text.first(10), {{6}, {10}});
    EXPECT_EQ(folded.head, text.first(10));
    EXPECT_EQ(folded.emojis, QList<Positioned>{{6}});
    // Without a placeholder at the emoji's start nothing moves.
    folded = mirtFoldedInline<Positioned>(text, text.first(8), {{5}});
    // Position 5 is the blank, not a placeholder, so the head stays as it was, and the emoji is
    // still left out.
    EXPECT_EQ(folded.head, text.first(8));
    EXPECT_TRUE(folded.emojis.isEmpty());

    // The fold of a long text with a placeholder straddling the 600-code-point cut.
    const QString longText = QString(598, u'字') + u"[表情]"_s + QString(500, u'字');
    const auto head = mirtTextFoldHead(longText);
    ASSERT_TRUE(head.has_value());
    // The first step knows nothing of placeholders and keeps "[表" at the end. The second moves the
    // cut back to 598, where the placeholder starts.
    EXPECT_EQ(head->size(), 600);
    folded = mirtFoldedInline<Positioned>(longText, *head, {{598}});
    EXPECT_EQ(folded.head, QString(598, u'字'));
    EXPECT_TRUE(folded.emojis.isEmpty());
}

}  // namespace
