/*
 * Pins down how mentions are read from loosely typed JSON, written back and compared. A table
 * drives MirtMention::tryParse over accepted and rejected values, and a list test sends an array
 * through mirtMentionsFromJson and the survivors on through mirtMentionsToJson. The last test sets
 * full equality, which includes the label, against identity(), which leaves it out. The tests
 * share no state.
 */
#include "features/chat/models/mirt_mention.h"

#include "fixture.h"
#include "foundation/records/json_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A user id must come out as a positive whole number. It may be a number such as 7.0 or a text
// with outer spaces and a hex prefix: " 0x2A " is 2 * 16 + 10 = 42. The 20-digit text does not fit
// 64 bits and is refused. For "all" the userId is not looked at, so "junk" passes, but the label
// must still be a text.
TEST(Mentions, TryParseTable) {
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
    // The middle entry has userId 0, which tryParse refuses; it is dropped alone and does not fail
    // the list.
    const auto list = mirtMentionsFromJson(jsonValue(
        R"([{"type":"all","label":"a"},{"type":"user","userId":0,"label":"b"},)"
        R"({"type":"user","userId":3,"label":"c"}])"));
    EXPECT_EQ(list, (QList<MirtMention>{MirtMentionAll{u"a"_s}, MirtMentionUser{3, u"c"_s}}));
    // An object that would be a valid mention on its own still gives an empty list, because the
    // reader wants an array.
    EXPECT_TRUE(mirtMentionsFromJson(jsonValue(R"({"type":"all","label":"a"})")).isEmpty());
    EXPECT_TRUE(mirtMentionsFromJson(jsonValue(R"("text")")).isEmpty());
    EXPECT_EQ(mirtJsonText(mirtMentionsToJson(list)),
              QByteArray(R"([{"type":"all","label":"a"},{"type":"user","userId":3,"label":"c"}])"));
}

TEST(Mentions, IdentityEqualityHashAndPrint) {
    const MirtMention amy = MirtMentionUser{7, u"Amy"_s};
    const MirtMention amyLee = MirtMentionUser{7, u"Amy Lee"_s};
    EXPECT_NE(amy, amyLee);
    EXPECT_EQ(amy.identity(), u"u:7"_s);
    EXPECT_EQ(amyLee.identity(), u"u:7"_s);
    EXPECT_EQ(MirtMention(MirtMentionAll{u"大家"_s}).identity(), u"all"_s);
    // Same label, different variants.
    EXPECT_NE(MirtMention(MirtMentionAll{u"x"_s}), MirtMention(MirtMentionUser{1, u"x"_s}));
    // The labels are equal, so the hash has to take in the variant as well for these two to
    // differ.
    EXPECT_NE(qHash(MirtMention(MirtMentionAll{u"x"_s})), qHash(MirtMention(MirtMentionUser{1, u"x"_s})));
    EXPECT_EQ(qHash(amy), qHash(MirtMention(MirtMentionUser{7, u"Amy"_s})));
    EXPECT_EQ(amy.toString(), u"MirtMentionUser(7, Amy)"_s);
    EXPECT_EQ(MirtMention(MirtMentionAll{u"all"_s}).toString(), u"MirtMentionAll(all)"_s);
}

}  // namespace
