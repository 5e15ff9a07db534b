// The calls REST client: what each operation sends, the answer envelope, and one real run
// against the devserver.
#include "features/call/data/mirt_call_api.h"

#include "core/network/api_client.h"
#include "devserver/dev_server.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The one call in the scripted answers. Its id 31 and room 3 are the numbers in the request paths
// below.
const QJsonObject kCallJson{{u"id"_s, 31},           {u"roomId"_s, 3},     {u"kind"_s, u"video"_s},
                            {u"status"_s, u"ringing"_s}, {u"startedBy"_s, 7}, {u"participants"_s, QJsonArray{7}}};

// The data shared by the start and join answers, which is why the two results can be compared as
// equal.
QJsonObject joinData() {
    return {{u"call"_s, kCallJson}, {u"url"_s, u"ws://media.test/rtc"_s}, {u"token"_s, u"tok"_s}};
}

// A reply whose body is not JSON at all. The status stays at the default of TestReply, which the
// test of the readers expects to be 200.
TestReply textReply(const QByteArray& body) {
    TestReply reply;
    reply.body = body;
    reply.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("text/plain")));
    return reply;
}

class CallApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        http = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        api = std::make_unique<MirtCallApi>(http);
    }
    // Declared before the client and the API, so the clock and the server are destroyed after the
    // objects that use them.
    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<ApiClient> http;
    std::unique_ptr<MirtCallApi> api;
};

TEST_F(CallApiTest, EachOperationSendsItsMethodPathAndBody) {
    server.on("GET", u"/api/mirt/rooms/3/calls/active"_s, [](const TestRequest&) { return TestReply::data(kCallJson); });
    server.on("POST", u"/api/mirt/rooms/3/calls"_s, [](const TestRequest&) { return TestReply::data(joinData()); });
    server.on("POST", u"/api/mirt/calls/31/join"_s, [](const TestRequest&) { return TestReply::data(joinData()); });
    server.on("POST", u"/api/mirt/calls/31/leave"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });
    server.on("POST", u"/api/mirt/calls/31/decline"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });

    const auto live = await(api->active(3));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->id, 31);
    const auto started = await(api->start(3, MirtCallKind::video));
    EXPECT_EQ(started.call.status, MirtCallStatus::ringing);
    EXPECT_EQ(started.url, u"ws://media.test/rtc"_s);
    EXPECT_EQ(started.token, u"tok"_s);
    // Both answers carry joinData(), so equality covers the call, the address and the token at
    // once.
    EXPECT_EQ(await(api->join(31)), started);
    await(api->leave(31));
    await(api->decline(31));

    const auto& seen = server.requests();
    // An ASSERT, since the loop below indexes five entries and must not run on a shorter list.
    ASSERT_EQ(seen.size(), 5);
    const std::pair<QByteArray, QString> expected[] = {
        {"GET", u"/api/mirt/rooms/3/calls/active"_s}, {"POST", u"/api/mirt/rooms/3/calls"_s},
        {"POST", u"/api/mirt/calls/31/join"_s},       {"POST", u"/api/mirt/calls/31/leave"_s},
        {"POST", u"/api/mirt/calls/31/decline"_s},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].method, expected[i].first);
        EXPECT_EQ(seen[i].path, expected[i].second);
        // Only start carries a body.
        EXPECT_EQ(seen[i].body.isEmpty(), i != 1) << i;
    }
    EXPECT_EQ(seen[1].json(), QJsonValue(QJsonObject{{u"kind"_s, u"video"_s}}));
}

// A 200 answer whose top level is no JSON object fails the three operations that read a result.
// Leave and decline have no result to read and pass with the same body.
TEST_F(CallApiTest, ABodyThatIsNoObjectFailsTheReadersButNotLeaveOrDecline) {
    const std::pair<const char*, TestReply> bodies[] = {
        {"a JSON list", TestReply::json(QJsonArray{kCallJson})},
        {"a bare text", textReply("ok")},
    };
    using Op = std::function<QCoro::Task<void>(MirtCallApi&)>;
    // Turns tasks with different results into Task<void>, so that one table can hold them. The
    // task is a by-value parameter and so lives in the coroutine's frame until it has finished.
    const auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const std::pair<const char*, Op> readers[] = {
        {"active", [drop](MirtCallApi& a) { return drop(a.active(3)); }},
        {"start", [drop](MirtCallApi& a) { return drop(a.start(3, MirtCallKind::voice)); }},
        {"join", [drop](MirtCallApi& a) { return drop(a.join(31)); }},
    };
    for (const auto& [why, reply] : bodies) {
        SCOPED_TRACE(why);
        // A copy for the handler to capture by value: the handler stays registered with the server
        // after this pass of the loop has ended.
        const TestReply answer = reply;
        for (const char* path : {"/api/mirt/rooms/3/calls/active", "/api/mirt/rooms/3/calls",
                                 "/api/mirt/calls/31/join", "/api/mirt/calls/31/leave",
                                 "/api/mirt/calls/31/decline"}) {
            // The path ending in "active" is the one GET among the five; the others are POSTs.
            server.on(QByteArray(path).endsWith("active") ? "GET" : "POST", QString::fromLatin1(path),
                      [answer](const TestRequest&) { return answer; });
        }
        for (const auto& [name, op] : readers) {
            try {
                await(op(*api));
                // Records the failure and goes on, so that one reader that accepts the body does
                // not hide how the others behave.
                ADD_FAILURE() << name << " read it";
            } catch (const ApiError& e) {
                EXPECT_EQ(e.kind(), ApiErrorKind::badResponse) << name;
                EXPECT_EQ(e.message(), u"伺服器回應格式錯誤"_s) << name;
                // Must hold before the next line reads through it. The status of 200 shows that
                // the request itself succeeded and that the body alone made it fail.
                ASSERT_TRUE(e.response()) << name;
                EXPECT_EQ(e.response()->statusCode, 200) << name;
            }
        }
        EXPECT_NO_THROW(await(api->leave(31)));
        EXPECT_NO_THROW(await(api->decline(31)));
    }
}

// For active(), anything under "data" that is not an object means that there is no call, even a
// list that holds a valid one. An object is taken as a call and has to read in full.
TEST_F(CallApiTest, ActiveReadsOnlyAnObjectAsALiveCall) {
    const std::pair<const char*, QJsonObject> noCall[] = {
        {"null data", {{u"data"_s, QJsonValue()}}},
        {"a list", {{u"data"_s, QJsonArray{kCallJson}}}},
        {"no data", {}},
        {"a text", {{u"data"_s, u"none"_s}}},
    };
    for (const auto& [why, body] : noCall) {
        server.enqueue("GET", u"/api/mirt/rooms/3/calls/active"_s, TestReply::json(body));
        EXPECT_EQ(await(api->active(3)), std::nullopt) << why;
    }
    // An object that does not read fails; start and join need an object under "data".
    server.enqueue("GET", u"/api/mirt/rooms/3/calls/active"_s, TestReply::data(QJsonObject{{u"id"_s, 1}}));
    // The object has an id and nothing else. It throws instead of passing as no call, so a broken
    // record is not mistaken for a quiet room.
    EXPECT_THROW(await(api->active(3)), MirtJsonError);
    server.enqueue("POST", u"/api/mirt/rooms/3/calls"_s, TestReply::data(QJsonValue()));
    // The null that means no call to active() is an error here, since start has to answer with a
    // call.
    EXPECT_THROW(await(api->start(3, MirtCallKind::voice)), MirtJsonError);
    server.enqueue("POST", u"/api/mirt/calls/31/join"_s, TestReply::json(QJsonObject{}));
    EXPECT_THROW(await(api->join(31)), MirtJsonError);
    // A join answer without an address or token still reads.
    server.enqueue("POST", u"/api/mirt/calls/31/join"_s, TestReply::data(QJsonObject{{u"call"_s, kCallJson}}));
    // Empty strings come back for the missing address and token, so a caller that needs them has
    // to check for itself.
    const auto bare = await(api->join(31));
    EXPECT_TRUE(bare.url.isEmpty());
    EXPECT_TRUE(bare.token.isEmpty());
}

// Ignoring the answer's body does not mean ignoring its status: a 404 and a 403 both reach the
// caller as ApiError.
TEST_F(CallApiTest, FailedLeaveAndDeclineFailWithTheClientsError) {
    server.enqueue("POST", u"/api/mirt/calls/31/leave"_s, TestReply::error(404, u"找不到這通通話"_s));
    server.enqueue("POST", u"/api/mirt/calls/31/decline"_s, TestReply::error(403, u"no"_s));
    EXPECT_THROW(await(api->leave(31)), ApiError);
    EXPECT_THROW(await(api->decline(31)), ApiError);
}

// The real server: a call placed, answered and hung up through this client.
TEST(CallApiDevServer, StartJoinAndLeaveMoveTheCall) {
    FakeClock clock;
    DevServerOptions options;
    // The macro must expand to a string literal, because QStringLiteral accepts nothing else.
    options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
    options.clock = &clock;
    DevServer server(options);
    server.start();
    // Works with two clients: the first opens a session for the user with the control token, the
    // second carries that session's token as its Bearer header and belongs to the returned API.
    // Ana and Ben thus act under separate sign-ins.
    const auto apiFor = [&](const QString& user) {
        ApiClient control(ApiClientSettings{server.baseUrl()}, clock);
        ApiOptions dev;
        dev.headers.set(u"x-dev-token"_s, server.controlToken());
        const auto answer =
            await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), dev));
        ApiClientSettings settings{server.baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s,
                                    u"Bearer "_s + answer.data[u"data"_s][u"token"_s].toString());
        return std::make_unique<MirtCallApi>(std::make_shared<ApiClient>(settings, clock));
    };
    auto ana = apiFor(u"ana"_s);
    auto ben = apiFor(u"ben"_s);

    // Room 10 is the team's group (ana, ben, cleo).
    EXPECT_EQ(await(ana->active(10)), std::nullopt);
    const auto started = await(ana->start(10, MirtCallKind::video));
    EXPECT_EQ(started.call.status, MirtCallStatus::ringing);
    EXPECT_EQ(started.call.kind, MirtCallKind::video);
    EXPECT_FALSE(started.url.isEmpty());
    EXPECT_FALSE(started.token.isEmpty());
    // Ben has not joined yet but already reads the same record that Ana's start returned.
    EXPECT_EQ(await(ben->active(10)), started.call);

    const auto joined = await(ben->join(started.call.id));
    // The second person's join moves the call from ringing to active and sets startedAt. The token
    // differs from Ana's, so each of the two connects with their own.
    EXPECT_EQ(joined.call.status, MirtCallStatus::active);
    EXPECT_TRUE(joined.call.startedAt);
    EXPECT_NE(joined.token, started.token);

    await(ana->leave(started.call.id));
    // One person leaving does not end the call. Ben joined last, so the last entry of the earlier
    // list is his id and the one that remains.
    EXPECT_EQ(await(ben->active(10))->participants, QList<qint64>{joined.call.participants.last()});
    await(ben->leave(started.call.id));
    // With the last participant gone the room has no live call, the same answer as before the
    // start.
    EXPECT_EQ(await(ana->active(10)), std::nullopt);
}

}  // namespace
