// Where taps lead: the location table, and the push navigator on the app's router, which waits
// for the session before it opens anything.
#include "core/desktop/desktop_functions.h"
#include "features/auth/providers/auth_provider.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/startup/mirt_push.h"
#include "routing/app_router.h"
#include "support/dev_team_page_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Follows a tapped notification to the route it opens. The first two tests call free functions:
// one turns a payload into a location, the other compares room lists with counts kept by the
// caller. The fixture then runs the app's router and navigator in one container, where a target
// that arrives before there is a signed-in session is held, then delivered after sign-in or
// dropped when the session proves to be gone. The last test enters through the tap handler itself
// and counts window raises through an overridden activator.
MirtPushPayload navPayload(QString type) {
    MirtPushPayload p;
    p.type = std::move(type);
    return p;
}

TEST(PushLocation, EachKindOfPayloadHasItsPlace) {
    // The caller supplies the builder for message links, so the expected buzz location comes from
    // here: room 10 and message 55 give /chats/10?msg=55.
    const auto messageAt = [](qint64 room, const QString& message) {
        return u"/chats/%1?msg=%2"_s.arg(room).arg(message);
    };
    auto meet = navPayload(u"meet_room_enter"_s);
    meet.code = u"abcde12345"_s;
    auto review = navPayload(u"announce"_s);
    review.announceId = 4;
    review.scope = u"review"_s;
    auto announce = review;
    announce.scope = u"mine"_s;
    auto buzz = navPayload(u"buzz"_s);
    buzz.roomId = 10;
    buzz.buzzId = 3;
    buzz.messageId = u"55"_s;
    auto buzzWithoutMessage = buzz;
    // Room 10 and buzz 3 stay set, so the missing message id alone is what leaves this payload
    // without a location.
    buzzWithoutMessage.messageId.reset();
    auto request = navPayload(u"friend_request"_s);
    request.userId = 8;
    auto accept = navPayload(u"friend_accept"_s);
    accept.userId = 8;
    auto chat = navPayload(QString());
    // A room id without a type has no location in this table, yet the last test shows that such a
    // tap still ends in its room.
    chat.roomId = 12;
    const std::pair<MirtPushPayload, std::optional<QString>> cases[] = {
        {meet, u"/meet/abcde12345"_s},
        {review, u"/announcements?tab=review"_s},
        {announce, u"/announcements"_s},
        {buzz, u"/chats/10?msg=55"_s},
        {buzzWithoutMessage, std::nullopt},
        {request, u"/friends/requests"_s},
        {accept, u"/contacts?tab=friends"_s},
        {chat, std::nullopt},
    };
    for (const auto& [payload, location] : cases) {
        EXPECT_EQ(mirtPushLocation(payload, messageAt), location) << payload.encode().toStdString();
    }
}

TEST(PushLocation, RoomsThatBecameReadAreThoseThatHadUnread) {
    QHash<qint64, qint64> counts;
    const auto rooms = [](std::initializer_list<std::pair<qint64, qint64>> unread) {
        QList<MirtRoomView> list;
        for (const auto& [id, n] : unread) {
            MirtRoomView r;
            r.id = id;
            r.unread = n;
            list.append(r);
        }
        return list;
    };
    // The first list only fills the counts.
    EXPECT_TRUE(mirtRoomsBecameRead(counts, rooms({{3, 2}, {4, 0}})).isEmpty());
    // Room 3 read; room 5 new at 0; room 4 still at 0.
    EXPECT_EQ(mirtRoomsBecameRead(counts, rooms({{5, 0}, {3, 0}, {4, 0}})), QList<qint64>{3});
    // The previous list already took room 3 down to 0, so a second 0 is no change and is not
    // reported again.
    EXPECT_TRUE(mirtRoomsBecameRead(counts, rooms({{3, 0}})).isEmpty());
    // A room missing from a list keeps its count.
    EXPECT_TRUE(mirtRoomsBecameRead(counts, rooms({{6, 1}})).isEmpty());
    EXPECT_TRUE(mirtRoomsBecameRead(counts, rooms({{3, 1}})).isEmpty());
    // Room 6 still counts 1 although the list before left it out, and room 3 had gone back up to
    // 1. Both drop to 0 and come out in the order of this list, not sorted by id.
    EXPECT_EQ(mirtRoomsBecameRead(counts, rooms({{6, 0}, {3, 0}})), (QList<qint64>{6, 3}));
}

class PushNavigatorTest : public DevTeamPageRig {
protected:
    PushNavigatorTest() {
        // googletest runs the constructor before SetUp, so the override is queued before any
        // set-up step. The activator counts its calls instead of touching a window.
        extraOverrides.push_back(mirtWindowActivatorProvider.overrideWithValue(
            MirtWindowActivator([this]() -> QCoro::Task<void> {
                ++raised;
                co_return;
            })));
    }
    Router& router() { return container->read(appRouterProvider)->router(); }
    QString location() { return router().current().fullLocation; }
    std::shared_ptr<MirtPushNavigator> navigator() { return container->read(mirtPushNavigatorProvider); }

    int raised = 0;
};

TEST_F(PushNavigatorTest, ATapWhileSignedOutOpensTheRoomOnceAfterTheNextSignIn) {
    (void)router();
    settled();  // signed out
    navigator()->open(12);
    drainEvents();
    EXPECT_TRUE(navigator()->hasPending());
    // Checked after the event loop has drained, so a navigation that was merely queued would show
    // up here.
    EXPECT_NE(location(), u"/chats/12"_s);

    signInAs(u"ana"_s);
    ASSERT_TRUE(waitUntil([&] { return location() == u"/chats/12"_s; })) << location().toStdString();
    EXPECT_FALSE(navigator()->hasPending());
    // Once: another refresh of the session leaves the user where they went.
    router().go(u"/chats"_s);
    // A direct flush and a session refresh are both tried, because a target still held after its
    // delivery would pull the user back to room 12.
    navigator()->flush();
    await(auth()->refresh());
    drainEvents();
    EXPECT_EQ(location(), u"/chats"_s);
}

TEST_F(PushNavigatorTest, SigningOutDropsAWaitingTarget) {
    // The token has to be stored before the router is created, so that the session begins in its
    // loading state rather than signed out.
    tokens->token = u"an-expired-token"_s;
    (void)router();
    navigator()->openLocation(u"/friends/requests"_s);  // the stored session is still being checked
    ASSERT_TRUE(container->read(authProvider).isLoading());
    EXPECT_TRUE(navigator()->hasPending());
    settled();  // the server ended it
    ASSERT_TRUE(container->read(authProvider).value().isUnauthenticated());
    EXPECT_FALSE(navigator()->hasPending());
    signInAs(u"ana"_s);
    drainEvents();
    // The sign-in lands on the ordinary start page; a target that had survived the refusal would
    // show /friends/requests instead.
    EXPECT_EQ(location(), u"/chats"_s);
}

TEST_F(PushNavigatorTest, APlainTapRaisesTheWindowAndOpensItsPlace) {
    (void)router();
    signInAs(u"ana"_s);
    MirtPushPayload chat;
    chat.roomId = 20;
    chat.title = u"Ben"_s;
    await(MirtPush::_onResponse(container->handle(), MirtNotificationResponse{std::nullopt, std::nullopt, chat.encode()}));
    // The raise has happened by the time the handler's task ends, whereas the route may follow
    // later and is therefore waited for.
    EXPECT_EQ(raised, 1);
    ASSERT_TRUE(waitUntil([&] { return location() == u"/chats/20"_s; })) << location().toStdString();

    MirtPushPayload meet;
    meet.type = u"meet_room_enter"_s;
    meet.code = u"abcde12345"_s;
    await(MirtPush::_onResponse(container->handle(), MirtNotificationResponse{u""_s, std::nullopt, meet.encode()}));
    EXPECT_EQ(raised, 2);
    ASSERT_TRUE(waitUntil([&] { return location().startsWith(u"/meet/abcde12345"_s); })) << location().toStdString();

    // A payload that decodes to nothing opens nothing and raises nothing.
    await(MirtPush::_onResponse(container->handle(), MirtNotificationResponse{std::nullopt, std::nullopt, u"{}"_s}));
    EXPECT_EQ(raised, 2);
}

}  // namespace
