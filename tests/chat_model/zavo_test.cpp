/*
 * Checks how references such as #動物123 are found in chat text, read from JSON and turned into page
 * addresses. The scanner reports position, type and number for each token, and a token counts only
 * if the characters around it allow one. splitZavoRefs then cuts the text at those tokens. It
 * links a token straight to its record when the message lists a matching reference, and otherwise
 * uses a lookup by number.
 */
#include "features/chat/logic/zavo_refs.h"
#include "features/chat/models/mirt_zavo.h"

#include "fixture.h"
#include "foundation/records/json_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MirtZavoRefType;
const QString kBase = u"https://pm.test"_s;

// One row of the scanner table. The character before the text can be given for a text that
// continues an earlier piece; left unset, the text starts from nothing.
struct TokenCase {
    QString text;
    std::optional<QChar> before;
    std::optional<MirtZavoToken> token;  // the single token expected, if any
};

TEST(ZavoTokens, Table) {
    // Positions run from the marker to one past the last digit: in "see #動物123." the token spans 4
    // to 10 and the full stop stays outside. A bad neighbour rejects the whole token and doesn't
    // shorten it, so "#12.5" gives nothing while "#12. next" gives 12. A # may follow a Chinese
    // character but not a Latin letter.
    const TokenCase cases[] = {
        {u"see #動物123."_s, {}, MirtZavoToken{4, 10, T::ani, u"123"_s}},
        {u"see #123"_s, {}, MirtZavoToken{4, 8, T::ani, u"123"_s}},
        {u"#A123"_s, {}, MirtZavoToken{0, 5, T::ani, u"123"_s}},
        {u"#H45"_s, {}, MirtZavoToken{0, 4, T::hiv, u"45"_s}},
        {u"#N7-B2"_s, {}, MirtZavoToken{0, 6, T::tarvex, u"7-B2"_s}},
        {u"#P9"_s, {}, MirtZavoToken{0, 3, T::reimbr, u"9"_s}},
        {u"#O12"_s, {}, MirtZavoToken{0, 4, T::officialReceive, u"12"_s}},
        {u"#家訪88"_s, {}, MirtZavoToken{0, 5, T::hiv, u"88"_s}},
        {u"#a123"_s, {}, {}},
        {u"#B12"_s, {}, {}},
        {u"#012"_s, {}, {}},
        {u"#12345678901"_s, {}, {}},
        {u"#N000"_s, {}, {}},
        {u"#N-1"_s, {}, {}},
        {u"#N0-0"_s, {}, MirtZavoToken{0, 5, T::tarvex, u"0-0"_s}},
        {u"/45"_s, {}, MirtZavoToken{0, 3, T::hiv, u"45"_s}},
        {u"x /45"_s, {}, MirtZavoToken{2, 5, T::hiv, u"45"_s}},
        {u"x/45"_s, {}, {}},
        {u"note:/45"_s, {}, {}},
        {u"（/45"_s, {}, MirtZavoToken{1, 4, T::hiv, u"45"_s}},
        {u"a !A1"_s, {}, MirtZavoToken{2, 5, T::tarvex, u"A1"_s}},
        {u"/A1"_s, {}, {}},
        {u"abc#12"_s, {}, {}},
        {u"中文#12"_s, {}, MirtZavoToken{2, 5, T::ani, u"12"_s}},
        {u"x.#12"_s, {}, {}},
        {u"a #12_x"_s, {}, {}},
        {u"a #12-"_s, {}, {}},
        {u"a #12/3"_s, {}, {}},
        {u"a #12%"_s, {}, {}},
        {u"a #12％"_s, {}, {}},
        {u"a #12.5"_s, {}, {}},
        {u"a #12. next"_s, {}, MirtZavoToken{2, 5, T::ani, u"12"_s}},
        {u"a #12?"_s, {}, MirtZavoToken{2, 5, T::ani, u"12"_s}},
        {u"#動物"_s, {}, {}},
        {u"#動物A12"_s, {}, {}},
        {u"#12"_s, QChar(u'x'), {}},
        {u"#12"_s, QChar(u' '), MirtZavoToken{0, 3, T::ani, u"12"_s}},
        {u"/45"_s, QChar(u'x'), {}},
        {u":/45"_s, {}, MirtZavoToken{1, 4, T::hiv, u"45"_s}},  // nothing before the colon
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto tokens = mirtZavoTokens(c.text, c.before);
        if (c.token) {
            // The count must hold before the first token is read, so a failure stops the test
            // here.
            ASSERT_EQ(tokens.size(), 1);
            EXPECT_EQ(tokens[0], *c.token);
        } else {
            EXPECT_TRUE(tokens.isEmpty());
        }
    }
    // Only #1, #H2 and /3 count. In #12#34 each half spoils the other, so neither is taken.
    const auto several = mirtZavoTokens(u"#1 與 #H2、/3 和 #12#34"_s);
    ASSERT_EQ(several.size(), 3);
    EXPECT_EQ(several[1].type, T::hiv);
    EXPECT_EQ(several[2].no, u"3"_s);
}

TEST(ZavoTokens, PrefixAndNumberRules) {
    EXPECT_EQ(mirtZavoSplitPrefix(u"動物123"), (MirtZavoPrefix{u"123"_s, T::ani}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"H45"), (MirtZavoPrefix{u"45"_s, T::hiv}));
    // The letter is cut off only when a number follows. Otherwise it stays in the text and no type
    // is given.
    EXPECT_EQ(mirtZavoSplitPrefix(u"Hx"), (MirtZavoPrefix{u"Hx"_s, std::nullopt}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"H"), (MirtZavoPrefix{u"H"_s, std::nullopt}));
    // Only one prefix is removed: 絕育 sets the type and the N after it stays in the number,
    // although N alone is a prefix for the same type in "#N7-B2".
    EXPECT_EQ(mirtZavoSplitPrefix(u"絕育N1"), (MirtZavoPrefix{u"N1"_s, T::tarvex}));

    // Ten digits are accepted and eleven are not.
    EXPECT_TRUE(mirtIsZavoNo(T::ani, u"1234567890"));
    EXPECT_FALSE(mirtIsZavoNo(T::hiv, u"12345678901"));
    EXPECT_FALSE(mirtIsZavoNo(T::reimbr, u""));
    // A tarvex number may mix letters and digits in groups joined by single hyphens. A doubled or
    // trailing hyphen, a text without a digit and a length of 21 are each refused.
    EXPECT_TRUE(mirtIsZavoNo(T::tarvex, u"AB-12-c"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"AB--12"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"12-"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"ABC"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"123456789012345678901"));

    EXPECT_TRUE(mirtZavoPrevOk(u'#', std::nullopt, std::nullopt));
    EXPECT_FALSE(mirtZavoPrevOk(u'#', QChar(u'&'), std::nullopt));
    // U+3000 is the full-width space of Chinese text and opens a token just as a normal space
    // does.
    EXPECT_TRUE(mirtZavoPrevOk(u'/', QChar(u'\u3000'), std::nullopt));
    EXPECT_TRUE(mirtZavoPrevOk(u'!', QChar(u'【'), std::nullopt));
    EXPECT_FALSE(mirtZavoPrevOk(u'!', QChar(u'a'), std::nullopt));
}

TEST(ZavoRefs, ReadingTable) {
    // The id may be a number or a digit string but must be whole and above zero, so 3.0 passes
    // while 1.5 and 0 fail. The number must be a string in its plain form, so "07" and a bare 5
    // are refused. The type is matched by its wire text, official_receive, and not by the
    // enumerator's name.
    const struct {
        const char* json;
        std::optional<MirtZavoRef> expected;
    } cases[] = {
        {R"({"type":"ani","id":7,"no":"7"})", MirtZavoRef{T::ani, 7, u"7"_s}},
        {R"({"type":"ani","id":7,"no":"07"})", std::nullopt},
        {R"({"type":"hiv","id":"88","no":"5"})", MirtZavoRef{T::hiv, 88, u"5"_s}},
        {R"({"type":"official_receive","id":3.0,"no":"3"})", MirtZavoRef{T::officialReceive, 3, u"3"_s}},
        {R"({"type":"tarvex","id":9,"no":"123456789012345678901"})", std::nullopt},
        {R"({"type":"tarvex","id":9,"no":""})", std::nullopt},
        {R"({"type":"tarvex","id":0,"no":"A1"})", std::nullopt},
        {R"({"type":"tarvex","id":1.5,"no":"A1"})", std::nullopt},
        {R"({"type":"officialReceive","id":3,"no":"3"})", std::nullopt},
        {R"({"type":"hiv","id":5,"no":5})", std::nullopt},
        {R"(["ani",7,"7"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MirtZavoRef::tryParse(jsonValue(c.json)), c.expected);
    }
    // A single reference outside a list is not accepted, even though it would parse on its own.
    EXPECT_TRUE(mirtZavoRefsFromJson(jsonValue(R"({"type":"ani","id":7,"no":"7"})")).isEmpty());
    // The unreadable middle entry is skipped and its neighbours are kept in order.
    const auto list = mirtZavoRefsFromJson(
        jsonValue(R"([{"type":"ani","id":7,"no":"7"},{"type":"x"},{"type":"hiv","id":2,"no":"5"}])"));
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(mirtJsonText(mirtZavoRefsToJson(list)),
              QByteArray(R"([{"type":"ani","id":7,"no":"7"},{"type":"hiv","id":2,"no":"5"}])"));
    EXPECT_EQ(mirtZavoRefsDecode(QString::fromUtf8(mirtJsonText(mirtZavoRefsToJson(list)))), list);
    EXPECT_TRUE(mirtZavoRefsDecode(std::nullopt).isEmpty());
    EXPECT_TRUE(mirtZavoRefsDecode(u""_s).isEmpty());
    // Broken JSON gives an empty list, the same as missing or empty text.
    EXPECT_TRUE(mirtZavoRefsDecode(u"[{"_s).isEmpty());
    EXPECT_EQ(list[1].toString(), u"MirtZavoRef(hiv, 2, 5)"_s);
    EXPECT_EQ(mirtEnumPrint(T::officialReceive), u"MirtZavoRefType.officialReceive"_s);
    // This is the form from the first row of the scanner table, so it reads back as the same type
    // and number.
    EXPECT_EQ(mirtZavoCanonicalText(T::ani, u"123"), u"#動物123"_s);
}

TEST(ZavoRefs, SplitAndPageAddresses) {
    // The listed reference supplies record id 900 for number 45. It matches #H45 by type and
    // number, so the link can carry both.
    const QList<MirtZavoRef> listed{{T::hiv, 900, u"45"_s}};
    const auto linked = splitZavoRefs(u"see #H45 now"_s, std::nullopt, listed, kBase);
    ASSERT_EQ(linked.size(), 3);
    EXPECT_EQ(linked[0], (ZavoSegment{u"see "_s, {}, {}}));
    EXPECT_EQ(linked[1], (ZavoSegment{u"#H45"_s, kBase + u"/hiv.php?no=45&id=900"_s,
                                      std::pair(u"45"_s, T::hiv)}));
    EXPECT_EQ(linked[2].text, u" now"_s);
    // With nothing listed the record id is unknown, and the address holds only the number typed.
    const auto lookup = splitZavoRefs(u"see #H45"_s, std::nullopt, {}, kBase);
    ASSERT_EQ(lookup.size(), 2);
    EXPECT_EQ(lookup[1].href, kBase + u"/hiv.php?no=45"_s);
    // Empty text gives no segments at all, while text without a token still gives one.
    EXPECT_TRUE(splitZavoRefs(u""_s, std::nullopt, {}, kBase).isEmpty());
    EXPECT_EQ(splitZavoRefs(u"plain"_s, std::nullopt, {}, kBase).size(), 1);

    // Direct addresses use record id 7 and lookups use number 12, so a mix-up of the two shows.
    // Some pages take the number in the id's place for a lookup, and the hiv page gets both values
    // when linked directly.
    const struct {
        T type;
        const char16_t* direct;
        const char16_t* lookup;
    } pages[] = {
        {T::ani, u"/ani.php?action=one&id_ani=7", u"/ani.php?action=one&id_ani=12"},
        {T::hiv, u"/hiv.php?no=12&id=7", u"/hiv.php?no=12"},
        {T::tarvex, u"/tarvex.php?id=7", u"/tarvex.php?no=12"},
        {T::reimbr, u"/acc.php?page=reimbrView&id=7", u"/acc.php?page=reimbrView&id=12"},
        {T::officialReceive, u"/official.php?page=receive_list&id=7",
         u"/official.php?page=receive_list&id=12"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(mirtWireText(p.type).toStdString());
        EXPECT_EQ(mirtZavoDirectHref(p.type, 7, u"12", kBase), kBase + QString::fromUtf16(p.direct));
        EXPECT_EQ(mirtZavoLookupHref(p.type, u"12", kBase), kBase + QString::fromUtf16(p.lookup));
    }
}

}  // namespace
