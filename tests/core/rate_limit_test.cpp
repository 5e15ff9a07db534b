/*
 * Checks how a request answered with status 429 is waited out and sent again. Two tests call the
 * interceptor's static rules directly: reading the Retry-After value and deciding whether a
 * request may be repeated. The others run a real client against a local HTTP server, with replies
 * queued in the order they are to be served. Waits run on a fake clock, so each test must first
 * let the client reach its wait and then advance the time. The server's request count shows
 * whether a retry went out, and the captured console shows which failures were reported.
 */
#include "core/network/api_client.h"
#include "core/network/create_api_client.h"
#include "core/network/interceptors.h"
#include "core_test_support.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(RateLimit, ParseRetryAfter) {
    // A fixed present makes the date cases exact: 00:00:05 on the same day is 5000 ms ahead, and a
    // date a minute back gives 0, not a negative wait.
    const auto now = QDateTime::fromString(u"2026-01-01T00:00:00Z"_s, Qt::ISODate);
    // Missing, blank, non-numeric and negative values fall back to 3000 ms. Numbers are seconds
    // and may have a fraction: 0.25 gives 250, and 0.0001, a tenth of a millisecond, gives 1
    // instead of vanishing to 0. A plain 0 stays 0, and 100000 s is cut to one day, 86400000 ms.
    // Dates are read in the three forms HTTP allows.
    const std::pair<std::optional<QString>, qint64> cases[] = {
        {std::nullopt, 3000},
        {u"  "_s, 3000},
        {u"soon"_s, 3000},
        {u"-1"_s, 3000},
        {u"nan"_s, 3000},
        {u"2"_s, 2000},
        {u" 0.25 "_s, 250},
        {u"0.5"_s, 500},
        {u"0.0001"_s, 1},
        {u"0"_s, 0},
        {u"100000"_s, 86'400'000},
        {u"Thu, 01 Jan 2026 00:00:05 GMT"_s, 5000},
        {u"Thursday, 01-Jan-26 00:00:07 GMT"_s, 7000},
        {u"Thu Jan  1 00:00:09 2026"_s, 9000},
        {u"Wed, 31 Dec 2025 23:59:00 GMT"_s, 0},
    };
    for (const auto& [value, ms] : cases) {
        EXPECT_EQ(RateLimitInterceptor::parseRetryAfter(value, now), ms)
            << value.value_or(u"(none)"_s).toStdString();
    }
}

// Methods that only read may be repeated, whatever their letter case. A POST needs a clientMsgId
// in its body or query, and the same id does not help PUT or PATCH.
TEST(RateLimit, WhichRequestsMayBeRepeated) {
    const auto request = [](QByteArray method, ApiBody body = {}, QVariantMap query = {},
                            QString uri = u"https://h/x"_s) {
        ApiRequest r;
        r.method = std::move(method);
        r.body = std::move(body);
        r.query = std::move(query);
        r.uri = QUrl(uri);
        return r;
    };
    const QJsonValue withId(QJsonObject{{u"clientMsgId"_s, u"c1"_s}});
    // An empty id in the body counts as none. In the address the mere presence of the key is
    // enough, as the case with "clientMsgId=" shows.
    const QJsonValue emptyId(QJsonObject{{u"clientMsgId"_s, u""_s}});
    const std::pair<ApiRequest, bool> cases[] = {
        {request("GET"), true},
        {request("head"), true},
        {request("OPTIONS"), true},
        {request("POST"), false},
        {request("POST", emptyId), false},
        {request("POST", withId), true},
        {request("POST", {}, {{u"clientMsgId"_s, u"c1"_s}}), true},
        {request("POST", {}, {}, u"https://h/x?clientMsgId="_s), true},
        {request("PUT", withId), false},
        {request("PATCH", withId), false},
        {request("DELETE"), false},
        {request("GET", ApiStreamBody{std::make_shared<QBuffer>(), 0}), false},
    };
    // The requests have no printable name, so a failing case is told by its index, counted from 0.
    int i = 0;
    for (const auto& [r, expected] : cases) {
        EXPECT_EQ(RateLimitInterceptor::isRetryable(r), expected) << "case " << i;
        ++i;
    }
}

class RateLimitFlow : public ::testing::Test {
protected:
    // Builds a 429 reply. Without a message the body is bare JSON and not the server's error form.
    // A null retryAfter leaves the header out, while an empty but non-null one would still be
    // sent.
    static TestReply tooMany(const QByteArray& retryAfter, const QString& message = {}) {
        auto r = message.isEmpty() ? TestReply::json(QJsonObject{{u"error"_s, 1}}, 429)
                                   : TestReply::error(429, message);
        if (!retryAfter.isNull()) r.headers.append(std::make_pair(QByteArray("Retry-After"), retryAfter));
        return r;
    }
    int sent() const { return static_cast<int>(server.requests().size()); }
    // Waits until the client sleeps on the clock (time-outs are off in this fixture).
    void waitForTheWait() { ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; })); }

    ReporterCapture console;
    TestHttpServer server;
    FakeClock clock;
    std::shared_ptr<FakeTokenStorage> tokens = std::make_shared<FakeTokenStorage>();
    // Built from the server, tokens and clock above, so it must stay declared after them. Members
    // are set up in order of declaration and destroyed in reverse.
    std::shared_ptr<ApiClient> client = [this] {
        ApiClientSettings s;
        s.baseUrl = server.url();
        // With every time-out at 0 the retry wait is the one timer on the clock, which is what
        // waitForTheWait counts on.
        s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
        return mirtCreateApiClient(s, tokens, {}, clock);
    }();
};

TEST_F(RateLimitFlow, RetriesTwiceAfterTheAskedWaitsThenGivesTheLastError) {
    tokens->token = u"tok1"_s;
    server.enqueue("GET", u"/r"_s, tooMany("2"));
    server.enqueue("GET", u"/r"_s, tooMany("1"));
    server.enqueue("GET", u"/r"_s, tooMany("1", u"請稍後再試"_s));
    Pending<ApiResponse> call(client->get(u"/r"_s));

    waitForTheWait();
    // One millisecond short of the two seconds asked for. The drain that follows gives an early
    // resend the chance to show up in the count.
    clock.advance(1999);
    drainEvents();
    EXPECT_EQ(sent(), 1);
    clock.advance(1);
    // The second 429 must have arrived and started its own wait before the clock moves again, or
    // the advance would be spent before that timer exists.
    waitForTheWait();
    EXPECT_EQ(sent(), 2);
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));

    EXPECT_EQ(sent(), 3);
    // Retries must carry the token as well as the first request does.
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("authorization"), "Bearer tok1");
    ASSERT_TRUE(call.apiError());
    EXPECT_EQ(call.apiError()->message(), u"請稍後再試"_s);
    // Only the last failure is reported.
    EXPECT_EQ(console.lines, QStringList{u"[ErrorReporter] [API] GET /r 失敗（badResponse429）"_s});
}

TEST_F(RateLimitFlow, ASuccessfulRetryAnswersTheCaller) {
    server.enqueue("POST", u"/send"_s, tooMany("Wed, 31 Dec 2025 00:00:00 GMT"));
    // The queued 429 is served first, then this standing reply answers the retry.
    server.on("POST", u"/send"_s, [](const TestRequest&) { return TestReply::data(QJsonValue(1)); });
    const auto response = await(client->post(
        u"/send"_s, QJsonValue(QJsonObject{{u"clientMsgId"_s, u"c1"_s}})));  // a past date: no wait
    EXPECT_EQ(mirtApiData(response), QJsonValue(1));
    EXPECT_EQ(sent(), 2);
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST_F(RateLimitFlow, FailsAtOnceWhenNotToBeRetried) {
    ApiOptions skip;
    skip.flags.insert(u"skipRateLimitRetry"_s, true);
    // Each case fails for its own reason: a wait over the limit, a flag that turns retries off, or
    // a request that must not be repeated.
    const std::tuple<QByteArray, QByteArray, ApiOptions> cases[] = {
        {"GET", "31", {}},      // longer than 30 s
        {"GET", "100000", {}},  // capped to a day, still too long
        {"GET", "1", skip},
        {"PUT", "1", {}},
        {"POST", "1", {}},  // no client message id
    };
    for (const auto& [method, retryAfter, options] : cases) {
        server.enqueue(method, u"/x"_s, tooMany(retryAfter, u"慢一點"_s));
        ApiRequest request;
        // Assigns just the options part of the request, leaving method and path to be filled in
        // below.
        static_cast<ApiOptions&>(request) = options;
        request.method = method;
        request.path = u"/x"_s;
        EXPECT_EQ(awaitApiError(client->fetch(request)).message(), u"慢一點"_s);
    }
    // Five cases, five requests: none was sent a second time, and each failure was reported once.
    EXPECT_EQ(sent(), 5);
    EXPECT_EQ(console.starting(u"[ErrorReporter] [API] "_s).size(), 5);
}

// The upper edge of the limit: 30 s is still waited, while 31 s in the test above fails at once.
TEST_F(RateLimitFlow, ExactlyThirtySecondsIsWaited) {
    server.enqueue("GET", u"/r"_s, tooMany("30"));
    server.on("GET", u"/r"_s, [](const TestRequest&) { return TestReply::data(QJsonValue()); });
    Pending<ApiResponse> call(client->get(u"/r"_s));
    waitForTheWait();
    clock.advance(30'000);
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));
    EXPECT_FALSE(call.apiError());
}

TEST_F(RateLimitFlow, CancellingDuringTheWaitEndsTheRequestAtOnce) {
    server.enqueue("GET", u"/r"_s, tooMany("20"));
    CancelToken token;
    ApiOptions options;
    options.cancelToken = token;
    Pending<ApiResponse> call(client->get(u"/r"_s, options));
    waitForTheWait();
    // The clock is not advanced, so the end of the request can come only from the token and not
    // from the 20 s running out.
    token.cancel(u"離開頁面"_s);
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));
    ASSERT_TRUE(call.apiError());
    EXPECT_EQ(call.apiError()->kind(), ApiErrorKind::cancelled);
    // The caller gets the fixed text for a cancelled request, not the reason passed to cancel.
    EXPECT_EQ(call.apiError()->message(), u"請求已取消"_s);
    EXPECT_EQ(sent(), 1);
    // Cancelled by its owner, the request is no failure: nothing is reported.
    EXPECT_TRUE(console.lines.isEmpty()) << console.lines.join(u'\n').toStdString();
}

}  // namespace
