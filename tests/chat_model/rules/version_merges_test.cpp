/*
 * Checks which parts survive when a held copy of a message meets an incoming one. The result
 * starts from the incoming copy, and a part moves over from the held copy only where the held one
 * is newer. If nothing moves, the incoming copy itself must come back, which sameMessage checks.
 * Recalled copies follow their own rules: an incoming one is never refilled, and in the cached
 * merge a held one beats a live copy. The last test covers turning a live message into its
 * recalled form.
 */
#include "features/chat/logic/mirt_version_merges.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A message with every sub-state set, so that identity and taking-over are both visible.
MirtMessageView rich(qint64 ver) {
    // The version number goes into the text and the sub-states, so a merged result shows which
    // copy each part came from.
    auto m = ruleMessage(u"500"_s, 1, MirtMessageKind::poll);
    m.text = u"copy "_s + QString::number(ver);
    m.files = {ruleFile(u"f1"_s, 0, ver), ruleFile(u"f2"_s, 90, ver)};
    m.reactions = {MirtReactionView{u"👍"_s, {ver}}};
    m.reactVer = ver;
    // The number fills the last digit of the hour, so rich(3) gives 03:00. A version above 9 would
    // make a malformed time.
    m.todo = ruleTodo(u"2024-05-01T0"_s + QString::number(ver) + u":00:00Z"_s);
    m.todoVer = ver;
    // The poll carries its version inside itself, while the to-do and reaction versions sit on the
    // message. A copy without a poll therefore has no poll version to compare.
    m.poll = MirtPollView{};
    m.poll->question = u"poll "_s + QString::number(ver);
    m.poll->ver = ver;
    m.buzz = MirtBuzzView{};
    // The id is the same for each version, so between two such copies the buzz version decides.
    m.buzz->id = 7;
    m.buzz->ver = ver;
    return m;
}

// Drops the to-do, poll and buzz but leaves files, reactions and version numbers in place. This
// isn't the form that mirtApplyRecalledId makes, which clears files and reactions and keeps the
// poll.
MirtMessageView recalled(MirtMessageView m) {
    m.recalledAt = u"2024-05-01T09:00:00Z"_s;
    m.todo.reset();
    m.poll.reset();
    m.buzz.reset();
    return m;
}

TEST(VersionMerges, EqualVersionsGiveTheIncomingCopyItself) {
    // Both copies have equal content, so an equality check would also accept the held one;
    // sameMessage is needed to show that the incoming copy was returned.
    const auto held = rich(3);
    const auto incoming = rich(3);
    EXPECT_TRUE(sameMessage(mirtKeepNewerTodo(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerPoll(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerReactions(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerRotation(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerBuzz(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerVersions(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtMergeCached(held, incoming), incoming));
}

TEST(VersionMerges, OlderIncomingSubStatesTakeTheHeldOnes) {
    const auto held = rich(3);
    const auto incoming = rich(2);

    auto todo = mirtKeepNewerTodo(held, incoming);
    EXPECT_EQ(todo.todo, held.todo);
    EXPECT_EQ(todo.todoVer, 3);
    EXPECT_EQ(todo.text, incoming.text);  // everything else is the incoming copy's
    EXPECT_EQ(todo.poll, incoming.poll);

    EXPECT_EQ(mirtKeepNewerPoll(held, incoming).poll, held.poll);

    const auto reactions = mirtKeepNewerReactions(held, incoming);
    // The reaction list has to be the held list itself, not a copy with equal entries.
    EXPECT_TRUE(sameData(reactions.reactions, held.reactions));
    EXPECT_EQ(reactions.reactVer, 3);

    const auto buzz = mirtKeepNewerBuzz(held, incoming);
    EXPECT_EQ(buzz.buzz, held.buzz);

    // All five chained: the held sub-states on the incoming text.
    auto expected = held;
    // Text is the one part that isn't versioned here. The files match the held ones as well, since
    // f1 and f2 have the same rotation in both copies and only the rotation version rises from 2
    // to 3.
    expected.text = incoming.text;
    EXPECT_EQ(mirtKeepNewerVersions(held, incoming), expected);
}

TEST(VersionMerges, RecalledIncomingCopiesComeBackUnchanged) {
    const auto held = rich(3);
    // Version 2 is older than the held 3, so version numbers alone would bring the held to-do,
    // poll and buzz back into a recalled message.
    const auto incoming = recalled(rich(2));
    EXPECT_TRUE(sameMessage(mirtKeepNewerTodo(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerPoll(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerReactions(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerRotation(held, incoming), incoming));
    EXPECT_TRUE(sameMessage(mirtKeepNewerBuzz(held, incoming), incoming));
    EXPECT_FALSE(mirtKeepNewerVersions(held, incoming).todo.has_value());
}

TEST(VersionMerges, PollWithoutPollInTheIncomingCopy) {
    const auto held = rich(5);
    auto pollMessage = rich(4);
    // The message is still of kind poll, so the missing poll counts as incomplete and the held one
    // is filled in. With kind text the same gap is left alone.
    pollMessage.poll.reset();
    EXPECT_EQ(mirtKeepNewerPoll(held, pollMessage).poll, held.poll);
    auto textMessage = pollMessage;
    textMessage.kind = MirtMessageKind::text;
    EXPECT_TRUE(sameMessage(mirtKeepNewerPoll(held, textMessage), textMessage));
    // A held copy that is recalled or has no poll gives nothing.
    const auto fresh = rich(1);
    // The incoming poll is at version 1 and the held one was at 5, so only the recall, or the
    // missing poll below, keeps the incoming copy in place.
    EXPECT_TRUE(sameMessage(mirtKeepNewerPoll(recalled(held), fresh), fresh));
    auto noPoll = held;
    noPoll.poll.reset();
    EXPECT_TRUE(sameMessage(mirtKeepNewerPoll(noPoll, fresh), fresh));
}

TEST(VersionMerges, BuzzChoice) {
    // Takes a pair of buzz id and version, or nothing for a message without a buzz. The rest is
    // the same in each copy, so only the buzz can decide the outcome.
    const auto withBuzz = [](std::optional<std::pair<qint64, qint64>> idVer) {
        auto m = rich(1);
        if (idVer) {
            m.buzz->id = idVer->first;
            m.buzz->ver = idVer->second;
        } else {
            m.buzz.reset();
        }
        return m;
    };
    // The larger id wins first, and versions count only between equal ids: held id 9 at version 0
    // beats incoming id 8 at version 5. On a full tie the incoming copy wins.
    const struct {
        const char* why;
        std::optional<std::pair<qint64, qint64>> held, incoming;
        bool takesHeld;
    } cases[] = {
        {"incoming without buzz keeps the held one", std::pair{7, 1}, std::nullopt, true},
        {"held without buzz", std::nullopt, std::pair{7, 1}, false},
        {"same id, same version: incoming", std::pair{7, 2}, std::pair{7, 2}, false},
        {"same id, lower incoming version", std::pair{7, 2}, std::pair{7, 1}, true},
        {"same id, higher incoming version", std::pair{7, 2}, std::pair{7, 3}, false},
        {"larger held id", std::pair{9, 0}, std::pair{8, 5}, true},
        {"larger incoming id", std::pair{8, 5}, std::pair{9, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto held = withBuzz(c.held);
        const auto incoming = withBuzz(c.incoming);
        const auto out = mirtKeepNewerBuzz(held, incoming);
        if (c.takesHeld) {
            EXPECT_EQ(out.buzz, held.buzz);
        } else {
            EXPECT_TRUE(sameMessage(out, incoming));
        }
    }
}

TEST(VersionMerges, RotationPerFile) {
    auto held = rich(1);
    // Files are paired by id and not by position: f2 is second here but third in the incoming
    // copy, and f3 has no partner.
    held.files = {ruleFile(u"f1"_s, 90, 2), ruleFile(u"f2"_s, 180, 1)};
    auto incoming = rich(1);
    incoming.files = {ruleFile(u"f1"_s, 0), ruleFile(u"f3"_s, 270, 0), ruleFile(u"f2"_s, 0, 1)};
    incoming.files[0].url = u"/files/f1?sig=new"_s;

    const auto out = mirtKeepNewerRotation(held, incoming);
    ASSERT_EQ(out.files.size(), 3);
    EXPECT_EQ(out.files[0].rotation, 90);
    EXPECT_EQ(out.files[0].rotationVer, 2);
    // Only the rotation and its version move over. The address stays the incoming one, so a fresh
    // link isn't replaced by an older one.
    EXPECT_EQ(out.files[0].url, u"/files/f1?sig=new"_s);
    EXPECT_EQ(out.files[1], incoming.files[1]);  // no held partner
    EXPECT_EQ(out.files[2], incoming.files[2]);  // equal versions keep the incoming file

    // Nothing newer held: the incoming copy itself.
    auto newer = incoming;
    // Raising f1 to 2 ties it with the held file. With f2 tied at 1 and f3 unpaired, no file
    // changes and no new copy is expected.
    newer.files[0].rotationVer = 2;
    EXPECT_TRUE(sameMessage(mirtKeepNewerRotation(held, newer), newer));
    auto noFiles = held;
    noFiles.files.clear();
    EXPECT_TRUE(sameMessage(mirtKeepNewerRotation(noFiles, incoming), incoming));
}

TEST(VersionMerges, CachedRecallWins) {
    // A cached recall at version 1 holds against a live copy at version 2, so a late live copy
    // can't bring a recalled message back. If both are recalled, the incoming one is used.
    const auto held = recalled(rich(1));
    const auto live = rich(2);
    EXPECT_TRUE(sameMessage(mirtMergeCached(held, live), held));
    const auto alsoRecalled = recalled(rich(2));
    EXPECT_TRUE(sameMessage(mirtMergeCached(held, alsoRecalled), alsoRecalled));
}

TEST(VersionMerges, RecalledForm) {
    auto m = rich(4);
    // These fields are filled so that the test can see which are emptied by the recall and which,
    // like the edit time, remain.
    m.replyTo = MirtReplyRef{u"1"_s, 2, u"n"_s, MirtMessageKind::text, u"s"_s};
    m.mentions = {MirtMention(MirtMentionAll{u"@所有人"_s})};
    m.reactions.append(MirtReactionView{u"🎉"_s, {2}});
    m.reactions.append(MirtReactionView{u"😀"_s, {3}});
    m.editedAt = u"2024-05-01T08:30:00Z"_s;
    const QSet<QString> ids{u"500"_s};

    const auto out = mirtApplyRecalledId(m, ids, u"2024-05-01T10:00:00Z"_s);
    auto expected = m;
    expected.text = u"此訊息已收回"_s;
    expected.files.clear();
    expected.mentions.clear();
    expected.reactions.clear();
    expected.replyTo.reset();
    expected.todo.reset();
    expected.buzz.reset();
    expected.recalledAt = u"2024-05-01T10:00:00Z"_s;
    EXPECT_EQ(out, expected);  // poll, versions, meta and times kept

    // The id isn't in the set, so the message comes back as it is.
    EXPECT_TRUE(sameMessage(mirtApplyRecalledId(m, {u"501"_s}, u"t"_s), m));
    auto already = recalled(rich(4));
    // Files and reactions are still present on this recalled copy. It must come back untouched,
    // which also keeps its first recall time instead of the new one.
    already.files = m.files;
    already.reactions = m.reactions;
    EXPECT_TRUE(sameMessage(mirtApplyRecalledId(already, ids, u"t"_s), already));
}

}  // namespace
