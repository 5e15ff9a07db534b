// The back end run in-process on a FakeClock: everything that waits (QR expiry and
// auto-approval, ticket lifetime, the hello deadline, silence) is driven by advancing time.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Tests call start themselves instead of relying on SetUp, because one of them needs auto-approval
// switched on before the server is built.
class DevServerClockTest : public ::testing::Test {
protected:
    void start(const QString& autoApprove = {}) {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
        options.clock = &clock;
        options.autoApprove = autoApprove;
        server = std::make_unique<DevServer>(options);
        server->start();
        http = std::make_unique<DevHttp>(server->baseUrl());
    }
    QString tokenFor(const QString& user) { return http->tokenFor(user, server->controlToken()); }
    // Each call asks for a new ticket and returns the socket address it came with. The ticket's
    // lifetime runs from this moment, so a test that advances the clock first needs a fresh one.
    QUrl ticketUrl(const QString& token) {
        return QUrl(http->post(u"/api/mirt/ws-ticket"_s, {}, token).dataObject().value(u"wsUrl"_s).toString());
    }
    // Polling takes the secret returned at creation, sent as a header, and no bearer token, since
    // the device isn't signed in yet.
    QJsonObject poll(const QJsonObject& created) {
        return http->send("GET", u"/api/mirt/qr-login/"_s + created.value(u"id"_s).toString(), {}, {}, {},
                          {{"x-qr-secret", created.value(u"pollSecret"_s).toString().toLatin1()}})
            .dataObject();
    }
    QJsonObject createQr() {
        return http->post(u"/api/mirt/qr-login"_s, {{u"platform"_s, u"macos"_s}}).dataObject();
    }

    // Outlives the server, which holds its address: members are destroyed in reverse order.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
};

TEST_F(DevServerClockTest, AutoApprovalScansThenApprovesAMomentLater) {
    start(u"ana"_s);
    const auto created = createQr();
    EXPECT_EQ(poll(created).value(u"status"_s), u"pending"_s);
    // The steps add up from creation: pending at 0 ms, scanned by 1000 ms and approved by 2500 ms.
    clock.advance(1000);
    const auto scanned = poll(created);
    EXPECT_EQ(scanned.value(u"status"_s), u"scanned"_s);
    EXPECT_EQ(scanned.value(u"scannedBy"_s).toObject().value(u"name"_s), u"安娜"_s);
    clock.advance(1500);
    const auto approved = poll(created);
    EXPECT_EQ(approved.value(u"status"_s), u"approved"_s);
    // The token handed over on approval must work as a real session token.
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, approved.value(u"token"_s).toString()).status, 200);
}

TEST_F(DevServerClockTest, AQrLoginExpiresAfterTwoMinutes) {
    start();
    const auto created = createQr();
    // 119000 ms leaves one second of the two minutes; the next 1000 ms reach 120000 exactly, and
    // the login is already expired there.
    clock.advance(119000);
    EXPECT_EQ(poll(created).value(u"status"_s), u"pending"_s);
    clock.advance(1000);
    EXPECT_EQ(poll(created).value(u"status"_s), u"expired"_s);
    const auto scan = http->post(u"/api/mirt/qr-login/%1/scan"_s.arg(created.value(u"id"_s).toString()), {},
                                 tokenFor(u"ben"_s));
    // Scanning an expired code is refused as gone, even for a signed-in user.
    EXPECT_EQ(scan.status, 410);
}

TEST_F(DevServerClockTest, TicketsLastThirtySeconds) {
    start();
    const QString ana = tokenFor(u"ana"_s);
    const QUrl fresh = ticketUrl(ana);
    const QUrl stale = ticketUrl(ana);
    // Exactly the lifetime, so a ticket is already refused at 30000 ms and not only after it.
    clock.advance(30000);
    WsClient late;
    // The result is not checked, because the refusal shows in the close code, whether or not the
    // connection was established first.
    late.open(stale);
    EXPECT_EQ(late.waitClosed(), 4401);
    // Issued at the same moment, so equally stale: tickets are short-lived for everyone.
    WsClient alsoLate;
    alsoLate.open(fresh);
    EXPECT_EQ(alsoLate.waitClosed(), 4401);
    WsClient inTime;
    ASSERT_TRUE(inTime.open(ticketUrl(ana)));
    inTime.hello(std::nullopt);
    const auto ready = inTime.next(u"ready"_s);
    ASSERT_TRUE(ready);
    // Server time comes from the fake clock, which began at midnight and has moved 30 seconds.
    EXPECT_EQ(ready->value(u"serverNow"_s).toString(), u"2026-01-01T00:00:30.000Z"_s);
}

TEST_F(DevServerClockTest, NoHelloOrLongSilenceClosesWith4408) {
    start();
    const QString ana = tokenFor(u"ana"_s);
    WsClient mute;
    ASSERT_TRUE(mute.open(ticketUrl(ana)));
    clock.advance(9999);
    // The server's bound still waits, due in the last millisecond: nothing closed early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    // A zero timeout only looks at the present state instead of waiting for a close.
    EXPECT_FALSE(mute.waitClosed(0));
    clock.advance(1);
    EXPECT_EQ(mute.waitClosed(), 4408);

    auto quiet = connectReady(*http, ana);
    ASSERT_TRUE(quiet);
    // Three silences of 25 seconds make 75 in total without a close, because each ping restarts
    // the count. The same 75 seconds in one stretch, below, do close the socket.
    for (int i = 0; i < 3; ++i) {
        clock.advance(25000);
        quiet->send({{u"type"_s, u"ping"_s}});
        // Waiting for the pong makes sure that the server has handled the ping before the clock
        // moves again.
        ASSERT_TRUE(quiet->next(u"pong"_s)) << "pinging keeps it open";
    }
    clock.advance(75000);
    EXPECT_EQ(quiet->waitClosed(), 4408);
}

TEST_F(DevServerClockTest, ANewerConnectionOfTheSameSessionReplacesTheOlderWith4409) {
    start();
    const QString ana = tokenFor(u"ana"_s);
    auto first = connectReady(*http, ana);
    ASSERT_TRUE(first);
    // A separate tokenFor call makes a separate session, so this socket must survive while first,
    // which shares its token with second, is replaced.
    auto other = connectReady(*http, tokenFor(u"ana"_s));  // another device of the same user
    auto second = connectReady(*http, ana);
    ASSERT_TRUE(second && other);
    EXPECT_EQ(first->waitClosed(), 4409);
    // A pong on both sockets shows that only the older connection of the shared session was
    // closed.
    second->send({{u"type"_s, u"ping"_s}});
    other->send({{u"type"_s, u"ping"_s}});
    EXPECT_TRUE(second->next(u"pong"_s));
    EXPECT_TRUE(other->next(u"pong"_s));
}

TEST_F(DevServerClockTest, LogoutClosesTheSessionsSocketWith4401) {
    start();
    const QString ana = tokenFor(u"ana"_s);
    auto socket = connectReady(*http, ana);
    ASSERT_TRUE(socket);
    ASSERT_EQ(http->post(u"/api/auth/logout"_s, {}, ana).status, 200);
    EXPECT_EQ(socket->waitClosed(), 4401);
}

TEST_F(DevServerClockTest, DelayedRequestsAreAnsweredWhenTheirWaitEnds) {
    start();
    const QString ana = tokenFor(u"ana"_s);
    // The delay is tied to one path, so the other requests of the test are not held up.
    ASSERT_EQ(http->control("POST", u"/_dev/faults"_s, {{u"delayMs"_s, 5000}, {u"path"_s, u"/api/mirt/me"_s}},
                            server->controlToken())
                  .status,
              200);
    // DevHttp::send would block until the reply finished, leaving no chance to advance the clock,
    // so the request is made directly.
    QNetworkAccessManager nam;
    QNetworkRequest request(server->baseUrl().resolved(QUrl(u"/api/mirt/me"_s)));
    request.setRawHeader("Authorization", "Bearer " + ana.toLatin1());
    // Counted before the request goes out, so that a higher count means the server has received it
    // and set its timer. Advancing the clock earlier would leave the full wait still to come.
    const int timersBefore = clock.pendingTimers();
    QNetworkReply* reply = nam.get(request);
    // The server holds the request on a timer of its clock; nothing answers it before that fires.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timersBefore; }));
    drainEvents();
    EXPECT_FALSE(reply->isFinished());
    clock.advance(5000);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
}

}  // namespace

// A member made to send a stream: one message every 1/perSecond seconds on the server's clock,
// each stored and fanned out to the other members, and none past the count.
TEST_F(DevServerClockTest, ASendStreamPostsAtItsRateUntilItsCount) {
    start();
    const QString ben = tokenFor(u"ben"_s);
    auto socket = connectReady(*http, ben);
    ASSERT_TRUE(socket);
    // Counts what the room holds beyond its seed. The limit of 50 is well above the 3 seeded and 5
    // streamed messages, so none is cut off.
    const auto stored = [&] {
        const auto reply = http->get(u"/api/mirt/rooms/10/messages?limit=50"_s, ben);
        return MirtMessagesRes::fromJson(reply.data()).messages.size() - 3;  // the seeded three
    };
    const auto started = http->control("POST", u"/_dev/users/ana/send-stream"_s,
                                       {{u"roomId"_s, 10}, {u"count"_s, 5}, {u"perSecond"_s, 10},
                                        {u"text"_s, u"tick"_s}},
                                       server->controlToken());
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    EXPECT_EQ(started.dataObject().value(u"count"_s).toInt(), 5);

    struct Step {
        qint64 advanceMs;
        qsizetype stored;
    };
    // At 10 per second a message is due every 100 ms. The running times are 99, 100, 350, 500 and
    // 5500 ms, which give 0, 1, 3, 5 and still 5 messages.
    for (const Step& step : {Step{99, 0}, Step{1, 1}, Step{250, 3}, Step{150, 5}, Step{5000, 5}}) {
        clock.advance(step.advanceMs);
        EXPECT_EQ(stored(), step.stored) << "after " << step.advanceMs << " ms more";
    }
    QStringList texts;
    // Frames reach the socket some time after the messages are stored, so this waits for them. The
    // list is rebuilt on each pass, since frames() returns everything received so far and would
    // otherwise add duplicates.
    ASSERT_TRUE(waitUntil([&] {
        texts.clear();
        for (const auto& frame : socket->frames()) {
            if (frame.value(u"type"_s) == u"msg"_s)
                texts.append(frame.value(u"message"_s).toObject().value(u"text"_s).toString());
        }
        return texts.size() >= 5;
    }));
    EXPECT_EQ(texts, (QStringList{u"tick #1"_s, u"tick #2"_s, u"tick #3"_s, u"tick #4"_s, u"tick #5"_s}));

    // Refused: a rate out of range, a room the sender is not in.
    struct Refusal {
        QJsonObject body;
        int status;
    };
    // Each body differs from the accepted one in a single respect: a rate of 0 gives 400, room 30,
    // which ana is not in, gives 403, and room 99, which doesn't exist, gives 404.
    for (const auto& refusal : {Refusal{{{u"roomId"_s, 10}, {u"count"_s, 5}, {u"perSecond"_s, 0}}, 400},
                                Refusal{{{u"roomId"_s, 30}, {u"count"_s, 5}, {u"perSecond"_s, 10}}, 403},
                                Refusal{{{u"roomId"_s, 99}, {u"count"_s, 5}, {u"perSecond"_s, 10}}, 404}}) {
        EXPECT_EQ(http->control("POST", u"/_dev/users/ana/send-stream"_s, refusal.body, server->controlToken()).status,
                  refusal.status);
    }
}
