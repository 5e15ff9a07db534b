// Who may post and call where: the pure rules, the set of rooms the server refused as
// not-friend, and the providers over them, against a loopback server and socket.
#include "chat_data/chat_state_rig.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chats/conversation/conversation_providers.h"

using namespace Qt::StringLiterals;
using namespace chat_state_test;

namespace {

enum class Kind { direct, group, quillow, unknown };

// Builds the smallest room the rules need. The peer id is set for direct rooms alone, and the
// tests below block user 2 to match it.
MirtRoomView roomOf(Kind kind, qint64 id = 20) {
    MirtRoomView r;
    r.id = id;
    r.name = u"Room"_s;
    switch (kind) {
    case Kind::direct:
        r.type = MirtRoomType::direct;
        r.peerId = 2;
        break;
    case Kind::group: r.type = MirtRoomType::group; break;
    case Kind::quillow: r.type = MirtRoomType::quillow; break;
    case Kind::unknown: r.type = MirtRoomType::unknown; break;
    }
    return r;
}

TEST(RoomLockRules, PostingAndCallingByRoomKindStateBlockAndLock) {
    struct Case {
        const char* name;
        Kind kind;
        bool archived, official, peerBlocked, locked;
        bool send, call;
    };
    // Columns after the kind are archived, official, peerBlocked, locked, then the expected send
    // and call. The second row shows where the two rules part: a blocked peer stops posting
    // (false) but leaves calling open (true), while a lock stops both.
    const Case cases[] = {
        {"direct", Kind::direct, false, false, false, false, true, true},
        {"direct, peer blocked", Kind::direct, false, false, true, false, false, true},
        {"direct, locked", Kind::direct, false, false, false, true, false, false},
        {"direct, locked and blocked", Kind::direct, false, false, true, true, false, false},
        {"direct, archived", Kind::direct, true, false, false, false, false, false},
        {"group", Kind::group, false, false, false, false, true, true},
        // The blocked set holds a member's id; the group ignores it, and any lock.
        {"group with a blocked member, locked flag", Kind::group, false, false, true, true, true, true},
        {"group, archived", Kind::group, true, false, false, false, false, false},
        {"group, official", Kind::group, false, true, false, false, false, false},
        {"companion room", Kind::quillow, false, false, false, true, true, true},
        {"unknown type", Kind::unknown, false, false, false, false, true, true},
        {"unknown type, official", Kind::unknown, false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        // A fresh room for every row, so an archive date or official mark from one row cannot leak
        // into the next.
        auto room = roomOf(c.kind);
        if (c.archived) room.archivedAt = u"2026-01-01T00:00:00.000Z"_s;
        if (c.official) room.official = MirtRoomOfficial{};
        // The set is never empty: without a blocked peer it holds 9, an id that is not the room's
        // peer, so a rule that merely asked whether anything is blocked would fail.
        const MirtBlockedIds blocked = c.peerBlocked ? MirtBlockedIds{2} : MirtBlockedIds{9};
        EXPECT_EQ(mirtRoomCanSend(room, blocked, c.locked), c.send) << c.name;
        // Calling takes no blocked set at all, so a block cannot influence it through this
        // function.
        EXPECT_EQ(mirtRoomCanCall(room, c.locked), c.call) << c.name;
    }
    EXPECT_FALSE(mirtRoomCanSend(std::nullopt, {}, false)) << "no room";
}

TEST(RoomLockRules, TheLockComesFromTheLocalSetOrTheDetailsFlag) {
    struct Case {
        const char* name;
        std::optional<bool> directLocked;  // none: no detail; a detail without the flag is nullopt too
        bool hasDetail;
        bool locallyLocked;
        bool send;
    };
    // The two sources are joined by "or". In the fifth row the detail says unlocked while the
    // local set still holds the room, and the room stays locked; a detail that says false does not
    // overrule the set.
    const Case cases[] = {
        {"no detail, not local", std::nullopt, false, false, true},
        {"no detail, local", std::nullopt, false, true, false},
        {"detail without the flag", std::nullopt, true, false, true},
        {"detail unlocked", false, true, false, true},
        {"detail unlocked, local still set", false, true, true, false},
        {"detail locked", true, true, false, false},
    };
    for (const auto& c : cases) {
        std::optional<MirtRoomDetailRes> detail;
        if (c.hasDetail) {
            // An engaged detail whose flag is nullopt differs from no detail at all, and both rows
            // must give the same answer.
            detail.emplace();
            detail->directLocked = c.directLocked;
        }
        EXPECT_EQ(mirtRoomCanSendFor({}, detail, c.locallyLocked, roomOf(Kind::direct)), c.send) << c.name;
        // The same inputs on a group must change nothing, since the lock belongs to direct rooms.
        EXPECT_TRUE(mirtRoomCanSendFor({}, detail, c.locallyLocked, roomOf(Kind::group))) << c.name;
        // With nobody blocked and the room neither archived nor official, the lock is the one
        // thing left that can stop posting, so locked is exactly the opposite of the row's send.
        EXPECT_EQ(mirtRoomLocked(roomOf(Kind::direct), detail, c.locallyLocked), !c.send) << c.name;
        EXPECT_FALSE(mirtRoomLocked(roomOf(Kind::group), detail, c.locallyLocked)) << c.name;
    }
    EXPECT_FALSE(mirtRoomCanSendFor({}, std::nullopt, false, std::nullopt));
}

TEST(LocalLockedRooms, EachChangeIsANewSetAndRepeatsAnnounceNothing) {
    MirtLocalLockedRooms rooms;
    QList<QSet<qint64>> seen;
    // The subscription must stay in a variable for the length of the test, so that the listener
    // goes on hearing the changes.
    auto sub = rooms.changes().listen([&](const QSet<qint64>& s) { seen.append(s); });
    rooms.lock(5);
    rooms.lock(5);
    rooms.lock(6);
    rooms.forget(7);
    rooms.forget(5);
    rooms.forget(5);
    // Six calls give three announcements: 5 locked, 6 added, 5 forgotten. The second lock(5),
    // forget(7) on an id never held and the second forget(5) leave the set as it was and stay
    // silent.
    EXPECT_EQ(seen, (QList<QSet<qint64>>{{5}, {5, 6}, {6}}));
    EXPECT_EQ(rooms.state(), QSet<qint64>{6});
}

// The rig's user 1 signed in with a direct room 20 (peer 2) and a group 10 on the server.
class RoomLockProvidersTest : public ::testing::Test {
protected:
    // The rooms and details are put on the server before signing in, and the providers are watched
    // before the socket is ready, so the first answers already find listeners. Room 99 is watched
    // although the server has no such room.
    void SetUp() override {
        rig.serverRooms = {roomOf(Kind::direct, 20), roomOf(Kind::group, 10)};
        rig.serveDetail(roomOf(Kind::direct, 20));
        rig.serveDetail(roomOf(Kind::group, 10));
        rig.signIn(profile(1));
        for (const qint64 id : {qint64(10), qint64(20), qint64(99)}) {
            watches.push_back(rig.container->listen(mirtRoomCanSendProvider(id), [](const auto&, const auto&) {}));
            watches.push_back(rig.container->listen(mirtRoomCanCallProvider(id), [](const auto&, const auto&) {}));
        }
        rig.connectReady();
        // The first details have come too: a detail asked while one runs shares that request.
        ASSERT_TRUE(waitUntil([&] { return canSend(20) && canSend(10) && detailSettled(20); }));
    }
    bool detailSettled(qint64 id) {
        const auto detail = rig.container->read(mirtRoomDetailProvider(id));
        return detail.hasValue() && !detail.isLoading();
    }
    bool canSend(qint64 id) { return rig.container->read(mirtRoomCanSendProvider(id)); }
    bool canCall(qint64 id) { return rig.container->read(mirtRoomCanCallProvider(id)); }
    // Hands out the notifier itself, so a test can lock or forget a room directly and see the
    // providers react.
    std::shared_ptr<MirtLocalLockedRooms> locked() { return rig.container->notifier(mirtLocalLockedRoomsProvider); }

    // Declared before watches and so destroyed after them: the subscriptions end while the
    // container they belong to still exists.
    StateRig rig;
    std::vector<Subscription> watches;
};

TEST_F(RoomLockProvidersTest, ANotFriendRefusalLocksTheRoomAtOnceUntilForgotten) {
    EXPECT_TRUE(canCall(20));
    EXPECT_FALSE(canSend(99)) << "a room the client does not know";
    EXPECT_FALSE(canCall(99));

    // The status alone does not say why the post was refused; the code mirt-not-friend marks it as
    // the refusal that locks the room.
    rig.http.on("POST", u"/api/mirt/rooms/20/messages"_s, [](const TestRequest&) {
        return TestReply::error(403, u"你們目前不是好友，無法傳送訊息"_s, u"mirt-not-friend"_s);
    });
    await(rig.repo->send(20, MirtSendRequest{u"hi"_s}));
    ASSERT_TRUE(waitUntil([&] { return locked()->holds(20); }));
    EXPECT_FALSE(canSend(20));
    EXPECT_FALSE(canCall(20));
    // The lock is kept per room, so the group goes on accepting posts.
    EXPECT_TRUE(canSend(10));

    // A fresh detail answers for the room from then on: it says unlocked.
    locked()->forget(20);
    EXPECT_TRUE(canSend(20));
    EXPECT_TRUE(canCall(20));
}

TEST_F(RoomLockProvidersTest, TheDetailsFlagAndABlockedPeerDecideWithoutALocalLock) {
    auto lockedDetail = roomOf(Kind::direct, 20);
    // Replaces the answer set up in SetUp, this time with the flag set. Nothing is refetched until
    // the invalidate below.
    rig.http.on("GET", u"/api/mirt/rooms/20"_s, [lockedDetail](const TestRequest&) {
        MirtRoomDetailRes detail;
        detail.room = lockedDetail;
        detail.directLocked = true;
        return TestReply::data(detail.toJson().toJsonObject());
    });
    rig.container->invalidate(mirtRoomDetailProvider(20));
    ASSERT_TRUE(waitUntil([&] { return !canSend(20); }));
    EXPECT_FALSE(canCall(20));
    // Posting is stopped although the local set is empty, so the flag in the detail did it.
    EXPECT_TRUE(locked()->state().isEmpty());

    // The flag has to be gone again before the block is tried; otherwise the lock would hide what
    // the block does.
    rig.serveDetail(roomOf(Kind::direct, 20));
    rig.container->invalidate(mirtRoomDetailProvider(20));
    ASSERT_TRUE(waitUntil([&] { return canSend(20); }));

    // Blocking the peer stops posting, not calling; a blocked member of a group stops nothing.
    rig.http.on("PUT", u"/api/mirt/blocks/2"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });
    // Goes through the blocks provider, so the client's own blocked set changes and posting stops
    // without a new detail.
    await(rig.container->notifier(mirtBlocksProvider)->block(2));
    EXPECT_FALSE(canSend(20));
    EXPECT_TRUE(canCall(20));
    EXPECT_TRUE(canSend(10));
}

TEST_F(RoomLockProvidersTest, SigningOutClearsTheLocalSet) {
    locked()->lock(20);
    EXPECT_FALSE(canSend(20));
    rig.signOut();
    // Checked apart from canSend, which is false anyway once there is no room and so could not
    // show that the set was emptied.
    EXPECT_TRUE(locked()->state().isEmpty());
    EXPECT_FALSE(canSend(20)) << "signed out: no room";
    EXPECT_FALSE(canCall(20));
}

TEST(FriendChangeProvider, CountsFriendRelatedMessagesPerRepository) {
    StateRig rig;
    rig.serverRooms = {roomOf(Kind::group, 10)};
    QList<int> values;
    // Values seen during loading are left out, so that an old count carried through a reload is
    // not listed twice.
    auto sub = rig.container->listen(mirtFriendChangeProvider, [&](const auto&, const AsyncValue<int>& v) {
        if (v.hasValue() && !v.isLoading()) values.append(v.value());
    });
    rig.settleSignedOut();
    // Signed out there is no count at all, not a count of 0.
    EXPECT_FALSE(rig.container->read(mirtFriendChangeProvider).hasValue());

    rig.signIn(profile(1));
    rig.connectReady();  // the ready after connecting counts
    rig.push({frame(MirtWsFriendUpdate{}), frame(MirtWsFriendRequest{})});
    // The frames are pushed in steps with a wait after each, so that the resync is sent once the
    // earlier counts have been seen.
    ASSERT_TRUE(waitUntil([&] { return values.size() >= 2; }));
    rig.push({frame(MirtWsResync{})});
    ASSERT_TRUE(waitUntil([&] { return values.size() >= 3; }));
    drainEvents();
    // The ready, the two frames pushed together and the resync end in 1, 2, 3. Draining the events
    // first gives a surplus value the chance to show up and fail the comparison.
    EXPECT_EQ(values, (QList<int>{1, 2, 3}));

    // Signed in again, the next one counts from 1.
    rig.signOut();
    rig.signIn(profile(1));
    // Drops the three counts of the first session, so the wait below is met by a new value and not
    // by an old one.
    values.clear();
    rig.push({frame(MirtWsFriendUpdate{})});
    ASSERT_TRUE(waitUntil([&] { return !values.isEmpty(); }));
    EXPECT_EQ(values, QList<int>{1});
}

}  // namespace
