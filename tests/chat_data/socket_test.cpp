// The realtime socket on a FakeClock against local HTTP and WebSocket servers: tickets, hello,
// close codes and their delays, pings and silence, typing, and what reaches the log.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/socket/mirt_socket.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"
#include "support/test_socket_server.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

// The server helper doesn't send this by itself. A connection that has said hello stays short of
// connected until a test or connectReady sends this frame, which lets tests act in the gap between
// the two.
const QString kReady = uR"({"type":"ready","serverNow":"2026-01-01T00:00:00Z","me":1})"_s;
const QString kTicketPath = u"/api/mirt/ws-ticket"_s;

// Takes its value by copy into the coroutine frame, so the lambdas in make() can be plain
// functions that return a task. If those lambdas were coroutines themselves, their captures would
// have to outlive every suspension.
QCoro::Task<std::optional<bool>> answerAccess(std::optional<bool> value) { co_return value; }
QCoro::Task<std::optional<QString>> answerSince(std::optional<QString> value) { co_return value; }
// Counts every answered ticket request, failed ones included.
QCoro::Task<MirtTicketRes> counted(QCoro::Task<MirtTicketRes> task, int* answered) {
    // Both paths raise the count before they finish, and the failure is rethrown unchanged, so the
    // socket still sees the 401, 403 or cancellation it has to react to.
    try {
        auto ticket = co_await std::move(task);
        ++*answered;
        co_return ticket;
    } catch (...) {
        ++*answered;
        throw;
    }
}

TEST(ReconnectPolicyTest, BackoffGrowsToThirtySecondsWithJitter) {
    // The base is 1000 ms doubled per attempt and capped at 30000, spread by a factor from 0.7 to
    // 1.3. Attempt 4 gives 16000, so 11200 to 20800; attempt 5 would be 32000, is capped, and
    // gives 21000 to 39000, as does attempt 6.
    const QList<std::pair<qint64, qint64>> bounds = {{700, 1300},     {1400, 2600},   {2800, 5200},
                                                     {5600, 10400},   {11200, 20800}, {21000, 39000},
                                                     {21000, 39000}};
    for (int attempt = 0; attempt < bounds.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(MirtReconnectPolicy::backoff(attempt, [] { return 0.0; }), bounds[attempt].first);
        // Stands for the top of a random source that stays below 1. For attempt 0 the product is a
        // hair under 1300, so the expected bound is met by rounding and would be missed by
        // truncating.
        EXPECT_EQ(MirtReconnectPolicy::backoff(attempt, [] { return 0.9999999999; }),
                  bounds[attempt].second);
    }
    EXPECT_EQ(MirtReconnectPolicy::replacedDelay([] { return 0.0; }), 30000);
    EXPECT_EQ(MirtReconnectPolicy::replacedDelay([] { return 0.9999999999; }), 48000);
    EXPECT_EQ(MirtReconnectAfter{1500}.toString(), u"MirtReconnectAfter(1500 ms)"_s);
}

// Runs a real MirtSocket against local servers while the test moves time by hand. Network traffic
// is real and asynchronous, so tests wait for it with waitUntil; delays pass when the clock is
// advanced. The usual order is make(), connectReady(), closeFromServer(), expectReconnectAfter(),
// and the recorded states, events, logs and counters are what the assertions read.
class SocketTest : public ::testing::Test {
public:
    void SetUp() override {
        // Numbers each ticket, so a test can tell from the connection's address which ticket
        // opened it. The shared prefix is the text TearDown searches the log for. Replies queued
        // with enqueue are served ahead of this handler and do not raise the count.
        http.on("POST", kTicketPath, [this](const TestRequest&) {
            const auto ticket = u"tk-secret-"_s + QString::number(++tickets);
            return TestReply::data(QJsonObject{
                {u"ticket"_s, ticket},
                {u"wsUrl"_s, ws.url(u"/api/mirt/ws?ticket="_s + ticket).toString()}});
        });
        // The client shares the socket's fake clock, so no part of the chain runs on real time
        // while the test holds the clock still.
        client = std::make_shared<ApiClient>(ApiClientSettings{http.url()}, clock);
        api = std::make_unique<MirtChatApi>(client);
    }

    void TearDown() override {
        // Printed before the socket is disposed, so the dump shows the state at the failure
        // without lines added by the shutdown.
        if (HasFailure()) {
            for (const auto& line : logs) std::cerr << "  log: " << line.toStdString() << "\n";
            for (const auto& frame : ws.received()) std::cerr << "  frame: " << frame.toStdString() << "\n";
        }
        // Disposal is awaited and events are drained before the log is checked, so lines written
        // while shutting down are held to the same rules. Tests that already reset the socket skip
        // this step.
        if (socket) await(socket->dispose());
        socket.reset();
        drainEvents();
        for (const auto& line : logs) {
            // Applies to every test that uses the fixture: each line carries the prefix and none
            // holds a ticket or a socket address. A new log line in the socket that breaks this
            // fails whichever tests reach it.
            EXPECT_TRUE(line.startsWith(u"[MirtWS] "_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"tk-secret"_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"ws://"_s)) << line.toStdString();
        }
    }

    // Builds the socket without starting it. It can be called again after the previous socket is
    // disposed and reset, but the recorded lists and counters carry over, so tests that loop
    // compare against earlier values or reset the counters they need.
    void make(bool visible = true, MirtChannelConnector connector = {}) {
        MirtSocket::Inputs in;
        in.fetchTicket = [this](CancelToken cancel) { return counted(api->wsTicket(cancel), &ticketAnswers); };
        // Reads the access field when the check runs, not when the socket is made, so a test may
        // set the answer at any time before the check.
        in.checkAccess = [this] {
            ++accessChecks;
            return answerAccess(access);
        };
        in.since = [this] {
            ++sinceCalls;
            return answerSince(u"1790000000000000001"_s);
        };
        in.initialVisible = visible;
        in.connector = std::move(connector);
        in.random = [] { return 0.5; };  // no jitter: a backoff is exactly its base
        in.log = [this](const QString& line) { logs.append(line); };
        socket = std::make_unique<MirtSocket>(in, clock);
        // Listening begins before start(), so the first state change and the first event are
        // recorded too.
        stateSub = socket->states().listen([this](MirtConnState s) { states.append(s); });
        eventSub = socket->events().listen([this](const MirtSocketEvent& e) { events.append(e); });
    }

    // Searches the frames of all connections so far, not just the open one. Counts therefore keep
    // growing over a test, and last() is the newest frame of that type.
    QList<QJsonObject> framesOfType(const QString& type) const {
        QList<QJsonObject> out;
        for (const auto& text : ws.received()) {
            const auto o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(u"type"_s) == type) out.append(o);
        }
        return out;
    }

    // Tickets point at a server that accepts the TCP connection but never answers the WebSocket
    // handshake.
    void ticketsTo(QTcpServer& mute) {
        // Port 0 lets the system pick a free port, which is read back below. The assertion ends
        // this helper alone; the calling test would go on.
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
        // Replaces the handler from SetUp, so it has to be in place before the socket starts. The
        // port is captured by value, which keeps the handler independent of the server object's
        // lifetime.
        http.on("POST", kTicketPath, [this, port = mute.serverPort()](const TestRequest&) {
            ++tickets;
            return TestReply::data(QJsonObject{
                {u"ticket"_s, u"tk-secret-mute"_s},
                {u"wsUrl"_s, u"ws://127.0.0.1:%1/api/mirt/ws?ticket=tk-secret-mute"_s.arg(port)}});
        });
    }

    // Starts (or waits for the next open) and lets the server say "ready" once the one open
    // connection has said hello.
    void connectReady() {
        // Starts the socket once. On later calls the socket is expected to be reconnecting by
        // itself, and this just waits for it. A test that makes a new socket or stops the old one
        // must clear the flag first.
        if (!started) {
            started = true;
            socket->start();
        }
        // One open connection means the old one is gone, and as many hellos as addresses ever
        // opened means the newest has said its own. After one reconnect that is two of each.
        // Checking hellos alone could be satisfied by an earlier connection.
        ASSERT_TRUE(waitUntil([&] {
            return ws.connectionCount() == 1 &&
                   framesOfType(u"hello"_s).size() == ws.connectedUrls().size();
        }));
        ws.sendToAll(kReady);
        ASSERT_TRUE(waitUntil([&] { return socket->state() == MirtConnState::connected; }));
    }

    // Nothing reconnects before delayMs has passed; at delayMs a new ticket is fetched.
    void expectReconnectAfter(qint64 delayMs) {
        // Taken before the clock moves, because the new ticket may be requested as soon as the
        // delay runs out.
        const int before = tickets;
        if (delayMs > 0) {
            // Stops one millisecond short to pin the delay from both sides: for 39000 it advances
            // 38999, expects a timer due in 1, then advances the last one. A delay that is too
            // short or too long fails.
            clock.advance(delayMs - 1);
            // The delay still waits, due in the last millisecond: nothing reconnected early.
            EXPECT_EQ(clock.nextDueInMs(), 1) << "reconnected before " << delayMs << " ms";
            EXPECT_EQ(tickets, before);
            clock.advance(1);
        } else {
            clock.advance(0);
        }
        EXPECT_TRUE(waitUntil([&] { return tickets == before + 1; }))
            << "no reconnect at " << delayMs << " ms";
    }

    // Waits until the socket has seen the close.
    void closeFromServer(int code) {
        // Compares with the number of closes seen earlier, so a second close in the same test is
        // not mistaken for the first one.
        const auto closes = closeLines();
        ws.closeAll(code, u"bye"_s);
        ASSERT_TRUE(waitUntil([&] { return closeLines() > closes; }));
        // Lets the work that follows the close settle, so callers can read the state and the
        // pending timers straight away.
        drainEvents();
    }
    qsizetype closeLines() const {
        // Recognises a close by the start of its log line. Changing that text in the socket makes
        // every closeFromServer call time out, even though the socket still reconnects correctly.
        return std::count_if(logs.begin(), logs.end(),
                             [](const QString& l) { return l.startsWith(u"[MirtWS] 連線關閉"_s); });
    }

    FakeClock clock;
    TestHttpServer http;
    TestSocketServer ws;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<MirtChatApi> api;
    std::unique_ptr<MirtSocket> socket;
    Subscription stateSub;
    Subscription eventSub;
    QList<MirtConnState> states;
    QList<MirtSocketEvent> events;
    QStringList logs;
    // Tickets handed out by the route handlers. Queued error replies are not included;
    // ticketAnswers counts those as well, from the client's side.
    int tickets = 0;
    // The answer to the next access check: true keeps access, false refuses it, and an empty value
    // means the check could not decide.
    std::optional<bool> access = true;
    int accessChecks = 0;
    int ticketAnswers = 0;
    int sinceCalls = 0;
    bool started = false;
};

TEST_F(SocketTest, HelloThenReadyWithAFreshTicketPerConnection) {
    make();
    connectReady();
    const auto hello = framesOfType(u"hello"_s).front();
    // Compares the whole object, so an added, missing or renamed field in hello fails here.
    EXPECT_EQ(hello, QJsonDocument::fromJson(
                         R"({"type":"hello","since":"1790000000000000001","visible":true,"platform":"macos"})")
                         .object());
    // The connecting phase of the first open is not published as a change; listeners hear nothing
    // until ready.
    EXPECT_EQ(states, (QList<MirtConnState>{MirtConnState::connected}));
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].message.is<MirtWsReady>());
    EXPECT_EQ(events[0].generation, socket->generation());

    closeFromServer(4000);
    expectReconnectAfter(1000);
    connectReady();
    EXPECT_EQ(tickets, 2);
    const auto urls = ws.connectedUrls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_NE(urls[0], urls[1]);
    EXPECT_TRUE(urls[1].query().contains(u"tk-secret-2"_s));
    // After the first ready, opens report reconnecting.
    EXPECT_TRUE(states.contains(MirtConnState::reconnecting));
    // Skips the first entry, the connected state of the first connection, and looks at all that
    // came after it.
    EXPECT_FALSE(states.mid(1).contains(MirtConnState::connecting));
}

TEST_F(SocketTest, EveryCloseCodeTakesItsDelay) {
    struct Case {
        const char* why;
        std::optional<int> code;
        qint64 delayMs;
    };
    // random 0.5: backoff(0) = 1000, replaced delay = 39000.
    const QList<Case> cases = {
        {"4401, first in a row: at once", 4401, 0},
        {"4408: at once", 4408, 0},
        {"4409 while visible: the replaced delay", 4409, 39000},
        {"normal close: backoff", 1000, 1000},
        {"unknown code: backoff", 4999, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new socket per case starts with fresh attempt and 4401 counts, so each delay is that
        // of a first close. The server keeps its totals across cases.
        make();
        started = false;
        connectReady();
        closeFromServer(*c.code);
        EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
        const auto hellos = framesOfType(u"hello"_s).size();
        expectReconnectAfter(c.delayMs);
        // The new connection says hello before it goes, or the next case's count of hellos
        // against connections could never match.
        ASSERT_TRUE(waitUntil([&] { return framesOfType(u"hello"_s).size() == hellos + 1; }));
        await(socket->dispose());
        socket.reset();
        drainEvents();
    }
}

TEST_F(SocketTest, RepeatedCloseCountsAndTheirResets) {
    make();
    connectReady();
    closeFromServer(4401);
    expectReconnectAfter(0);  // first 4401: at once
    connectReady();           // ready resets the 4401 count
    closeFromServer(4401);
    expectReconnectAfter(0);
    // A second 4401 with no ready in between backs off.
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"hello"_s).size() == 3; }));
    // The third connection has said hello but got no ready, so this 4401 follows the previous one
    // directly and takes backoff(0), 1000 ms. That also raises the attempt, which is why the 4000
    // below waits 2000.
    closeFromServer(4401);
    expectReconnectAfter(1000);
    // The attempt grows while connections die young...
    connectReady();
    closeFromServer(4000);
    expectReconnectAfter(2000);
    // ...4408 does not raise it...
    connectReady();
    closeFromServer(4408);
    expectReconnectAfter(0);
    connectReady();
    closeFromServer(4000);
    expectReconnectAfter(4000);
    // ...and ten seconds after ready the backoff starts over.
    connectReady();
    // Ready alone does not reset the attempt, as the growing delays above show; the connection has
    // to last. Ten seconds is also short of the first ping at 25, so nothing else happens in this
    // step.
    clock.advance(10000);
    closeFromServer(4000);
    expectReconnectAfter(1000);
}

TEST_F(SocketTest, ReplacedWhileHiddenWaitsForTheWindow) {
    make(false);
    connectReady();
    closeFromServer(4409);
    EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
    // While hidden, no delay is even scheduled. Two minutes pass without a ticket, and the full
    // 39000 ms starts when the window becomes visible, with no credit for the time spent hidden.
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(120000);
    drainEvents();
    EXPECT_EQ(tickets, 1);
    socket->setVisible(true);
    expectReconnectAfter(39000);
}

TEST_F(SocketTest, ForbiddenCloseAndTicketAnswersGoThroughTheAccessCheck) {
    // Pairs a way to be refused with the answer of the access check. The trigger gets the fixture
    // as an argument, so the two lambdas below need no captures and can be shared between cases.
    struct Case {
        const char* why;
        std::function<void(SocketTest&)> trigger;
        std::optional<bool> access;
        std::optional<qint64> delayMs;  // none: down for good
    };
    const auto close4403 = [](SocketTest& t) {
        t.connectReady();
        t.closeFromServer(4403);
    };
    const auto ticket403 = [](SocketTest& t) {
        // Queued for one request, so the retry after it reaches the normal handler and gets a
        // ticket. That is what expectReconnectAfter counts.
        t.http.enqueue("POST", kTicketPath, TestReply::error(403, u"no"_s));
        t.started = true;
        t.socket->start();
        ASSERT_TRUE(waitUntil([&] { return t.accessChecks == 1; }));
    };
    const QList<Case> cases = {
        {"4403, access kept: access backoff", close4403, true, 1000},
        {"4403, undecided: the replaced delay", close4403, std::nullopt, 39000},
        {"4403, refused: offline for good", close4403, false, std::nullopt},
        {"ticket 403, access kept", ticket403, true, 1000},
        {"ticket 403, refused", ticket403, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Set before the trigger runs, since the check may happen while the trigger is still
        // waiting.
        access = c.access;
        accessChecks = 0;
        started = false;
        make();
        c.trigger(*this);
        drainEvents();
        EXPECT_EQ(accessChecks, 1);
        if (c.delayMs) {
            EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
            expectReconnectAfter(*c.delayMs);
        } else {
            EXPECT_EQ(socket->state(), MirtConnState::offline);
            const int before = tickets;
            EXPECT_EQ(clock.pendingTimers(), 0) << "no retry waits on the clock";
            // Ten minutes is far beyond the longest delay in these tests, so a retry hidden behind
            // any of them would show up as a new ticket.
            clock.advance(600000);
            EXPECT_EQ(tickets, before);
        }
        await(socket->dispose());
        socket.reset();
        drainEvents();
    }
}

TEST_F(SocketTest, Ticket401AndOtherTicketFailuresBackOff) {
    make();
    // The first two requests take these replies in order and the third reaches the normal handler.
    // The delays are 1000 and then 2000 ms: unlike a first 4401 close, a 401 on the ticket request
    // is not retried at once.
    http.enqueue("POST", kTicketPath, TestReply::error(401, u"expired"_s));
    http.enqueue("POST", kTicketPath, TestReply::error(500, u"boom"_s));
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return ticketAnswers == 1; }));
    EXPECT_TRUE(logs.contains(u"[MirtWS] 換票 401"_s));
    EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return ticketAnswers == 2; }));
    clock.advance(1999);
    // The back-off still waits, due in the last millisecond: no ticket was asked for early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_EQ(http.requests().size(), 2);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return tickets == 1; }));
    connectReady();
}

TEST_F(SocketTest, PingsEveryTwentyFiveSecondsAndReconnectsAfterSilence) {
    make();
    connectReady();
    clock.advance(24999);
    // The tick still waits, due in the last millisecond: no ping went early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_TRUE(framesOfType(u"ping"_s).isEmpty());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"ping"_s).size() == 1; }));
    // A pong counts as a frame: silence is measured from it.
    ws.sendToAll(uR"({"type":"pong","serverNow":"2026-01-01T00:00:25Z"})"_s);
    // The ready event is the first and the pong the second. The pong must have arrived before the
    // clock moves on, or silence would be measured from an earlier frame and the reconnect would
    // come a tick sooner.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    clock.advance(25000);  // 50 s: 25 s of silence
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"ping"_s).size() == 2; }));
    clock.advance(25000);  // 75 s: 50 s of silence
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"ping"_s).size() == 3; }));
    EXPECT_EQ(tickets, 1);
    clock.advance(25000);  // 100 s: 75 s of silence, the tick reconnects instead of pinging
    ASSERT_TRUE(waitUntil([&] { return tickets == 2; }));
    // Still three: the tick that finds the connection silent sends no ping on it.
    EXPECT_EQ(framesOfType(u"ping"_s).size(), 3);
    EXPECT_TRUE(logs.contains(u"[MirtWS] 太久沒有回應，視為斷線重連"_s));
}

TEST_F(SocketTest, NoConnectionWithinTenSecondsBacksOff) {
    QTcpServer mute;
    ticketsTo(mute);
    make();
    started = true;
    socket->start();
    // A pending TCP connection shows that the ticket was fetched and the handshake has begun. The
    // clock has not moved since start, so the whole ten seconds are still ahead.
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    drainEvents();
    clock.advance(9999);
    drainEvents();
    EXPECT_EQ(socket->state(), MirtConnState::connecting);
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(logs.last().startsWith(u"[MirtWS] 連線失敗："_s)) << logs.last().toStdString();
    expectReconnectAfter(1000);
}

TEST_F(SocketTest, DestroyedWhileConnectingLeavesNothingRunning) {
    QTcpServer mute;
    ticketsTo(mute);
    make();
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    // Destroyed without stop() or dispose(), so the destructor alone has to cancel the handshake
    // and its timer. TearDown then finds no socket to dispose.
    socket.reset();
    drainEvents();
    clock.advance(60000);
    drainEvents();
    EXPECT_EQ(tickets, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(SocketTest, StoppingAbortsTheTicketRequestItIsWaitingFor) {
    TestReply held = TestReply::data(QJsonObject{{u"ticket"_s, u"tk-secret-late"_s},
                                                 {u"wsUrl"_s, ws.url(u"/api/mirt/ws"_s).toString()}});
    // The server receives the request but keeps the reply until release(), which holds the socket
    // in its ticket phase for as long as the test needs.
    held.held = true;
    http.enqueue("POST", kTicketPath, held);
    make();
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return http.heldCount(kTicketPath) == 1; }));
    await(socket->dispose());
    // The request ended with the socket, not with a later answer that nobody waits for.
    ASSERT_TRUE(waitUntil([&] { return ticketAnswers == 1; }));
    // Released after the request has already ended, so the count above can only have come from the
    // cancellation. The late reply must then open no connection.
    http.release(kTicketPath);
    drainEvents();
    EXPECT_EQ(ws.connectionCount(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(SocketTest, AnAddressThatCannotBeOpenedIsScrubbedFromTheLog) {
    make(true, [](const QUrl& url) -> std::shared_ptr<MirtSocketChannel> {
        // Puts the full address and the bare ticket into the message, since removing one of them
        // would still leave the other in the log.
        throw MirtError(u"cannot open "_s + url.toString() + u" (ticket "_s +
                        QUrlQuery(url).queryItemValue(u"ticket"_s) + u")"_s);
    });
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return !logs.isEmpty(); }));
    EXPECT_TRUE(logs.first().startsWith(u"[MirtWS] 建立連線失敗："_s)) << logs.first().toStdString();
    // A connector that throws counts as a failed attempt like any other: the socket backs off and
    // asks for a new ticket rather than stopping.
    EXPECT_EQ(socket->state(), MirtConnState::reconnecting);
    expectReconnectAfter(1000);
    // TearDown checks that neither the ticket nor the address reached any line.
}

TEST_F(SocketTest, TypingAtMostOncePerRoomEveryThreeSeconds) {
    make();
    EXPECT_FALSE(socket->sendTyping(5));  // not connected
    connectReady();
    EXPECT_TRUE(socket->sendTyping(5));
    EXPECT_FALSE(socket->sendTyping(5));
    EXPECT_TRUE(socket->sendTyping(6));
    // The three seconds run from the last accepted call. Refused calls do not extend them, so room
    // 5 is refused at 2999 ms and accepted at 3000. Room 6 has its own window.
    clock.advance(2999);
    EXPECT_FALSE(socket->sendTyping(5));
    clock.advance(1);
    EXPECT_TRUE(socket->sendTyping(5));
    // Three accepted calls, for rooms 5, 6 and 5 again, give three frames.
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"typing"_s).size() == 3; }));
}

TEST_F(SocketTest, FocusAndVisibilityChangedBeforeReadyAreSentOnReady) {
    make();
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"hello"_s).size() == 1; }));
    // The hello already went out with visible true and no focus, so both changes have to be
    // remembered and sent once ready arrives.
    socket->setFocus(7);
    socket->setVisible(false);
    // A read sent too early is refused, not queued, unlike focus and visibility, where the latest
    // value is kept. The caller learns this from the return value.
    EXPECT_FALSE(socket->send(MirtWsRead{7, u"1"_s}));  // not connected yet
    EXPECT_TRUE(framesOfType(u"focus"_s).isEmpty());
    ws.sendToAll(kReady);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"focus"_s).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"visible"_s).size() == 1; }));
    EXPECT_EQ(framesOfType(u"focus"_s).front().value(u"roomId"_s).toInteger(), 7);
    EXPECT_EQ(framesOfType(u"visible"_s).front().value(u"visible"_s), QJsonValue(false));
    // The same focus twice sends one frame; clearing it sends null.
    socket->setFocus(7);
    socket->setFocus(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"focus"_s).size() == 2; }));
    EXPECT_TRUE(framesOfType(u"focus"_s).last().value(u"roomId"_s).isNull());
    // The next connection carries the focus right after its hello.
    socket->setFocus(8);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"focus"_s).size() == 3; }));
    closeFromServer(4408);
    expectReconnectAfter(0);
    // No ready is sent on this second connection, so the focus frame must come from the hello step
    // itself. Visibility travels inside hello and needs no frame of its own.
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"hello"_s).size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return framesOfType(u"focus"_s).size() == 4; }));
    EXPECT_EQ(framesOfType(u"hello"_s).last().value(u"visible"_s), QJsonValue(false));
    EXPECT_EQ(framesOfType(u"focus"_s).last().value(u"roomId"_s).toInteger(), 8);
}

TEST_F(SocketTest, ATicketArrivingAfterStopOpensNothing) {
    http.on("POST", kTicketPath, [this](const TestRequest&) {
        ++tickets;
        auto reply = TestReply::data(QJsonObject{{u"ticket"_s, u"tk-secret-late"_s},
                                                 {u"wsUrl"_s, ws.url(u"/api/mirt/ws"_s).toString()}});
        reply.held = true;
        return reply;
    });
    make();
    started = true;
    socket->start();
    ASSERT_TRUE(waitUntil([&] { return http.heldCount(kTicketPath) == 1; }));
    // Unlike disposal, stop() leaves a socket that can be started again, so the late ticket must
    // be ignored without harming the next start.
    socket->stop();
    EXPECT_EQ(socket->state(), MirtConnState::offline);
    http.release(kTicketPath);
    ASSERT_TRUE(waitUntil([&] { return ticketAnswers == 1; }));
    EXPECT_EQ(socket->state(), MirtConnState::offline);
    EXPECT_EQ(clock.pendingTimers(), 0) << "no retry waits on the clock";
    clock.advance(60000);

    // Started again: a fresh ticket, a connection and its hello. An open with the late ticket,
    // begun before all of that, would have reached the server first.
    http.on("POST", kTicketPath, [this](const TestRequest&) {
        const auto ticket = u"tk-secret-"_s + QString::number(++tickets);
        return TestReply::data(QJsonObject{
            {u"ticket"_s, ticket}, {u"wsUrl"_s, ws.url(u"/api/mirt/ws?ticket="_s + ticket).toString()}});
    });
    // Makes connectReady call start() again instead of waiting for a reconnect that a stopped
    // socket never makes.
    started = false;
    connectReady();
    EXPECT_EQ(tickets, 2) << "nothing asked for a ticket meanwhile";
    // The since value is fetched for a hello, so a single call shows that the late ticket never
    // got that far.
    EXPECT_EQ(sinceCalls, 1) << "only the new connection said hello";
    ASSERT_EQ(ws.connectedUrls().size(), 1);
    EXPECT_TRUE(ws.connectedUrls()[0].query().contains(u"tk-secret-2"_s));
}

TEST_F(SocketTest, OldConnectionsFallSilent) {
    make();
    connectReady();
    const int firstGeneration = events.front().generation;
    closeFromServer(4408);
    expectReconnectAfter(0);
    connectReady();
    EXPECT_GT(events.last().generation, firstGeneration);
    // Unknown frames are dropped; known ones carry the current generation.
    ws.sendToAll(uR"({"type":"nonsense"})"_s);
    // Sent after the unknown frame on the same connection, so once the resync arrives the unknown
    // one has already been handled, and has not broken the connection.
    ws.sendToAll(uR"({"type":"resync"})"_s);
    ASSERT_TRUE(waitUntil([&] { return events.last().message.is<MirtWsResync>(); }));
    EXPECT_EQ(events.last().generation, socket->generation());
    EXPECT_EQ(ws.connectionCount(), 1);
}

}  // namespace
