// The friends REST client against a local server: what each operation sends, the answer's
// shape, and the rate-limit flag of the lookup and the request.
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "session/session_fixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Leaves out the optional fields, so the expected value is made with the same reader and gets the
// same defaults.
const QJsonObject kFriend{{u"id"_s, 12}, {u"name"_s, u"Ben"_s}, {u"isStaff"_s, true}};
const QJsonObject kRequest{{u"id"_s, 4}, {u"user"_s, QJsonObject{{u"id"_s, 9}}}, {u"direction"_s, u"outgoing"_s}};
const QJsonObject kCode{{u"code"_s, u"ABCD2345"_s}, {u"qrUrl"_s, u"https://x/mirt/friend/ABCD2345"_s}};

// Sends the bytes exactly as given, labelled as JSON, for bodies that TestReply::data() would not
// produce: broken text, a bare list, or nothing.
TestReply friendsRaw(const QByteArray& body, int status = 200) {
    TestReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return reply;
}

// Turns the outcome of a call into a text to compare: the message of an ApiError, or "no failure"
// if it succeeded. Other exception types are not caught and fail the test.
template <class T>
QString friendsFailure(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const ApiError& e) {
        return e.message();
    }
    return u"no failure"_s;
}

// Over the app's own client (retries, error mapping), signed in against the local server; the
// chat repository is left out so nothing else talks to the server.
class FriendsApiTest : public SessionFixture {
protected:
    void SetUp() override {
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        SessionFixture::SetUp();
        signedIn();
        api = container->read(mirtFriendsApiProvider);
        // Signing in may have sent requests of its own; with them gone, the first operation is at
        // index 0 of the log.
        server.clearRequests();
    }
    std::shared_ptr<MirtFriendsApi> api;
};

TEST_F(FriendsApiTest, EachOperationSendsItsMethodPathAndBody) {
    server.on("GET", u"/api/mirt/friends"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{kFriend}); });
    server.on("GET", u"/api/mirt/friends/requests"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{kRequest}); });
    server.on("GET", u"/api/mirt/friends/lookup"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"id"_s, 9}, {u"relation"_s, u"incoming"_s}, {u"requestId"_s, 4}});
    });
    server.on("POST", u"/api/mirt/friends/requests"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"relation"_s, u"outgoing"_s}, {u"requestId"_s, 5}});
    });
    // The operations without a result take any body, even one that is no JSON object.
    for (const auto& path : {u"/api/mirt/friends/requests/4/accept"_s, u"/api/mirt/friends/requests/4/reject"_s}) {
        server.on("POST", path, [](const TestRequest&) { return friendsRaw("[1]"); });
    }
    server.on("DELETE", u"/api/mirt/friends/requests/4"_s, [](const TestRequest&) { return friendsRaw("nonsense"); });
    server.on("DELETE", u"/api/mirt/friends/12"_s, [](const TestRequest&) { return friendsRaw(""); });
    server.on("GET", u"/api/mirt/friends/code"_s, [](const TestRequest&) { return TestReply::data(kCode); });
    server.on("POST", u"/api/mirt/friends/code/reset"_s, [](const TestRequest&) { return TestReply::data(kCode); });

    EXPECT_EQ(await(api->friends()), QList<MirtFriendView>{MirtFriendView::fromJson(kFriend)});
    // value(0) gives a default entry for an empty list where indexing would be out of range, so a
    // wrong answer fails the comparison and does not end the program.
    EXPECT_EQ(await(api->requests()).value(0).direction, MirtFriendRequestDirection::outgoing);
    EXPECT_EQ(await(api->lookup(u"ABCD2345"_s)).requestId, 4);
    EXPECT_EQ(await(api->sendRequest(u"ABCD2345"_s)), (MirtFriendRequestResult{MirtFriendRelation::outgoing, 5}));
    // Each call is awaited before the next starts, which makes the order in the server's log the
    // order of the table below.
    await(api->acceptRequest(4));
    await(api->rejectRequest(4));
    await(api->cancelRequest(4));
    await(api->removeFriend(12));
    EXPECT_EQ(await(api->myCode()).code, u"ABCD2345"_s);
    EXPECT_EQ(await(api->resetCode()).qrUrl, u"https://x/mirt/friend/ABCD2345"_s);

    const auto& seen = server.requests();
    // Method, path and body of each call above, in the same order. An empty body in the table
    // means that nothing may be sent.
    const std::tuple<QByteArray, QString, QByteArray> expected[] = {
        {"GET", u"/api/mirt/friends"_s, ""},
        {"GET", u"/api/mirt/friends/requests"_s, ""},
        {"GET", u"/api/mirt/friends/lookup"_s, ""},
        {"POST", u"/api/mirt/friends/requests"_s, R"({"code":"ABCD2345"})"},
        {"POST", u"/api/mirt/friends/requests/4/accept"_s, ""},
        {"POST", u"/api/mirt/friends/requests/4/reject"_s, ""},
        {"DELETE", u"/api/mirt/friends/requests/4"_s, ""},
        {"DELETE", u"/api/mirt/friends/12"_s, ""},
        {"GET", u"/api/mirt/friends/code"_s, ""},
        {"POST", u"/api/mirt/friends/code/reset"_s, ""},
    };
    // Also catches a request too many, and stops the test before the loop could index past the
    // end.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& [method, path, body] = expected[i];
        EXPECT_EQ(seen[i].method, method) << i;
        EXPECT_EQ(seen[i].path, path) << i;
        if (body.isEmpty()) {
            EXPECT_TRUE(seen[i].body.isEmpty()) << i;
        } else {
            // Compared as parsed objects, so spacing and the order of keys do not matter.
            EXPECT_EQ(seen[i].json(), QJsonDocument::fromJson(body).object()) << i;
        }
    }
    // The recorded path does not include the query, so the code is checked apart; index 2 is the
    // lookup.
    EXPECT_EQ(seen[2].query.queryItemValue(u"code"_s), u"ABCD2345"_s);
}

TEST_F(FriendsApiTest, AnswersOfTheWrongShapeFailTheCall) {
    // One bad entry fails the whole list: with {"id": 1} beside {"name": "x"}, the good entry is
    // not returned alone.
    const std::pair<const char*, QByteArray> lists[] = {
        {"a list body", R"([{"id": 1}])"},
        {"data not a list", R"({"data": {"id": 1}})"},
        {"an entry that is no object", R"({"data": [{"id": 1}, 2]})"},
        {"one entry without id", R"({"data": [{"id": 1}, {"name": "x"}]})"},
    };
    for (const auto& [name, body] : lists) {
        server.enqueue("GET", u"/api/mirt/friends"_s, friendsRaw(body));
        // A reader that misses an id throws MirtJsonError, yet the caller gets an ApiError with
        // one common text, which is what friendsFailure() catches.
        EXPECT_EQ(friendsFailure(api->friends()), u"伺服器回應格式錯誤"_s) << name;
    }
    // A missing or null data is no friends at all.
    server.enqueue("GET", u"/api/mirt/friends"_s, friendsRaw(R"({"data": null})"));
    EXPECT_TRUE(await(api->friends()).isEmpty());
    server.enqueue("GET", u"/api/mirt/friends/requests"_s, friendsRaw(R"({})"));
    // The answer here has no data key at all, where the one before had a null; both mean an empty
    // list.
    EXPECT_TRUE(await(api->requests()).isEmpty());
    // An object answer needs its data.
    server.enqueue("GET", u"/api/mirt/friends/code"_s, friendsRaw(R"({"data": null})"));
    EXPECT_EQ(friendsFailure(api->myCode()), u"伺服器回應格式錯誤"_s);
    // The data is present this time but lacks the code, which the reader insists on.
    server.enqueue("GET", u"/api/mirt/friends/code"_s, friendsRaw(R"({"data": {"qrUrl": "x"}})"));
    EXPECT_EQ(friendsFailure(api->myCode()), u"伺服器回應格式錯誤"_s);
}

TEST_F(FriendsApiTest, RateLimitedLookupAndRequestFailAtOnce) {
    // A standing reply and not a queued one, so that a repeated attempt would get the same answer
    // and be seen in the count of requests.
    server.on("GET", u"/api/mirt/friends/lookup"_s,
              [](const TestRequest&) { return TestReply::error(429, u"too many"_s); });
    server.on("POST", u"/api/mirt/friends/requests"_s,
              [](const TestRequest&) { return TestReply::error(429, u"too many"_s); });
    try {
        await(api->lookup(u"ABCD2345"_s));
        ADD_FAILURE() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 429);
    }
    EXPECT_THROW(await(api->sendRequest(u"ABCD2345"_s)), ApiError);
    EXPECT_EQ(server.requests().size(), 2);  // one each, no retry
    // A retry that was still waiting would have a timer on the test's clock; none is left, so the
    // failure was final at once.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Uses the base fixture as it is, without a call to signedIn().
class FriendsSignedOutTest : public SessionFixture {};

TEST_F(FriendsSignedOutTest, NothingIsRequested) {
    // Start-up is allowed to finish first, so that its requests are dropped here and not counted
    // against the providers.
    settled();
    server.clearRequests();
    // The futures complete without a user instead of waiting for one: the lists are empty, and the
    // code is absent, not an empty text.
    EXPECT_EQ(await(container->future(friendsProvider)), QList<MirtFriendView>{});
    EXPECT_EQ(await(container->future(friendRequestsProvider)), QList<MirtFriendRequestView>{});
    EXPECT_EQ(await(container->future(myFriendCodeProvider)), std::nullopt);
    EXPECT_EQ(container->read(incomingFriendRequestCountProvider), 0);
    // Checked last, after every provider has been read, so a request from any of them would show.
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
