// The friend providers against the development back end: the seeded lists, the refresh rule
// over the socket's messages, and removal as both sides see it.
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_providers.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class FriendProvidersTest : public DevTeamPageRig {
protected:
    // GETs of the path the server has answered since the log was last cleared.
    int served(const QString& path) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.get(u"/_dev/requests"_s, options));
        int count = 0;
        for (const auto& entry : answer.data[u"data"_s].toArray()) {
            if (entry[u"method"_s] == u"GET"_s && entry[u"path"_s] == path) ++count;
        }
        return count;
    }
    // Deletes the server's log, so that served() starts again from 0. Call it once the first loads
    // are over, or a late one is counted with the reloads under test.
    void clearLog() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.del(u"/_dev/requests"_s, {}, options));
    }
    // Has the server send body to the socket of the user named by handle, so a test can try one
    // message type without causing the event behind it.
    void frame(const QString& handle, const QJsonObject& body) {
        control(u"/_dev/users/"_s + handle + u"/frames"_s, body);
    }
    // Gives an empty list both for no friends and for no value yet. A test that expects nobody
    // therefore has to check the loading state as well.
    QStringList friendNames() {
        QStringList out;
        for (const auto& f : container->read(friendsProvider).valueOrNull().value_or(QList<MirtFriendView>{})) {
            out << f.name;
        }
        return out;
    }
    // True when both lists have a value and neither is loading. The value alone is not enough,
    // since one can be present while a reload is still running.
    bool loaded() {
        return container->read(friendsProvider).hasValue() && !container->read(friendsProvider).isLoading() &&
               container->read(friendRequestsProvider).hasValue() &&
               !container->read(friendRequestsProvider).isLoading();
    }
};

TEST_F(FriendProvidersTest, SeededListsAndTheIncomingCount) {
    signInAs(u"ana"_s);
    watch(friendsProvider);
    watch(friendRequestsProvider);
    watch(incomingFriendRequestCountProvider);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(friendNames(), (QStringList{u"Ben"_s, u"Cleo"_s}));
    const auto friends = container->read(friendsProvider).value();
    EXPECT_TRUE(friends[0].isStaff);
    EXPECT_FALSE(friends[1].isStaff);  // a guest: an outside person
    const auto requests = container->read(friendRequestsProvider).value();
    // Stops the test here if the list is empty, as the lines below index into it.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].user.name, u"Dan"_s);
    EXPECT_EQ(requests[0].direction, MirtFriendRequestDirection::incoming);
    EXPECT_TRUE(requests[0].ctime);
    EXPECT_EQ(container->read(incomingFriendRequestCountProvider), 1);

    // Dan sees the same request as his outgoing one, beside the one Ben sent him.
    const auto danApi = std::make_shared<MirtFriendsApi>([&] {
        ApiClientSettings s{dev->baseUrl()};
        s.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"dan"_s));
        return std::make_shared<ApiClient>(s, clock);
    }());
    const auto danRequests = await(danApi->requests());
    ASSERT_EQ(danRequests.size(), 2);
    // Two requests with two different directions must be one incoming and one outgoing, whatever
    // order the server lists them in.
    QSet<MirtFriendRequestDirection> directions;
    for (const auto& r : danRequests) directions.insert(r.direction);
    EXPECT_EQ(directions.size(), 2);
}

TEST_F(FriendProvidersTest, SocketMessagesReloadWhatTheyConcern) {
    const auto repo = signInAs(u"ana"_s);
    watch(friendsProvider);
    watch(friendRequestsProvider);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // The first loads are done, so from here the log holds what the frames cause.
    clearLog();

    // friend_request: the requests only. Both reloads would start on the same frame, so once the
    // requests' reload has been served a friends reload would have been too.
    frame(u"ana"_s, QJsonObject{{u"type"_s, u"friend_request"_s}});
    // Also waits for loaded(), so that the next frame does not arrive in the middle of this
    // reload.
    ASSERT_TRUE(waitUntil([&] { return served(u"/api/mirt/friends/requests"_s) == 1 && loaded(); }));
    EXPECT_EQ(served(u"/api/mirt/friends"_s), 0);

    const QJsonObject both[] = {
        QJsonObject{{u"type"_s, u"friend_update"_s}},
        QJsonObject{{u"type"_s, u"resync"_s}},
        QJsonObject{{u"type"_s, u"ready"_s}, {u"me"_s, repo->myId()}, {u"serverNow"_s, u"2026-01-01T00:00:00Z"_s}},
    };
    // The requests have been reloaded once since the log was cleared and the friends not at all,
    // so the friends count stays one behind: 2 and 1 after friend_update, 3 and 2 after resync, 4
    // and 3 after ready.
    int round = 1;
    for (const auto& body : both) {
        frame(u"ana"_s, body);
        ++round;
        ASSERT_TRUE(waitUntil([&] {
            // Exact counts that carry over from round to round, so a reload too many in one round
            // upsets the next as well.
            return served(u"/api/mirt/friends/requests"_s) == round && served(u"/api/mirt/friends"_s) == round - 1 &&
                   loaded();
        })) << body[u"type"_s].toString().toStdString();
    }
}

TEST_F(FriendProvidersTest, RemovalDropsTheFriendOnBothSides) {
    signInAs(u"ana"_s);
    watch(friendsProvider);
    // The list must be there before Ben acts, or the later wait for Cleo alone would not show a
    // change.
    ASSERT_TRUE(waitUntil([&] { return friendNames().size() == 2; }));

    // Ben removes Ana: her list reloads through the friend_update frame alone.
    ApiClientSettings s{dev->baseUrl()};
    s.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"ben"_s));
    // Ben acts through a client outside the container, so nothing on Ana's side is told of the
    // removal except by the server.
    MirtFriendsApi benApi(std::make_shared<ApiClient>(s, clock));
    const auto benFriends = await(benApi.friends());
    // Exactly one friend, so the first entry can be taken without looking for Ana by name.
    ASSERT_EQ(benFriends.size(), 1);
    await(benApi.removeFriend(benFriends[0].id));
    EXPECT_TRUE(waitUntil([&] { return friendNames() == QStringList{u"Cleo"_s}; }));

    // Removed already: 404.
    try {
        await(benApi.removeFriend(benFriends[0].id));
        // Reached when the second removal does not throw; without it a call that succeeds would
        // pass unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 404);
    }
}

TEST_F(FriendProvidersTest, AnotherUserRebuildsTheLists) {
    signInAs(u"ana"_s);
    watch(friendsProvider);
    ASSERT_TRUE(waitUntil([&] { return friendNames().size() == 2; }));
    await(auth()->signOut());
    // friendNames() is also empty while nothing has loaded, so the end of loading is part of the
    // condition.
    EXPECT_TRUE(waitUntil([&] { return friendNames().isEmpty() && !container->read(friendsProvider).isLoading(); }));
    signInAs(u"dan"_s);
    // Dan's list has to have arrived before its emptiness means anything.
    EXPECT_TRUE(waitUntil([&] { return container->read(friendsProvider).hasValue() && !container->read(friendsProvider).isLoading(); }));
    EXPECT_TRUE(friendNames().isEmpty());
    watch(incomingFriendRequestCountProvider);
    // Dan has two requests, one of them outgoing; the count takes the incoming one.
    EXPECT_TRUE(waitUntil([&] { return container->read(incomingFriendRequestCountProvider) == 1; }));  // Ben's
}

TEST_F(FriendProvidersTest, GuestsAreRefusedTheDirectory) {
    const auto repo = signInAs(u"cleo"_s);
    try {
        // The refusal must come from the server as an ApiError with its status; any other
        // exception type passes the catch and fails the test.
        await(repo->contacts());
        ADD_FAILURE() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 403);
    }
}

}  // namespace
