/*
 * Checks the pure rules for blocked users and for user status. The blocking cases pass a message,
 * room or reaction list together with the blocked ids and, for most rules, the current user's id,
 * who is exempt from being hidden. The status cases build a status from a user record or a socket
 * presence, turn it into a presence, merge it into a map by user id and clean its text. Where a
 * rule has nothing to change, the tests compare the shared data and not just the values, so an
 * equal but rebuilt list or map fails.
 */
#include "features/chat/logic/chat_status.h"
#include "features/chat/logic/mirt_blocks.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMe = 1;

TEST(Blocks, BlockedUsersAndMessages) {
    // The set holds the user's own id on purpose, so that the exemption for oneself is really put
    // to the test.
    const MirtBlockedIds blocked{kMe, 7};
    EXPECT_TRUE(mirtIsBlockedUser(7, blocked, kMe));
    EXPECT_FALSE(mirtIsBlockedUser(kMe, blocked, kMe));  // never the user
    EXPECT_FALSE(mirtIsBlockedUser(std::nullopt, blocked, kMe));
    EXPECT_FALSE(mirtIsBlockedUser(8, blocked, kMe));
    // Without a current user the exemption has nobody to apply to, so id 1 counts as blocked like
    // any other id in the set.
    EXPECT_TRUE(mirtIsBlockedUser(kMe, blocked, std::nullopt));  // nobody signed in

    EXPECT_TRUE(mirtIsFromBlocked(ruleMessage(u"1"_s, 7), blocked, kMe));
    // A system message stays visible even when its sender is blocked.
    EXPECT_FALSE(mirtIsFromBlocked(ruleMessage(u"1"_s, 7, MirtMessageKind::system), blocked, kMe));
    EXPECT_FALSE(mirtIsFromBlocked(ruleMessage(u"1"_s, 7), {}, kMe));
}

TEST(Blocks, HiddenViewsKeepTheListWhenNothingIsHidden) {
    const QList<MirtMessageView> list = {ruleMessage(u"1"_s, 2), ruleMessage(u"2"_s, 7),
                                         ruleMessage(u"3"_s, 7, MirtMessageKind::system),
                                         ruleMessage(u"4"_s, kMe)};
    // Only message 2 goes. Message 3 has the same blocked sender but is a system message, so it
    // moves up to index 1.
    const auto out = mirtHideBlockedViews(list, {7}, kMe);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[1].id, u"3"_s);
    EXPECT_TRUE(sameData(mirtHideBlockedViews(list, {}, kMe), list));
    // The set is not empty, yet nothing matches: no message is from 9, and the user's own id is
    // exempt. The rule must still hand back the input list itself.
    EXPECT_TRUE(sameData(mirtHideBlockedViews(list, {9, kMe}, kMe), list));
}

TEST(Blocks, QuotesPreviewsAndPeers) {
    auto reply = ruleMessage(u"5"_s, 2);
    // The reply's own sender is 2, who is not blocked; the answer comes from the quoted sender, 7.
    reply.replyTo = MirtReplyRef{u"4"_s, 7, u"n"_s, MirtMessageKind::text, u"s"_s};
    EXPECT_TRUE(mirtReplyFromBlocked(reply, {7}, kMe));
    EXPECT_FALSE(mirtReplyFromBlocked(ruleMessage(u"6"_s, 2), {7}, kMe));
    // Once the reply is recalled the same quote no longer counts.
    reply.recalledAt = u"t"_s;
    EXPECT_FALSE(mirtReplyFromBlocked(reply, {7}, kMe));

    MirtRoomView room;
    room.type = MirtRoomType::direct;
    // A room without a last message has no preview to hide.
    EXPECT_FALSE(mirtRoomPreviewBlocked(room, {7}, kMe));
    room.lastMessage = ruleMessage(u"9"_s, 7);
    EXPECT_TRUE(mirtRoomPreviewBlocked(room, {7}, kMe));

    // A direct room whose peer is not known cannot be matched against the set, so the answer is
    // false.
    EXPECT_FALSE(mirtDirectPeerBlocked(room, {7}));
    room.peerId = 7;
    EXPECT_TRUE(mirtDirectPeerBlocked(room, {7}));
    // The peer id is still 7 here, so the room type alone turns the answer to false.
    room.type = MirtRoomType::group;
    EXPECT_FALSE(mirtDirectPeerBlocked(room, {7}));
}

TEST(Blocks, VisibleReactionsKeepTheUsersOwn) {
    const QList<MirtReactionView> reactions = {
        {u"👍"_s, {7, 9}}, {u"🎉"_s, {7}}, {u"😀"_s, {kMe, 7}}, {u"❤️"_s, {3}}};
    // With 7 blocked, the thumbs-up keeps only user 9, the party reaction loses its one user and
    // disappears, and the smile keeps the current user although that id is in the set too. The
    // order of the remaining reactions does not change.
    EXPECT_EQ(mirtVisibleReactions(reactions, {7, kMe}, kMe),
              (QList<MirtReactionView>{{u"👍"_s, {9}}, {u"😀"_s, {kMe}}, {u"❤️"_s, {3}}}));
    EXPECT_TRUE(sameData(mirtVisibleReactions(reactions, {}, kMe), reactions));
}

TEST(UserStatus, PresenceTable) {
    // Online, busy and away all become plain offline when the user is disconnected, whereas work,
    // field and leave each keep an offline form of their own.
    const struct {
        MirtUserState state;
        MirtPresence online, offline;
    } cases[] = {
        {MirtUserState::online, MirtPresence::online, MirtPresence::offline},
        {MirtUserState::busy, MirtPresence::busy, MirtPresence::offline},
        {MirtUserState::away, MirtPresence::away, MirtPresence::offline},
        {MirtUserState::work, MirtPresence::work, MirtPresence::workOffline},
        {MirtUserState::field, MirtPresence::field, MirtPresence::fieldOffline},
        {MirtUserState::leave, MirtPresence::leave, MirtPresence::leaveOffline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mirtWireText(c.state).toStdString());
        EXPECT_EQ(mirtWireText((MirtUserStatus{1, c.state, {}, true}).presence()),
                  mirtWireText(c.online));
        EXPECT_EQ(mirtWireText((MirtUserStatus{1, c.state, {}, false}).presence()),
                  mirtWireText(c.offline));
    }

    MirtUserView user;
    user.id = 5;
    user.state = MirtUserState::field;
    user.statusText = u"外勤"_s;
    user.online = true;
    EXPECT_EQ(MirtUserStatus::fromUser(user), (MirtUserStatus{5, MirtUserState::field, u"外勤"_s, true}));
    // The presence carries the online flag before the state, while the status has it last, so the
    // conversion must go by field and not by position.
    const MirtWsPresence presence{6, false, MirtUserState::work, u"在家"_s};
    EXPECT_EQ(MirtUserStatus::fromPresence(presence),
              (MirtUserStatus{6, MirtUserState::work, u"在家"_s, false}));
    EXPECT_EQ(MirtUserStatus::fromPresence(presence).presence(), MirtPresence::workOffline);
}

TEST(UserStatus, MergeKeepsTheSameMapWhenNothingChanges) {
    const MirtUserStatus a{1, MirtUserState::online, u""_s, true};
    const MirtUserStatus b{2, MirtUserState::busy, u"會議中"_s, true};
    const MirtUserStatuses current{{1, a}, {2, b}};

    // Sharing is stricter than equality: a merge that wrote the same values back would detach the
    // map and fail here.
    const auto same = mergeMirtStatuses(current, {a, b});
    EXPECT_TRUE(same.isSharedWith(current));

    const MirtUserStatus c{3, MirtUserState::away, u""_s, false};
    // One new entry is enough to detach the result. The caller's map must keep its two entries, as
    // the size check below shows.
    const auto grown = mergeMirtStatuses(current, {a, c});
    EXPECT_FALSE(grown.isSharedWith(current));
    EXPECT_EQ(grown, (MirtUserStatuses{{1, a}, {2, b}, {3, c}}));
    EXPECT_EQ(current.size(), 2);

    // A later status of the same user in one batch wins.
    auto offline = b;
    // The batch first sets user 2 offline and then back to the stored status, so taking the first
    // entry instead of the last would leave the user offline.
    offline.online = false;
    EXPECT_EQ(mergeMirtStatuses(current, {offline, b}).value(2), b);
    // Equal statuses must hash equally, or lookups in hashed containers would miss them.
    EXPECT_EQ(qHash(a), qHash(MirtUserStatus(a)));
}

TEST(UserStatus, DisconnectedBadge) {
    using S = MirtConnState;
    // Connecting and a missing state keep the previous value, even an unset one. Connected clears
    // the badge; offline and reconnecting set it.
    const struct {
        std::optional<bool> previous;
        std::optional<S> state;
        std::optional<bool> next;
    } cases[] = {
        {true, S::connecting, true},        {std::nullopt, S::connecting, std::nullopt},
        {true, S::connected, false},        {false, S::offline, true},
        {std::nullopt, S::reconnecting, true}, {false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtNextDisconnected(c.previous, c.state), c.next);
    }
}

TEST(UserStatus, StatusTextNormalisation) {
    // A run of whitespace, line breaks included, becomes one space, while other control characters
    // vanish without leaving one. Text of nothing but spaces gives an empty string, which differs
    // from nullopt, the answer for text that is too long.
    const struct {
        QString text;
        std::optional<QString> out;
    } cases[] = {
        {u"開會\n中"_s, u"開會 中"_s},
        {u"a\t\r\n\u000B\fb"_s, u"a b"_s},
        {u"a\u0000b\u007Fc\u0085d"_s, u"abcd"_s},
        {u"  \u3000 "_s, u""_s},
        {u"  "_s + QString(40, u'字') + u" "_s, QString(40, u'字')},
        {QString(41, u'字'), std::nullopt},
        {QString(20, u'字') + u"😀"_s.repeated(20), QString(20, u'字') + u"😀"_s.repeated(20)},
    };
    // The limit of 40 applies after trimming, and longer text is refused rather than cut. It
    // counts code points: 20 ideographs and 20 emoji pass although they take 20 + 40 = 60 UTF-16
    // units.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(normalizeMirtStatusText(c.text), c.out);
    }
}

}  // namespace
