/*
 * Checks mentions from their JSON form to their use in typed and received text. The first tests
 * cover parsing, writing, identity, equality and hashing of the user and everyone variants. The
 * rule tests then follow a mention through the composer: finding the query at the caret, offering
 * members, inserting the label, and keeping the mentions still present in the text. The last ones
 * split text into mention segments and decide whether a message mentions a given user. Positions
 * are UTF-16 offsets, while length limits count code points.
 */
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_room_detail.h"

#include "fixture.h"
#include "foundation/records/json_text.h"
#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(Mentions, TryParseTable) {
    // A user id may be a number or a string, where blanks around it and hex are accepted: " 0x2A "
    // gives 42. It must be whole, above zero and within range, so 7.0 passes while 4.5, 0 and
    // 1e300 do not. The everyone variant ignores userId and may have an empty label, but the label
    // must be a string.
    const struct {
        const char* json;
        std::optional<MirtMention> expected;
    } cases[] = {
        {R"({"type":"user","userId":"42","label":"Amy"})", MirtMentionUser{42, u"Amy"_s}},
        {R"({"type":"user","userId":" -0x2A ","label":"x"})", std::nullopt},  // negative id
        {R"({"type":"user","userId":" 0x2A ","label":"x"})", MirtMentionUser{42, u"x"_s}},
        {R"({"type":"user","userId":7.0,"label":"x"})", MirtMentionUser{7, u"x"_s}},
        {R"({"type":"user","userId":4.5,"label":"x"})", std::nullopt},
        {R"({"type":"user","userId":0,"label":"x"})", std::nullopt},
        {R"({"type":"user","userId":1e300,"label":"x"})", std::nullopt},
        {R"({"type":"user","userId":"99999999999999999999","label":"x"})", std::nullopt},
        {R"({"type":"user","userId":true,"label":"x"})", std::nullopt},
        {R"({"type":"user","label":"x"})", std::nullopt},
        {R"({"type":"all","label":""})", MirtMentionAll{u""_s}},
        {R"({"type":"all","userId":"junk","label":"所有人"})", MirtMentionAll{u"所有人"_s}},
        {R"({"type":"all","label":3})", std::nullopt},
        {R"({"type":"everyone","label":"x"})", std::nullopt},
        {R"({"label":"x"})", std::nullopt},
        {R"("all")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MirtMention::tryParse(jsonValue(c.json)), c.expected);
    }
}

TEST(Mentions, ListReaderDropsBadEntriesAndKeepsOrder) {
    // The middle entry has user id 0 and is dropped; its neighbours keep their order.
    const auto list = mirtMentionsFromJson(jsonValue(
        R"([{"type":"all","label":"a"},{"type":"user","userId":0,"label":"b"},)"
        R"({"type":"user","userId":3,"label":"c"}])"));
    EXPECT_EQ(list, (QList<MirtMention>{MirtMentionAll{u"a"_s}, MirtMentionUser{3, u"c"_s}}));
    // A single mention outside an array is not read as a list of one.
    EXPECT_TRUE(mirtMentionsFromJson(jsonValue(R"({"type":"all","label":"a"})")).isEmpty());
    EXPECT_TRUE(mirtMentionsFromJson(jsonValue(R"("text")")).isEmpty());
    EXPECT_EQ(mirtJsonText(mirtMentionsToJson(list)),
              QByteArray(R"([{"type":"all","label":"a"},{"type":"user","userId":3,"label":"c"}])"));
}

TEST(Mentions, IdentityEqualityHashAndPrint) {
    const MirtMention amy = MirtMentionUser{7, u"Amy"_s};
    const MirtMention amyLee = MirtMentionUser{7, u"Amy Lee"_s};
    // Equality includes the label, but identity does not: both are "u:7", so a renamed user can
    // still be recognised as the same person.
    EXPECT_NE(amy, amyLee);
    EXPECT_EQ(amy.identity(), u"u:7"_s);
    EXPECT_EQ(amyLee.identity(), u"u:7"_s);
    EXPECT_EQ(MirtMention(MirtMentionAll{u"大家"_s}).identity(), u"all"_s);
    // Same label, different variants.
    EXPECT_NE(MirtMention(MirtMentionAll{u"x"_s}), MirtMention(MirtMentionUser{1, u"x"_s}));
    // The variant must feed into the hash as well, since the labels here are equal.
    EXPECT_NE(qHash(MirtMention(MirtMentionAll{u"x"_s})), qHash(MirtMention(MirtMentionUser{1, u"x"_s})));
    EXPECT_EQ(qHash(amy), qHash(MirtMention(MirtMentionUser{7, u"Amy"_s})));
    EXPECT_EQ(amy.toString(), u"MirtMentionUser(7, Amy)"_s);
    EXPECT_EQ(MirtMention(MirtMentionAll{u"all"_s}).toString(), u"MirtMentionAll(all)"_s);
}


// ---- rules ----

MirtMention user(qint64 id, const QString& label) { return MirtMentionUser{id, label}; }
MirtMention all(const QString& label) { return MirtMentionAll{label}; }

TEST(MentionRules, QueryAtCaret) {
    // Each emoji takes two units, so 50 of them plus "@" put the caret at 101 while the query is
    // still 50 code points long.
    const QString emoji50 = QString(u"😀"_s).repeated(50);
    // The query runs from the "@" to the caret, not to the end of the word: caret 4 in "hi @am"
    // gives an empty query starting at 3. A blank in between ends it, and so does a 51st code
    // point. A Latin letter before "@" blocks the query, as in a mail address, but a Chinese
    // character does not.
    const struct {
        QString text;
        qsizetype caret;
        std::optional<MentionQuery> expected;
    } cases[] = {
        {u"hi @am"_s, 6, MentionQuery{u"am"_s, 3}},
        {u"hi @am"_s, 4, MentionQuery{u""_s, 3}},
        {u"hi @am"_s, 99, MentionQuery{u"am"_s, 3}},  // beyond the end counts as the end
        {u"hi @am"_s, -1, std::nullopt},
        {u"hi @a m"_s, 7, std::nullopt},
        {u"hi @am"_s, 3, std::nullopt},  // the caret before the "@"
        {u"mail a@b"_s, 8, std::nullopt},
        {u"你好@王"_s, 4, MentionQuery{u"王"_s, 2}},
        {u"@@x"_s, 3, std::nullopt},
        {u"@"_s + QString(50, u'x'), 51, MentionQuery{QString(50, u'x'), 0}},
        {u"@"_s + QString(51, u'x'), 52, std::nullopt},
        {u"@"_s + emoji50, 101, MentionQuery{emoji50, 0}},
        {u"a\u3000@x"_s, 4, MentionQuery{u"x"_s, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " @" + std::to_string(c.caret));
        EXPECT_EQ(mentionQueryAt(c.text, c.caret), c.expected);
    }
    EXPECT_EQ(MentionQuery({u"am"_s, 3}).toString(), u"MentionQuery(\"am\", 3)"_s);
}

TEST(MentionRules, ApplyMention) {
    // The query covers the "@" at 3 and two letters, so units 3 to 6 are replaced. The caret lands
    // after the label and its space: 3 + 1 + 3 + 1 = 8.
    const MentionQuery q{u"am"_s, 3};
    EXPECT_EQ(applyMention(u"hi @am"_s, q, u"Amy"_s), (MentionApplied{u"hi @Amy "_s, 8}));
    // The space already there is reused instead of doubled, and the caret still moves past it.
    EXPECT_EQ(applyMention(u"hi @am there"_s, q, u"Amy"_s), (MentionApplied{u"hi @Amy there"_s, 8}));
    EXPECT_EQ(applyMention(u"hi @amx"_s, q, u"Amy"_s), (MentionApplied{u"hi @Amy x"_s, 8}));
    // A query reaching past the end is clamped.
    EXPECT_EQ(applyMention(u"hi @a"_s, q, u"Amy"_s), (MentionApplied{u"hi @Amy "_s, 8}));
}

TEST(MentionRules, EveryoneEntry) {
    // A query matches when it is blank or begins one of the two labels, ignoring case; "人" is
    // inside 所有人 but does not begin it.
    for (const auto* q : {"", "  ", "AL", "a", "ALL", "所有", "所有人"}) {
        EXPECT_TRUE(mirtAllMatchesQuery(QString::fromUtf8(q))) << q;
    }
    for (const auto* q : {"allx", "alle", "b", "人"}) EXPECT_FALSE(mirtAllMatchesQuery(QString::fromUtf8(q))) << q;
    EXPECT_TRUE(isMirtAllLabel(u"AlL"_s));
    EXPECT_TRUE(isMirtAllLabel(u"所有人"_s));
    EXPECT_FALSE(isMirtAllLabel(u" all"_s));  // callers trim
    // A partial query puts the everyone entry first with a count of 0 but not 1. A complete label
    // or a blank query does so even with 3.
    EXPECT_TRUE(mirtAllMentionFirst(u"al"_s, 0));
    EXPECT_FALSE(mirtAllMentionFirst(u"al"_s, 1));
    EXPECT_TRUE(mirtAllMentionFirst(u"all"_s, 3));
    EXPECT_TRUE(mirtAllMentionFirst(u" "_s, 3));
}

TEST(MentionRules, MemberLabelsAndCandidates) {
    // The label falls back in steps: the trimmed name, then the trimmed part of the address before
    // "@", then the id.
    EXPECT_EQ(memberMentionLabel({7, u"  Amy  "_s, u"a@x"_s, {}}), u"Amy"_s);
    EXPECT_EQ(memberMentionLabel({7, u" "_s, u" lee @x.org"_s, {}}), u"lee"_s);
    EXPECT_EQ(memberMentionLabel({7, u""_s, u""_s, {}}), u"7"_s);
    EXPECT_EQ(memberMentionLabel({7, QString(30, u'n'), u""_s, {}}), QString(25, u'n'));
    // 24 letters and an emoji: the pair is the 25th code point and stays whole.
    const QString longName = QString(24, u'n') + u"😀😀"_s;
    EXPECT_EQ(clampMentionLabel(longName), QString(24, u'n') + u"😀"_s);
    EXPECT_EQ(memberToMention({5, u"Bo"_s, u""_s, {}}), (MirtMentionUser{5, u"Bo"_s}));

    const QList<ChatMemberOption> options{{1, u"Emily"_s, u"e.li@x"_s, {}},
                                          {2, u"Bob"_s, u"bob@x"_s, {}},
                                          {3, u"Lisa"_s, u"l@x"_s, {}},
                                          {4, u"Zed"_s, u"zed.li@x"_s, {}}};
    const auto ids = [](const QList<ChatMemberOption>& list) {
        QList<qint64> out;
        for (const auto& o : list) out.append(o.id);
        return out;
    };
    // Lisa comes first because her name begins with "li". Emily and Zed match through their
    // addresses and keep their list order; Bob matches nowhere.
    EXPECT_EQ(ids(filterMemberCandidates(options, u" LI "_s)), (QList<qint64>{3, 1, 4}));
    EXPECT_EQ(ids(filterMemberCandidates(options, u""_s)), (QList<qint64>{1, 2, 3, 4}));

    MirtMemberView a;
    a.id = 1;
    a.name = u"A"_s;
    MirtMemberView b = a;
    b.id = 2;
    b.avatar = u"/av.png"_s;
    EXPECT_EQ(ids(mirtOtherMemberOptions({a, b}, 1)), (QList<qint64>{2}));
    // Without an own id nobody is left out.
    EXPECT_EQ(ids(mirtOtherMemberOptions({a, b}, std::nullopt)), (QList<qint64>{1, 2}));
    EXPECT_EQ(mirtOtherMemberOptions({a, b}, 1)[0].avatar, u"/av.png"_s);
}

TEST(MentionRules, EveryoneTypedInText) {
    // The label needs a boundary on both sides: "." and "!" may follow it, a letter or underscore
    // may not. A failed match does not end the search, so "@allen @all" still succeeds at the
    // second "@".
    const struct {
        QString text;
        QString label;
        bool has;
    } cases[] = {
        {u"@all."_s, u"all"_s, true},  {u"hey @all there"_s, u"all"_s, true},
        {u"@allen"_s, u"all"_s, false}, {u"x@all"_s, u"all"_s, false},
        {u"@all_"_s, u"all"_s, false}, {u"@allen @all"_s, u"all"_s, true},
        {u"@ALL"_s, u"all"_s, false},  // exact case
        {u"@所有人!"_s, u"所有人"_s, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasMirtAllMention(c.text, c.label), c.has) << c.text.toStdString();
    }
    // Finding ignores case and returns the label as typed, in the exact spelling hasMirtAllMention
    // needs.
    EXPECT_EQ(findMirtAllMentionLabel(u"@allen and @ALL"_s), u"ALL"_s);
    EXPECT_EQ(findMirtAllMentionLabel(u"hi @All"_s), u"All"_s);
    EXPECT_EQ(findMirtAllMentionLabel(u"@allen"_s), std::nullopt);
}

TEST(MentionRules, KeepMentions) {
    // An everyone mention typed by hand is added even though nothing was picked.
    EXPECT_EQ(keepPresentMentions(u"@ALL please"_s, {}), (QList<MirtMention>{all(u"ALL"_s)}));
    EXPECT_TRUE(keepPresentMentions(u"@allen"_s, {}).isEmpty());
    // The label typed by hand wins over a picked everyone mention.
    EXPECT_EQ(keepPresentMentions(u"@all go"_s, {all(u"所有人"_s)}),
              (QList<MirtMention>{all(u"all"_s)}));

    EXPECT_TRUE(keepListedMentions(u"hi there"_s, {user(1, u"Amy"_s)}).isEmpty());
    EXPECT_TRUE(keepListedMentions(u"x@Amy"_s, {user(1, u"Amy"_s)}).isEmpty());
    // Both entries have the user id 1, so they share an identity and just the first is kept.
    EXPECT_EQ(keepListedMentions(u"@Amy @Amy Lee"_s, {user(1, u"Amy"_s), user(1, u"Amy Lee"_s)}),
              (QList<MirtMention>{user(1, u"Amy"_s)}));
    // Nothing is required after a user's label.
    EXPECT_EQ(keepListedMentions(u"@Amyx"_s, {user(1, u"Amy"_s)}),
              (QList<MirtMention>{user(1, u"Amy"_s)}));
    // An everyone mention needs one of the known everyone labels, so "team" is dropped although
    // the text contains it.
    EXPECT_TRUE(keepListedMentions(u"@team"_s, {all(u"team"_s)}).isEmpty());
    EXPECT_TRUE(keepListedMentions(u"@ hi"_s, {user(1, u""_s)}).isEmpty());

    QString text;
    QList<MirtMention> many;
    // All 25 names are in the text, so what cuts the result to the first 20 is the limit on the
    // number of mentions.
    for (int i = 1; i <= 25; ++i) {
        text += u"@u"_s + QString::number(i) + u' ';
        many.append(user(i, u"u"_s + QString::number(i)));
    }
    const auto kept = keepPresentMentions(text, many);
    EXPECT_EQ(kept, many.first(20));
}

TEST(MentionRules, SplitMentions) {
    using Segs = QList<MentionSegment>;
    const auto amy = user(1, u"Amy"_s);
    const auto amyLee = user(2, u"Amy Lee"_s);
    // Both labels fit at this "@"; the longer one wins, so " Lee" is not left behind as plain
    // text.
    EXPECT_EQ(splitMentions(u"@Amy Lee hi"_s, {amy, amyLee}),
              (Segs{{u"@Amy Lee"_s, amyLee}, {u" hi"_s, {}}}));
    EXPECT_EQ(splitMentions(u"x@Amy"_s, {amy}), (Segs{{u"x@Amy"_s, {}}}));
    // A user label may be followed directly by a letter, which becomes plain text; the everyone
    // label below may not.
    EXPECT_EQ(splitMentions(u"@Amyx"_s, {amy}), (Segs{{u"@Amy"_s, amy}, {u"x"_s, {}}}));
    EXPECT_EQ(splitMentions(u"hi @Amy, @Amy"_s, {amy}),
              (Segs{{u"hi "_s, {}}, {u"@Amy"_s, amy}, {u", "_s, {}}, {u"@Amy"_s, amy}}));
    EXPECT_EQ(splitMentions(u"@all!"_s, {all(u"all"_s)}),
              (Segs{{u"@all"_s, all(u"all"_s)}, {u"!"_s, {}}}));
    EXPECT_EQ(splitMentions(u"@all_x"_s, {all(u"all"_s)}), (Segs{{u"@all_x"_s, {}}}));
    EXPECT_EQ(splitMentions(u"@team"_s, {all(u"team"_s)}), (Segs{{u"@team"_s, {}}}));
    EXPECT_EQ(splitMentions(u"@Amy"_s, {user(3, u""_s)}), (Segs{{u"@Amy"_s, {}}}));
    EXPECT_TRUE(splitMentions(u""_s, {amy}).isEmpty());
    // A failed everyone mention lets a user mention with the same label take the run.
    const auto allUser = user(4, u"all"_s);
    EXPECT_EQ(splitMentions(u"@allx"_s, {all(u"all"_s), allUser}),
              (Segs{{u"@all"_s, allUser}, {u"x"_s, {}}}));
    // Equal lengths: list order decides, a repeated mention counting at its last place.
    const auto everyone = all(u"all"_s);
    EXPECT_EQ(splitMentions(u"@all"_s, {allUser, everyone})[0].mention, allUser);
    EXPECT_EQ(splitMentions(u"@all"_s, {allUser, everyone, allUser})[0].mention, everyone);
    EXPECT_EQ(MentionSegment({u"@Amy"_s, amy}).toString(),
              u"MentionSegment(\"@Amy\", MirtMentionUser(1, Amy))"_s);

    // These texts put mentions side by side, double the "@" and glue one to a word; the joined
    // pieces must still equal the input.
    for (const auto* raw : {"a @Amy b @Amy Lee@all @all", "@@Amy", "@Amy@Amy"}) {
        const QString text = QString::fromUtf8(raw);
        QString joined;
        for (const auto& seg : splitMentions(text, {amy, amyLee, all(u"all"_s)})) joined += seg.text;
        EXPECT_EQ(joined, text);
    }
}

TEST(MentionRules, MentionsMe) {
    auto message = ruleMessage(u"1"_s, 7);
    message.mentions = {all(u"all"_s)};
    // The everyone mention does not count for user 7, the id the message was built with, but it
    // does for user 8.
    EXPECT_FALSE(mirtMentionsMe(message, 7));
    EXPECT_TRUE(mirtMentionsMe(message, 8));
    EXPECT_FALSE(mirtMentionsMe(message, std::nullopt));
    message.mentions.append(user(7, u"Me"_s));
    // A direct mention of user 7 counts even so.
    EXPECT_TRUE(mirtMentionsMe(message, 7));
    message.mentions = {user(9, u"Other"_s)};
    EXPECT_FALSE(mirtMentionsMe(message, 7));
}

}  // namespace
