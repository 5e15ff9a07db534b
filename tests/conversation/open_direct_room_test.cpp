// Opening direct rooms and the not-friend lock against the development back end with the test
// team, through the app's own providers signed in for real.
#include "features/chat/views/mirt_open_direct_room.h"
#include "features/chats/conversation/conversation_providers.h"
#include "support/dev_team_page_rig.h"

using namespace Qt::StringLiterals;

namespace {

// The cases share the rig's container, so a send, a block or an invalidate made in a test body
// shows up in the same providers that the helpers below read. Room 20 is the seeded direct room
// between ana and Ben.
class OpenDirectRoomTest : public DevTeamPageRig {
protected:
    // The next message post is refused as not-friend.
    void refuseNextPostAsNotFriend() {
        control(u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"not-friend"_s}});
    }
    // Keeps the room's two rules watched, as the pane does, until posting is allowed there and
    // the room's detail has come (a detail asked while one runs shares the running request).
    void watchLocksOf(qint64 roomId) {
        // The callbacks do nothing. It is the subscriptions, kept in watches, that matter: they
        // hold both providers in use between the reads.
        watches.push_back(container->listen(mirtRoomCanSendProvider(roomId), [](const auto&, const auto&) {}));
        watches.push_back(container->listen(mirtRoomCanCallProvider(roomId), [](const auto&, const auto&) {}));
        // Waiting for the detail as well keeps a later invalidate from joining a first request
        // that is still running and would bring the older answer.
        ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomCanSendProvider(roomId)) && detailSettled(roomId); }));
    }
    bool detailSettled(qint64 roomId) {
        // A value alone does not prove the request is over, so isLoading is checked too.
        const auto detail = container->read(mirtRoomDetailProvider(roomId));
        return detail.hasValue() && !detail.isLoading();
    }
    std::optional<qint64> open(qint64 userId) {
        return await(mirtOpenDirectRoom(&page, container->handle(), userId));
    }
};

TEST_F(OpenDirectRoomTest, GivesTheExistingOrANewStoredRoomAndNothingWhileSignedOut) {
    settled();
    // Nobody has signed in yet, so the flow ends without a room and without a notice.
    EXPECT_EQ(open(2), std::nullopt);
    EXPECT_EQ(notice(), QString()) << "signed out shows nothing";

    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    EXPECT_EQ(open(idOf(*repository, u"Ben"_s)), std::optional<qint64>(20)) << "the seeded direct room";

    const qint64 dan = idOf(*repository, u"Dan"_s);
    const auto created = open(dan);
    ASSERT_TRUE(created);
    EXPECT_NE(*created, 20);
    // The local database is read with no wait in between, so the room must have been stored by the
    // time open() returned.
    const auto stored = await(repository->database().roomById(*created));
    ASSERT_TRUE(stored) << "stored before the answer";
    EXPECT_EQ(stored->type, MirtRoomType::direct);
    EXPECT_EQ(stored->peerId, std::optional<qint64>(dan));
    EXPECT_EQ(open(dan), created) << "asked again, the same room";
    EXPECT_EQ(notice(), QString());
}

TEST_F(OpenDirectRoomTest, AServerRefusalIsShownUnderItsTitleAndGivesNothing) {
    signInAs(u"ana"_s);
    // No seeded user has this id, so the refusal comes from the server and its own text follows
    // the title in the notice.
    EXPECT_EQ(open(987654), std::nullopt);
    EXPECT_TRUE(notice().startsWith(u"開啟聊天失敗："_s)) << notice().toStdString();
    EXPECT_TRUE(notice().contains(u"找不到這位使用者"_s)) << notice().toStdString();
}

TEST_F(OpenDirectRoomTest, ANotFriendRefusalLocksTheDirectRoomForPostingAndCalling) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watchLocksOf(20);
    EXPECT_TRUE(container->read(mirtRoomCanCallProvider(20)));

    refuseNextPostAsNotFriend();
    // The outcome of the send is not looked at here. The lock may follow a little later, which is
    // why the next line waits for it.
    await(repository->send(20, MirtSendRequest{u"還在嗎？"_s}));
    ASSERT_TRUE(waitUntil([&] { return !container->read(mirtRoomCanSendProvider(20)); }));
    EXPECT_FALSE(container->read(mirtRoomCanCallProvider(20)));
    EXPECT_EQ(container->read(mirtLocalLockedRoomsProvider), QSet<qint64>{20});
}

TEST_F(OpenDirectRoomTest, ABlockOnEitherSideLocksTheDirectRoomThroughItsDetail) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watchLocksOf(20);

    // Ben acts through an API client of his own, outside ana's container. Her detail is therefore
    // invalidated by hand after the block and again after the unblock.
    const auto ben = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    await(ben->block(repository->myId()));
    container->invalidate(mirtRoomDetailProvider(20));
    ASSERT_TRUE(waitUntil([&] { return !container->read(mirtRoomCanSendProvider(20)); }));
    EXPECT_FALSE(container->read(mirtRoomCanCallProvider(20)));
    // An empty local set shows that the lock was not taken from a refused post.
    EXPECT_TRUE(container->read(mirtLocalLockedRoomsProvider).isEmpty()) << "the detail alone decided";

    await(ben->unblock(repository->myId()));
    container->invalidate(mirtRoomDetailProvider(20));
    ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomCanSendProvider(20)); }));
    EXPECT_TRUE(container->read(mirtRoomCanCallProvider(20)));
}

}  // namespace
