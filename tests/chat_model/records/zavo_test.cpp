/*
 * Pins how short references such as #H45 are found in message text, linked to pages, completed in
 * the composer and shown as cards. The scanner yields typed tokens with positions; splitting turns
 * them into linked segments, with an address built from the listed reference if one matches and
 * from the number otherwise. In the composer a query is taken at the caret, may be rewritten into
 * the canonical form, and the picked references are cut down to those the text still names. Cards
 * are then looked up by a key made of type and either id or number.
 */
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/logic/zavo/zavo_refs.h"
#include "features/chat/models/mirt_zavo.h"

#include "fixture.h"
#include "foundation/records/json_text.h"

#include <QtCore/QHash>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MirtZavoRefType;
// Has no slash at the end, since the page paths appended to it begin with one.
const QString kZavoBase = u"https://pm.test"_s;

// A text to scan, where before is the character that precedes it when the text is a piece of
// something longer. Null means that nothing precedes it.
struct TokenCase {
    QString text;
    std::optional<QChar> before;
    std::optional<MirtZavoToken> token;  // the single token expected, if any
};

// Start and end are half-open offsets in UTF-16 units: in "see #動物123." the mark is at 4 and the
// last digit at 9, so the token is 4 to 10. A bare # number means ani, a / number hiv and a !
// number tarvex; a prefix after # chooses the type.
TEST(ZavoTokens, Table) {
    // Neighbours decide much of this table. A Latin letter before the mark spoils it, and a
    // Chinese one does not spoil a #. On the right, a letter, underscore, hyphen, slash or percent
    // sign spoils the number, and so does a point followed by a digit, whereas a point before a
    // space just ends it. Numbers with a leading zero or eleven digits are refused; tarvex takes
    // 0-0 but not 000.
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
        // The preceding character affects only whether a mark at the very start counts: "#12"
        // after x gives nothing, after a space it gives a token.
        const auto tokens = mirtZavoTokens(c.text, c.before);
        if (c.token) {
            ASSERT_EQ(tokens.size(), 1);
            EXPECT_EQ(tokens[0], *c.token);
        } else {
            EXPECT_TRUE(tokens.isEmpty());
        }
    }
    // Neither half of #12#34 counts, as each spoils the other, so three tokens remain. The /3 is
    // accepted straight after the Chinese comma.
    const auto several = mirtZavoTokens(u"#1 與 #H2、/3 和 #12#34"_s);
    ASSERT_EQ(several.size(), 3);
    EXPECT_EQ(several[1].type, T::hiv);
    EXPECT_EQ(several[2].no, u"3"_s);
}

TEST(ZavoTokens, PrefixAndNumberRules) {
    // A prefix is removed only when a valid number follows, so "Hx" and "H" come back whole and
    // without a type. Just one prefix is taken off: "絕育N1" keeps its N.
    EXPECT_EQ(mirtZavoSplitPrefix(u"動物123"), (MirtZavoPrefix{u"123"_s, T::ani}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"H45"), (MirtZavoPrefix{u"45"_s, T::hiv}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"Hx"), (MirtZavoPrefix{u"Hx"_s, std::nullopt}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"H"), (MirtZavoPrefix{u"H"_s, std::nullopt}));
    EXPECT_EQ(mirtZavoSplitPrefix(u"絕育N1"), (MirtZavoPrefix{u"N1"_s, T::tarvex}));

    // Plain types take up to ten digits. A tarvex number may mix letters, digits and single inner
    // hyphens, but needs at least one digit, and 21 characters are too many.
    EXPECT_TRUE(mirtIsZavoNo(T::ani, u"1234567890"));
    EXPECT_FALSE(mirtIsZavoNo(T::hiv, u"12345678901"));
    EXPECT_FALSE(mirtIsZavoNo(T::reimbr, u""));
    EXPECT_TRUE(mirtIsZavoNo(T::tarvex, u"AB-12-c"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"AB--12"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"12-"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"ABC"));
    EXPECT_FALSE(mirtIsZavoNo(T::tarvex, u"123456789012345678901"));

    // The start of the text is a valid place for a mark, and so is a position after a full-width
    // space or an opening bracket.
    EXPECT_TRUE(mirtZavoPrevOk(u'#', std::nullopt, std::nullopt));
    EXPECT_FALSE(mirtZavoPrevOk(u'#', QChar(u'&'), std::nullopt));
    EXPECT_TRUE(mirtZavoPrevOk(u'/', QChar(u'\u3000'), std::nullopt));
    EXPECT_TRUE(mirtZavoPrevOk(u'!', QChar(u'【'), std::nullopt));
    EXPECT_FALSE(mirtZavoPrevOk(u'!', QChar(u'a'), std::nullopt));
}

TEST(ZavoRefs, ReadingTable) {
    // The id must be a positive whole number, as a number or as digits in a text, so "88" and 3.0
    // pass while 0 and 1.5 fail. The no must be a text, and for hiv it is independent of the id.
    // The type is matched by its wire name, so official_receive reads and officialReceive does
    // not.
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
    EXPECT_TRUE(mirtZavoRefsFromJson(jsonValue(R"({"type":"ani","id":7,"no":"7"})")).isEmpty());
    // A bad entry is dropped and the rest of the list is kept, unlike the socket lists, where one
    // bad entry refuses the frame.
    const auto list = mirtZavoRefsFromJson(
        jsonValue(R"([{"type":"ani","id":7,"no":"7"},{"type":"x"},{"type":"hiv","id":2,"no":"5"}])"));
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(mirtJsonText(mirtZavoRefsToJson(list)),
              QByteArray(R"([{"type":"ani","id":7,"no":"7"},{"type":"hiv","id":2,"no":"5"}])"));
    // The stored text form survives a round trip, and null, empty or broken text decodes to an
    // empty list.
    EXPECT_EQ(mirtZavoRefsDecode(QString::fromUtf8(mirtJsonText(mirtZavoRefsToJson(list)))), list);
    EXPECT_TRUE(mirtZavoRefsDecode(std::nullopt).isEmpty());
    EXPECT_TRUE(mirtZavoRefsDecode(u""_s).isEmpty());
    EXPECT_TRUE(mirtZavoRefsDecode(u"[{"_s).isEmpty());
    EXPECT_EQ(list[1].toString(), u"MirtZavoRef(hiv, 2, 5)"_s);
    EXPECT_EQ(mirtEnumPrint(T::officialReceive), u"MirtZavoRefType.officialReceive"_s);
    EXPECT_EQ(mirtZavoCanonicalText(T::ani, u"123"), u"#動物123"_s);
}

TEST(ZavoRefs, SplitAndPageAddresses) {
    // The listed reference matches by type and number and supplies the id 900, which the text
    // itself does not hold.
    const QList<MirtZavoRef> listed{{T::hiv, 900, u"45"_s}};
    const auto linked = splitZavoRefs(u"see #H45 now"_s, std::nullopt, listed, kZavoBase);
    ASSERT_EQ(linked.size(), 3);
    EXPECT_EQ(linked[0], (ZavoSegment{u"see "_s, {}, {}}));
    EXPECT_EQ(linked[1], (ZavoSegment{u"#H45"_s, kZavoBase + u"/hiv.php?no=45&id=900"_s,
                                      std::pair(u"45"_s, T::hiv)}));
    EXPECT_EQ(linked[2].text, u" now"_s);
    // With nothing listed the token is still linked, but by its number only, and no id appears in
    // the address.
    const auto lookup = splitZavoRefs(u"see #H45"_s, std::nullopt, {}, kZavoBase);
    ASSERT_EQ(lookup.size(), 2);
    EXPECT_EQ(lookup[1].href, kZavoBase + u"/hiv.php?no=45"_s);
    EXPECT_TRUE(splitZavoRefs(u""_s, std::nullopt, {}, kZavoBase).isEmpty());
    EXPECT_EQ(splitZavoRefs(u"plain"_s, std::nullopt, {}, kZavoBase).size(), 1);

    // The id 7 and the number 12 differ so that the address shows which one was used. For ani,
    // reimbr and officialReceive the lookup puts the number in the id parameter; hiv and tarvex
    // have a separate no parameter, and the direct hiv address carries both.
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
        EXPECT_EQ(mirtZavoDirectHref(p.type, 7, u"12", kZavoBase), kZavoBase + QString::fromUtf16(p.direct));
        EXPECT_EQ(mirtZavoLookupHref(p.type, u"12", kZavoBase), kZavoBase + QString::fromUtf16(p.lookup));
    }
}


// ---- cards and the composer's reference query ----

TEST(ZavoCards, QueryAtCaret) {
    // A query runs from the # to the caret and may be unfinished. "#H" has no number yet, so H
    // stays in the query with no type; "#H4" becomes type hiv with query 4. A space ends the
    // query, and 50 characters pass where 51 do not.
    const struct {
        QString text;
        std::optional<MirtZavoQuery> expected;
    } cases[] = {
        {u"see #12"_s, MirtZavoQuery{{}, u"12"_s, 4, 7}},
        {u"see #動物1"_s, MirtZavoQuery{T::ani, u"1"_s, 4, 8}},
        {u"see #H"_s, MirtZavoQuery{{}, u"H"_s, 4, 6}},
        {u"see #H4"_s, MirtZavoQuery{T::hiv, u"4"_s, 4, 7}},
        {u"#"_s, MirtZavoQuery{{}, u""_s, 0, 1}},
        {u"see#12"_s, std::nullopt},
        {u"see #1 2"_s, std::nullopt},
        {u"a.#1"_s, std::nullopt},
        {u"no hash"_s, std::nullopt},
        {u"#"_s + QString(51, u'1'), std::nullopt},
        {u"#"_s + QString(50, u'1'), MirtZavoQuery{{}, QString(50, u'1'), 0, 51}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(mirtZavoQueryAt(c.text, c.text.size()), c.expected);
    }
    // A negative caret gives no query, while one past the end is pulled back: 9 in a text of
    // length 3 acts as 3.
    EXPECT_EQ(mirtZavoQueryAt(u"#12"_s, -1), std::nullopt);
    EXPECT_EQ(mirtZavoQueryAt(u"#12"_s, 9), (MirtZavoQuery{{}, u"12"_s, 0, 3}));
    EXPECT_EQ(MirtZavoQuery({T::hiv, u"45"_s, 4, 8}).toString(), u"MirtZavoQuery(hiv, \"45\", 4, 8)"_s);
    EXPECT_EQ(MirtZavoQuery({{}, u""_s, 0, 1}).toString(), u"MirtZavoQuery(null, \"\", 0, 1)"_s);
}

TEST(ZavoCards, SearchHintsAndRewrite) {
    // Searching depends on the type: ani takes words, hiv takes nothing or digits only, and reimbr
    // and officialReceive are not searched.
    EXPECT_TRUE(mirtZavoShouldSearch(T::ani, u"abc"));
    EXPECT_TRUE(mirtZavoShouldSearch(T::hiv, u""));
    EXPECT_TRUE(mirtZavoShouldSearch(T::hiv, u"123"));
    EXPECT_FALSE(mirtZavoShouldSearch(T::hiv, u"12a"));
    EXPECT_TRUE(mirtZavoShouldSearch(T::tarvex, u"A-1"));
    EXPECT_FALSE(mirtZavoShouldSearch(T::reimbr, u"5"));
    EXPECT_FALSE(mirtZavoShouldSearch(T::officialReceive, u""));

    // The hint explains a refused search, so it is empty for ani, where searching is possible.
    EXPECT_EQ(mirtZavoTabHint(T::hiv, u"12a"), u"家訪只能用編號搜尋"_s);
    EXPECT_EQ(mirtZavoTabHint(T::reimbr, u"5"), u"請款還不能搜尋，請直接輸入編號\n例如 #請款123"_s);
    EXPECT_EQ(mirtZavoTabHint(T::ani, u"x"), std::nullopt);

    const QString text = u"see #12"_s;
    // Covers "#12" at 4 to 7 with no type chosen. Picking reimbr has to add a prefix, as a bare
    // number reads as ani; for ani the text is already right.
    const MirtZavoQuery q{{}, u"12"_s, 4, 7};
    EXPECT_TRUE(mirtZavoShouldRewrite(text, q, T::reimbr));
    EXPECT_EQ(mirtApplyZavoRef(text, q, T::reimbr, q.query).text, u"see #請款12 "_s);
    EXPECT_FALSE(mirtZavoShouldRewrite(text, q, T::ani));
    EXPECT_FALSE(mirtZavoShouldRewrite(u"see #123"_s, q, T::reimbr));   // caret before a digit
    EXPECT_TRUE(mirtZavoShouldRewrite(u"see #12 x"_s, q, T::reimbr));
    // A1 is not a valid reimbr number, so rewriting it would produce a reference that does not
    // read.
    EXPECT_FALSE(mirtZavoShouldRewrite(u"#A1"_s, {{}, u"A1"_s, 0, 3}, T::reimbr));
    // The query already carries a type, so the text needs no new prefix.
    EXPECT_FALSE(mirtZavoShouldRewrite(u"#H4"_s, {T::hiv, u"4"_s, 0, 3}, T::hiv));
}

TEST(ZavoCards, ApplyAndPick) {
    // Replaces 2 to 6 with the canonical text and puts the caret after one space: 2 + 6 characters
    // + 1 gives 9. An existing space is used instead of doubled, and a missing one is inserted
    // before the y.
    const MirtZavoQuery q{{}, u"A-1"_s, 2, 6};
    EXPECT_EQ(mirtApplyZavoRef(u"x #A-1"_s, q, T::tarvex, u"A-1"), (MirtZavoApplied{9, u"x #絕育A-1 "_s}));
    EXPECT_EQ(mirtApplyZavoRef(u"x #A-1 y"_s, q, T::tarvex, u"A-1"), (MirtZavoApplied{9, u"x #絕育A-1 y"_s}));
    EXPECT_EQ(mirtApplyZavoRef(u"x #A-1y"_s, q, T::tarvex, u"A-1"), (MirtZavoApplied{9, u"x #絕育A-1 y"_s}));

    const MirtZavoRef hiv45{T::hiv, 9, u"45"_s};
    const MirtZavoRef ani45{T::ani, 45, u"45"_s};
    const MirtZavoRef ani7{T::ani, 7, u"7"_s};
    // Picking an item again moves it to the end instead of listing it twice. Equal numbers of
    // different types are different items, so ani 45 and hiv 45 both stay.
    EXPECT_EQ(mirtAddPickedZavoRef({hiv45, ani7}, hiv45), (QList<MirtZavoRef>{ani7, hiv45}));
    EXPECT_EQ(mirtAddPickedZavoRef({ani45}, hiv45), (QList<MirtZavoRef>{ani45, hiv45}));
}

TEST(ZavoCards, KeepRefsToSend) {
    const MirtZavoRef ani12{T::ani, 12, u"12"_s};
    const MirtZavoRef hiv12{T::hiv, 30, u"12"_s};
    // The text decides by type as well as number: "#12" reads as ani, so the hiv reference with
    // the same number is dropped.
    EXPECT_EQ(mirtKeepZavoRefs(u"a #12 b"_s, {ani12, hiv12}), (QList<MirtZavoRef>{ani12}));
    EXPECT_TRUE(mirtKeepZavoRefs(u"a #12 b"_s, {}).isEmpty());
    // The later reference to an item wins and takes the later place.
    const MirtZavoRef hiv5a{T::hiv, 1, u"5"_s};
    const MirtZavoRef hiv5b{T::hiv, 2, u"5"_s};
    // The order follows the reference list, not the text, where /5 comes before #12.
    EXPECT_EQ(mirtKeepZavoRefs(u"/5 #12"_s, {hiv5a, ani12, hiv5b}),
              (QList<MirtZavoRef>{ani12, hiv5b}));

    QString text;
    QList<MirtZavoRef> refs;
    for (int i = 1; i <= 12; ++i) {
        text += u"#"_s + QString::number(i) + u' ';
        refs.append({T::ani, i, QString::number(i)});
    }
    // All twelve references are named in the text, yet just the first ten are kept.
    EXPECT_EQ(mirtKeepZavoRefs(text, refs), refs.first(10));
}

TEST(ZavoCards, CardRecordsAndVisibleCards) {
    // Cards read more loosely than references: the number 12 becomes text, a project of the wrong
    // type becomes empty, and an empty species counts as absent. Without a key of its own the card
    // gets one built from type and id.
    const auto card = MirtZavoCard::tryParse(
        jsonValue(R"({"type":"hiv","id":"88","no":12,"label":"訪視","project":7,"species":""})"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->no, u"12"_s);
    EXPECT_EQ(card->key, u"hiv:id:88"_s);
    EXPECT_EQ(card->project, u""_s);
    EXPECT_EQ(card->species, std::nullopt);
    EXPECT_EQ(mirtZavoCardHref(*card, kZavoBase), kZavoBase + u"/hiv.php?no=12&id=88"_s);
    // Raw, the & and # would start another parameter and a fragment, so the number is
    // percent-encoded and stays one value.
    auto odd = *card;
    odd.no = u"1&id=2#x"_s;
    EXPECT_EQ(mirtZavoCardHref(odd, kZavoBase), kZavoBase + u"/hiv.php?no=1%26id%3D2%23x&id=88"_s);
    const auto keyed = MirtZavoCard::tryParse(
        jsonValue(R"({"type":"ani","id":5,"no":"5","label":"","key":"k1","photoUrl":"/p.png"})"));
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->key, u"k1"_s);
    EXPECT_EQ(keyed->photoUrl, u"/p.png"_s);
    // A card needs a known type, a positive id, a number that is not null and a label, though the
    // label may be empty.
    for (const auto* bad : {R"({"type":"ani","id":5,"no":"5"})", R"({"type":"ani","id":5,"label":""})",
                            R"({"type":"ani","id":5,"no":null,"label":""})",
                            R"({"type":"dog","id":5,"no":"5","label":""})",
                            R"({"type":"ani","id":0,"no":"5","label":""})", R"([])"}) {
        EXPECT_FALSE(MirtZavoCard::tryParse(jsonValue(bad))) << bad;
    }
    // An unreadable card is dropped without failing the result, and unavailable is set by a JSON
    // true but not by 1.
    const auto result = MirtZavoCardsResult::fromJson(jsonObject(
        R"({"cards":[{"type":"ani","id":5,"no":"5","label":"a"},{"type":"ani"}],"unavailable":true})"));
    EXPECT_EQ(result.cards.size(), 1);
    EXPECT_TRUE(result.unavailable);
    EXPECT_FALSE(MirtZavoCardsResult::fromJson(jsonObject(R"({"cards":{},"unavailable":1})")).unavailable);

    MirtZavoCard withSpecies = *keyed;
    // The separator appears only when project and species are both there.
    withSpecies.project = u"P"_s;
    EXPECT_EQ(mirtZavoCardSub(withSpecies), u"P"_s);
    withSpecies.species = u"cat"_s;
    EXPECT_EQ(mirtZavoCardSub(withSpecies), u"P・cat"_s);
    EXPECT_EQ(mirtZavoCardSub(*card), u""_s);

    // A reference by id and one by number have different keys even for the same item, so repeats
    // cannot be found by comparing keys.
    const MirtZavoCardRef byId{T::ani, 5, {}};
    const MirtZavoCardRef byNo{T::hiv, {}, u"45"_s};
    EXPECT_EQ(byId.key(), u"ani:id:5"_s);
    EXPECT_EQ(byNo.key(), u"hiv:no:45"_s);
    EXPECT_EQ(mirtJsonText(byId.toJson()), QByteArray(R"({"type":"ani","id":5})"));
    EXPECT_EQ(mirtJsonText(byNo.toJson()), QByteArray(R"({"type":"hiv","no":"45"})"));

    // Two references to one item show one card; references without a cached card are skipped.
    const auto cardFor = [](T type, qint64 id) {
        MirtZavoCard c;
        c.type = type;
        c.id = id;
        return c;
    };
    QHash<QString, MirtZavoCard> cache{{u"ani:id:5"_s, cardFor(T::ani, 5)},
                                       {u"ani:no:5"_s, cardFor(T::ani, 5)},
                                       {u"hiv:no:45"_s, cardFor(T::hiv, 9)}};
    // Captures the cache by reference, so the cards inserted further down are visible to the later
    // call.
    const MirtZavoCardLookup lookup = [&cache](const QString& key) -> std::optional<MirtZavoCard> {
        if (!cache.contains(key)) return std::nullopt;
        return cache.value(key);
    };
    // The first two references reach the same ani card 5 through different keys and count once,
    // the tarvex one has no cached card, and hiv 45 adds the second.
    const auto shown = mirtZavoVisibleCards(
        {byId, {T::ani, {}, u"5"_s}, {T::tarvex, 3, {}}, byNo}, lookup);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].type, T::hiv);
    for (int i = 1; i <= 5; ++i) cache.insert(u"ani:id:"_s + QString::number(100 + i), cardFor(T::ani, 100 + i));
    QList<MirtZavoCardRef> five;
    for (int i = 1; i <= 5; ++i) five.append({T::ani, 100 + i, {}});
    // At most three cards are shown, in reference order, so 101 to 103 appear and 104 and 105 do
    // not.
    const auto firstThree = mirtZavoVisibleCards(five, lookup);
    ASSERT_EQ(firstThree.size(), 3);
    EXPECT_EQ(firstThree[2].id, 103);

    const QList<MirtZavoCard> candidates{cardFor(T::hiv, 1), cardFor(T::ani, 2), *card};
    // The ani candidate falls out by type, which leaves the card with id 88 and number 12.
    const auto offered = mirtFilterZavoCandidates(T::hiv, candidates);
    ASSERT_EQ(offered.size(), 1);  // the first hiv card has no valid number
    EXPECT_EQ(offered[0].id, 88);
}

}  // namespace
