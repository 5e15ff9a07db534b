/*
 * Checks mirtApplyReaction, which switches one user's emoji on or off and hands back a new list
 * with a changed flag, or nullopt when the change is refused. The list passed in stays as it was.
 * The last test covers the lookup and the title that names the users behind a reaction.
 */
#include "features/chat/logic/mirt_reactions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Gives n different emojis, e0 upwards, each with user 1 as its only user. User 2 can thus join
// any of them, and removing user 1 empties an entry.
QList<MirtReactionView> kinds(int n) {
    QList<MirtReactionView> out;
    for (int i = 0; i < n; ++i) out.append(MirtReactionView{u"e"_s + QString::number(i), {1}});
    return out;
}

TEST(ReactionRules, NoChangeGivesTheSameList) {
    const QList<MirtReactionView> list = {{u"👍"_s, {1, 2}}, {u"🎉"_s, {3}}};
    // Three ways to ask for nothing: adding a reaction the user already has, removing one that
    // only others have, and removing an emoji that isn't in the list.
    for (const auto& [emoji, on] : {std::pair{u"👍"_s, true}, std::pair{u"🎉"_s, false},
                                    std::pair{u"😀"_s, false}}) {
        const auto out = mirtApplyReaction(list, 1, emoji, on);
        ASSERT_TRUE(out.has_value());
        EXPECT_FALSE(out->changed);
        // Compares pointers, not contents: the result must share the storage of the input, so an
        // equal but rebuilt list fails.
        EXPECT_EQ(out->reactions.constData(), list.constData());
    }
}

TEST(ReactionRules, AddingAndRemoving) {
    const QList<MirtReactionView> list = {{u"👍"_s, {1, 2}}, {u"🎉"_s, {3}}, {u"😀"_s, {4}}};
    // Existing entries keep their places, and so do the users left in them. The two hearts differ
    // by an invisible variation selector, and each is stored just as it was given.
    const struct {
        const char* why;
        qint64 user;
        QString emoji;
        bool on;
        QList<MirtReactionView> result;
    } cases[] = {
        {"joins an emoji after the others", 5, u"🎉"_s, true,
         {{u"👍"_s, {1, 2}}, {u"🎉"_s, {3, 5}}, {u"😀"_s, {4}}}},
        {"a new emoji goes last", 5, u"❤️"_s, true,
         {{u"👍"_s, {1, 2}}, {u"🎉"_s, {3}}, {u"😀"_s, {4}}, {u"❤️"_s, {5}}}},
        {"with and without a variation selector differ", 5, u"❤"_s, true,
         {{u"👍"_s, {1, 2}}, {u"🎉"_s, {3}}, {u"😀"_s, {4}}, {u"❤"_s, {5}}}},
        {"removing the first user leaves the second", 1, u"👍"_s, false,
         {{u"👍"_s, {2}}, {u"🎉"_s, {3}}, {u"😀"_s, {4}}}},
        {"removing the only user drops the entry", 3, u"🎉"_s, false,
         {{u"👍"_s, {1, 2}}, {u"😀"_s, {4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto out = mirtApplyReaction(list, c.user, c.emoji, c.on);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(out->changed);
        EXPECT_EQ(out->reactions, c.result);
    }
    EXPECT_EQ(list.size(), 3);  // never changed in place
    EXPECT_EQ(list[1].userIds, QList<qint64>{3});
}

TEST(ReactionRules, TwentyKindsAtMost) {
    const auto full = kinds(20);
    // The limit is on different emojis, not on users. A 21st emoji is refused, but joining or
    // leaving one of the twenty still works.
    EXPECT_EQ(mirtApplyReaction(full, 2, u"new"_s, true), std::nullopt);
    const auto join = mirtApplyReaction(full, 2, u"e3"_s, true);
    ASSERT_TRUE(join.has_value());
    EXPECT_EQ(join->reactions[3].userIds, (QList<qint64>{1, 2}));
    const auto remove = mirtApplyReaction(full, 1, u"e3"_s, false);
    ASSERT_TRUE(remove.has_value());
    // User 1 was alone on e3, so the entry goes and 19 are left.
    EXPECT_EQ(remove->reactions.size(), 19);

    // The limit includes the twentieth: going from 19 to 20 is allowed.
    const auto nineteen = mirtApplyReaction(kinds(19), 2, u"new"_s, true);
    ASSERT_TRUE(nineteen.has_value());
    EXPECT_EQ(nineteen->reactions.size(), 20);
    EXPECT_EQ(nineteen->reactions.back().emoji, u"new"_s);
}

TEST(ReactionRules, HasAndTitle) {
    const QList<MirtReactionView> list = {{u"👍"_s, {1, 2, 3}}};
    EXPECT_TRUE(mirtReactionHas(list, u"👍"_s, 2));
    EXPECT_FALSE(mirtReactionHas(list, u"👍"_s, 4));
    EXPECT_FALSE(mirtReactionHas(list, u"🎉"_s, 1));

    // User 2 has no name and user 3 an empty one; both must read as the same unknown user.
    const auto nameOf = [](qint64 id) -> std::optional<QString> {
        if (id == 1) return u"小明"_s;
        if (id == 3) return u""_s;
        return std::nullopt;
    };
    EXPECT_EQ(mirtReactionTitle(list.front(), nameOf), u"小明、未知使用者、未知使用者"_s);
}

}  // namespace
