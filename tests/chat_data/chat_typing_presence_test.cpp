/*
 * Checks how the typing list of a room and the presence map follow what arrives on the socket. The
 * helpers below build frames, the rig pushes them into its repository, and the tests read the
 * providers of the rig's container. Those providers see the repository only while user 1 is signed
 * in, so most tests sign in before they connect. Typing expiry runs on the rig's fake clock, so a
 * test moves time itself instead of waiting.
 */
#include "chat_state_rig.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/providers/room_typing.h"

using namespace Qt::StringLiterals;
using namespace chat_state_test;
using chat_repo_test::live;
using chat_repo_test::msg;

namespace {

QString typing(qint64 roomId, qint64 userId, const QString& name) {
    return frame(MirtWsTypingEvent{roomId, userId, name});
}

// The user is online in each frame made here; the tests vary the state and the text, and the text
// is empty unless given.
QString presence(qint64 userId, MirtUserState state, const QString& text = {}) {
    MirtWsPresence p;
    p.userId = userId;
    p.online = true;
    p.state = state;
    p.statusText = text;
    return frame(p);
}

// Goes through the JSON form, so a seeded user is parsed from the same member names the rig's
// profile uses.
MirtUserView userView(qint64 id, MirtUserState state, const QString& text = {}) {
    return MirtUserView::fromJson(user(id, mirtWireText(state), text));
}

// The subscription is declared after the rig and so ends before the rig disposes its container.
class TypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.signIn(profile(1));
        rig.connect();
        watch = rig.container->listen(roomTypingProvider(10), [](const auto&, const auto&) {});
    }
    MirtTypingUsers typists() { return rig.container->read(roomTypingProvider(10)); }

    StateRig rig;
    Subscription watch;
};

TEST_F(TypingTest, ASignalLastsFiveSecondsAndARepeatRestartsThem) {
    rig.push({typing(10, 2, u"Ben"_s)});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben"_s}}));
    rig.clock.advance(3000);
    rig.push({typing(10, 2, u"Ben 2"_s)});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben 2"_s}}));
    // 4999 ms after the repeat is 7999 ms after the first signal. Had the first timer survived, it
    // would have fired at 5000 and removed Ben in this step.
    rig.clock.advance(4999);
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben 2"_s}}));
    rig.clock.advance(1);
    EXPECT_TRUE(typists().isEmpty());
}

TEST_F(TypingTest, OnlyOthersInThisRoomShowAndTheirMessageEndsItAtOnce) {
    // User 1 is the signed-in user and Dai types in room 20, so two of the four signals count for
    // room 10.
    rig.push({typing(10, 2, u"Ben"_s), typing(10, 3, u"Cai"_s), typing(10, 1, u"Ana"_s),
              typing(20, 4, u"Dai"_s)});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben"_s}, {3, u"Cai"_s}}));
    // A message from someone not typing, or in another room, changes nothing.
    rig.push({live(msg(u"100"_s, 10, 4)), live(msg(u"101"_s, 20, 2))});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben"_s}, {3, u"Cai"_s}}));
    // Cai's own message in room 10 ends the typing without any time passing.
    rig.push({live(msg(u"102"_s, 10, 3))});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben"_s}}));
    // The ended typist's timer is gone with it: nothing is left to expire but Ben.
    rig.clock.advance(RoomTyping::expiryMs);
    EXPECT_TRUE(typists().isEmpty());
}

TEST_F(TypingTest, BlockingATypistRemovesThemAndTheirLaterSignalsAreIgnored) {
    rig.push({typing(10, 2, u"Ben"_s), typing(10, 3, u"Cai"_s)});
    auto holder = rig.container->notifier(roomTypingProvider(10));
    holder->setBlocked({1, 2});  // the user's own id never counts as blocked
    EXPECT_EQ(typists(), (MirtTypingUsers{{3, u"Cai"_s}}));
    rig.push({typing(10, 2, u"Ben"_s)});
    EXPECT_EQ(typists(), (MirtTypingUsers{{3, u"Cai"_s}}));
    // The set given replaces the earlier one, so an empty set lifts the block and Ben's next
    // signal counts again.
    holder->setBlocked({});
    rig.push({typing(10, 2, u"Ben"_s)});
    EXPECT_EQ(typists(), (MirtTypingUsers{{2, u"Ben"_s}, {3, u"Cai"_s}}));
}

TEST(TypingSignedOutTest, WithoutARepositoryNothingShows) {
    StateRig rig;
    rig.settleSignedOut();
    // The repository is connected and receives the frame, but its provider gives null because no
    // signed-in user matches the repository's.
    rig.connect();
    auto watch = rig.container->listen(roomTypingProvider(10), [](const auto&, const auto&) {});
    rig.push({typing(10, 2, u"Ben"_s)});
    EXPECT_TRUE(rig.container->read(roomTypingProvider(10)).isEmpty());
}

// ---- presence ----

TEST(PresenceMapTest, SignalsAndSeedsMergeAndAnUnchangedSeedWakesNobody) {
    StateRig rig;
    rig.signIn(profile(1));
    rig.connect();
    int changes = 0;
    auto watch = rig.container->listen(mirtPresenceMapProvider, [&](const auto&, const auto&) { ++changes; });
    auto map = rig.container->notifier(mirtPresenceMapProvider);
    const QList<MirtUserView> seeded{userView(2, MirtUserState::busy, u"開會中"_s),
                                     userView(3, MirtUserState::online)};
    map->seed(seeded);
    // Two users seeded in one call make one change, not one each.
    EXPECT_EQ(changes, 1);
    map->seed(seeded);
    EXPECT_EQ(changes, 1);
    rig.push({presence(2, MirtUserState::away)});
    const auto statuses = rig.container->read(mirtPresenceMapProvider);
    ASSERT_EQ(statuses.size(), 2);
    // A signal replaces the whole entry: it carries no text, so the seeded status text is cleared
    // along with the state. User 3 keeps what the seed gave.
    EXPECT_EQ(statuses[2].state, MirtUserState::away);
    EXPECT_EQ(statuses[2].statusText, QString());
    EXPECT_EQ(statuses[3].state, MirtUserState::online);

    // Signing out starts an empty map, and nothing of the old user comes back.
    rig.signOut();
    EXPECT_TRUE(rig.container->read(mirtPresenceMapProvider).isEmpty());
}

// After a reconnect the user's own status is read from the profile, since signals sent while
// offline are lost; a signal for the user that arrives during that read is newer and stays.
TEST(PresenceMapTest, AReconnectCorrectsTheOwnStatusUnlessASignalCameFirst) {
    // Each order of answer and signal gets its own rig, so the request counts and the map start
    // fresh.
    for (const bool signalFirst : {false, true}) {
        SCOPED_TRACE(signalFirst);
        StateRig rig;
        rig.signIn(profile(1));
        auto watch = rig.container->listen(mirtPresenceMapProvider, [](const auto&, const auto&) {});
        rig.connectReady();
        EXPECT_TRUE(rig.http.requestsTo(u"/api/mirt/me"_s).size() == 1);  // the first connect reads none

        rig.dropAndReconnect();
        // Queued after the new hello but before the ready frame that sets off the profile read.
        // Holding the answer keeps that read open until the test releases it.
        rig.http.enqueue("GET", u"/api/mirt/me"_s,
                         heldReply(TestReply::data(profile(1, {{u"user"_s, user(1, u"busy"_s, u"出差"_s)}}))));
        rig.push({ready()});
        // Only once the request is held is the read known to be under way, so the signal below
        // surely falls inside it.
        ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(u"/api/mirt/me"_s) == 1; }));
        if (signalFirst) rig.push({presence(1, MirtUserState::away, u"午休"_s)});
        rig.http.release(u"/api/mirt/me"_s);
        // The released answer has been handed over when this returns, so the map can be read
        // without a further wait.
        rig.fence();

        const auto own = rig.container->read(mirtPresenceMapProvider).value(1);
        // Without a signal the profile's busy status is taken; with one, the later answer must not
        // overwrite away.
        EXPECT_EQ(own.state, signalFirst ? MirtUserState::away : MirtUserState::busy);
        EXPECT_EQ(own.statusText, signalFirst ? u"午休"_s : u"出差"_s);
    }
}

}  // namespace
