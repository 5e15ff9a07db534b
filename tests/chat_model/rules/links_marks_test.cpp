/*
 * Checks how message text is cut into plain pieces, web links and references, and which ranges the
 * composer marks while text is typed. The shape helper flattens segments into short strings, so
 * one table can compare splitting without spelling out targets; a second test checks the targets.
 * The composer table uses half-open ranges and a fake emoji test, passed in as a function.
 */
#include "features/chat/logic/chat_links.h"
#include "features/chat/logic/composer_marks.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MirtZavoRefType;
const QString kBase = u"https://pm.test"_s;

// Each piece as "text" (plain), "<text>" (web address) or "#text" (reference).
QStringList shape(const QList<LinkSegment>& segments) {
    QStringList out;
    for (const auto& s : segments) {
        // References are tested first because they can carry a target too and would otherwise be
        // shown as web links.
        if (s.isReference()) {
            out.append(u'#' + s.text);
        } else if (s.target) {
            out.append(u'<' + s.text + u'>');
        } else {
            out.append(s.text);
        }
    }
    return out;
}

TEST(SplitLinks, Table) {
    const struct {
        QString text;
        // The character just before the text, for text that continues something else: after "x"
        // the "#12" is no reference, after U+FFFC it is.
        std::optional<QChar> before;
        QStringList expected;
    } cases[] = {
        {u"see https://a.io/x)."_s, {}, {u"see "_s, u"<https://a.io/x>"_s, u")."_s}},
        {u"ok http://a.io/b?!"_s, {}, {u"ok "_s, u"<http://a.io/b>"_s, u"?!"_s}},
        {u"http://a.io/(a)"_s, {}, {u"<http://a.io/(a>"_s, u")"_s}},
        {u"HTTP://EXAMPLE.COM/Path"_s, {}, {u"<HTTP://EXAMPLE.COM/Path>"_s}},
        {u"「https://a.io/x」好"_s, {}, {u"「"_s, u"<https://a.io/x>"_s, u"」好"_s}},
        {u"https://a.io，下一句"_s, {}, {u"<https://a.io>"_s, u"，下一句"_s}},
        {u"https://a.io\u3000next"_s, {}, {u"<https://a.io>"_s, u"\u3000next"_s}},
        {u"https://a.io\u00A0next"_s, {}, {u"<https://a.io>"_s, u"\u00A0next"_s}},
        {u"<https://a.io/x>"_s, {}, {u"<"_s, u"<https://a.io/x>"_s, u">"_s}},
        {u"http://a"_s, {}, {u"http://a"_s}},       // 8 characters: no link
        {u"https://a"_s, {}, {u"<https://a>"_s}},   // 9 characters: a link
        {u"x http://a)"_s, {}, {u"x http://a)"_s}},
        {u"ftp://a.io/x"_s, {}, {u"ftp://a.io/x"_s}},
        // A refused candidate stays plain and a reference inside it is still found.
        {u"http://[::1/,#12"_s, {}, {u"http://[::1/,"_s, u"##12"_s}},
        {u"https://a.io/x) #12"_s, {}, {u"<https://a.io/x>"_s, u") "_s, u"##12"_s}},
        {u"https://a.io/x#12"_s, {}, {u"<https://a.io/x#12>"_s}},
        {u"#12 and https://a.io/#13 #14"_s, {}, {u"##12"_s, u" and "_s, u"<https://a.io/#13>"_s, u" "_s, u"##14"_s}},
        {u"#12"_s, QChar(u'x'), {u"#12"_s}},
        {u"#12"_s, QChar(u'\uFFFC'), {u"##12"_s}},
        {u""_s, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto segments = splitLinks(c.text, c.before, kBase);
        EXPECT_EQ(shape(segments), c.expected);
        QString joined;
        for (const auto& s : segments) joined += s.text;
        // Joining the pieces must give back the input, so splitting loses or repeats nothing.
        EXPECT_EQ(joined, c.text);
    }
}

TEST(SplitLinks, TargetsAndStoredReferences) {
    // The stored entry supplies the id 900 that the typed "#H45" lacks; the target needs both
    // numbers.
    const auto segments = splitLinks(u"https://a.io/x see #H45"_s, std::nullopt, kBase,
                                     {{T::hiv, 900, u"45"_s}});
    // The pieces are the address, " see " and "#H45"; stopping here keeps the indexing below in
    // range.
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0].target, QUrl(u"https://a.io/x"_s));
    EXPECT_FALSE(segments[0].ref);
    EXPECT_EQ(segments[2].target, QUrl(kBase + u"/hiv.php?no=45&id=900"_s));
    EXPECT_EQ(segments[2].ref, std::pair(u"45"_s, T::hiv));
}

using Ranges = QList<MirtTextRange>;
// A private-use character stands in for an inline emoji and takes one unit, so "#12" after it
// covers 1 to 4.
constexpr char16_t kEmoji = u'\uE000';
bool isEmoji(QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xE0FF; }

TEST(ComposerMarks, Table) {
    const MirtMention amy = MirtMentionUser{1, u"Amy"_s};
    const QString e(kEmoji);
    // Ends are exclusive: in "@Amy hi #12" the mention is 0 to 4 and the reference 8 to 11. A name
    // is marked when it was picked, while @所有人 and @all need no pick. Web addresses get no mark,
    // and neither does a reference inside one.
    const struct {
        QString text;
        QList<MirtMention> picked;
        Ranges expected;
    } cases[] = {
        {u"@Amy hi #12"_s, {amy}, {{0, 4}, {8, 11}}},
        {u"@Amy hi #12"_s, {}, {{8, 11}}},
        {u"@所有人 note"_s, {}, {{0, 4}}},
        {u"see https://a.io/#12 now"_s, {}, {}},
        {e + u"#12"_s, {}, {{1, 4}}},
        {u"a#12"_s, {}, {}},
        {u"@all"_s + e, {}, {{0, 4}}},
        {u"@allx"_s, {}, {}},
        {u"@Amy"_s + e + u"@Amy /45"_s, {amy}, {{0, 4}, {5, 9}, {10, 13}}},
        // A mention's last character stands before the plain text that follows it.
        {u"@Amy#12"_s, {amy}, {{0, 4}}},
        {e + e, {amy}, {}},
        {u""_s, {amy}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(mirtComposerMarkRanges(c.text, c.picked, isEmoji), c.expected);
    }
}

}  // namespace
