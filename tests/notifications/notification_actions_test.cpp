// The notification actions with their own HTTP client: against a small server in the test for
// what goes on the wire (bearer, body, redirects, "success"), and against the development back
// end for the real routes.
#include "chat_data/devserver_e2e_support.h"
#include "core_test_support.h"
#include "devserver/dev_server.h"
#include "features/notifications/actions/mirt_action_http.h"
#include "features/notifications/actions/mirt_notification_actions.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "platform/notifications/notification_service.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The bearer that deps() hands out by default. Tests search the captured console lines for this
// exact text, so it must stay a string that no ordinary message would contain.
const QString kToken = u"tok-secret-abc"_s;

// What the actions asked of the notifications.
struct ActionSinkLog final : MirtInertNotificationSink {
    // One flat log in call order. The removeBuzz callback from deps() writes here too, so a single
    // list comparison shows which of these calls ran, in what order, and that none ran twice.
    QStringList calls;
    QCoro::Task<void> cancelRoom(qint64 roomId) override {
        calls.append(u"cancelRoom %1"_s.arg(roomId));
        co_return;
    }
    // Dereferences roomId without a check, so the payload must carry a room. The replies in these
    // tests are built by chat(), which sets one.
    QCoro::Task<void> showReplyFailed(MirtPushPayload p) override {
        calls.append(u"replyFailed %1"_s.arg(*p.roomId));
        co_return;
    }
};

// GoogleTest builds a new fixture for each test, so the server, the clock and the logs start
// fresh. Within one test they accumulate, and a test that loops over cases has to clear what it
// counts.
class NotificationActionsTest : public ::testing::Test {
protected:
    // Pass std::nullopt to act as if no token were stored. An empty base means the fixture's own
    // server.
    MirtActionDeps deps(std::optional<QString> token = kToken, QUrl base = {}) {
        MirtActionDeps d;
        // The captured token lives in the closure stored in d, not in the coroutine frame, so the
        // deps must outlive the call that reads it.
        d.readJwt = [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
        d.http = std::make_shared<MirtActionHttp>(base.isEmpty() ? server.url() : base);
        d.sink = sink;
        d.replyId = &mirtReplyClientMsgId;
        // Writes into the sink's log rather than one of its own, so a removed buzz and a cancelled
        // room show up in one order.
        d.removeBuzz = [this](qint64 buzzId) -> QCoro::Task<void> {
            sink->calls.append(u"cancelBuzz %1"_s.arg(buzzId));
            co_return;
        };
        d.reshowBuzz = [this](MirtPushPayload p, qint64 ringMs) -> QCoro::Task<void> {
            reshown.append({p, ringMs});
            co_return;
        };
        d.onBuzzAcked = [this](qint64 buzzId) { acked.append(buzzId); };
        // buzz() takes createdAt from this same fake clock, so a buzz's age is exact however long
        // the test takes to run.
        d.now = [this] { return clock.now(); };
        return d;
    }
    // The payload goes in encoded, so the handler has to decode it and the round trip is exercised
    // as well. The parameter order differs from the struct's, which is action, input, payload.
    static MirtNotificationResponse response(QString action, MirtPushPayload payload, std::optional<QString> input = {}) {
        return MirtNotificationResponse{std::move(action), std::move(input), payload.encode()};
    }
    // Pass std::nullopt for a notification with no message to mark as read. The default id also
    // enters the clientMsgId of a reply.
    static MirtPushPayload chat(qint64 roomId, std::optional<QString> messageId = u"345"_s) {
        MirtPushPayload p;
        p.roomId = roomId;
        p.messageId = std::move(messageId);
        p.title = u"Team"_s;
        p.body = u"Ben：hi"_s;
        return p;
    }
    MirtPushPayload buzz(qint64 createdSecondsAgo) {
        MirtPushPayload p;
        p.type = u"buzz"_s;
        p.roomId = 10;
        p.buzzId = 77;
        p.messageId = u"5"_s;
        p.roomName = u"Team"_s;
        p.text = u"快看"_s;
        p.createdAt = clock.now().addSecs(-createdSecondsAgo);
        return p;
    }
    // True means the response is dealt with here, even if its request failed. False leaves it to
    // the app to open something.
    bool handle(MirtNotificationResponse r, MirtActionDeps d) {
        return await(handleMirtNotificationAction(std::move(r), std::move(d)));
    }
    bool consoleMentions(const QString& text) const {
        return std::any_of(console.lines.cbegin(), console.lines.cend(),
                           [&](const QString& line) { return line.contains(text); });
    }

    // Declared first, so it is constructed before the server and the sink and destroyed after
    // them.
    ReporterCapture console;
    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<ActionSinkLog> sink = std::make_shared<ActionSinkLog>();
    QList<std::pair<MirtPushPayload, qint64>> reshown;
    QList<qint64> acked;
};

TEST_F(NotificationActionsTest, ReplyPostsTheTextWithItsStableIdAndTheBearer) {
    server.on("POST", u"/api/mirt/rooms/12/messages"_s,
              [](const TestRequest&) { return TestReply::json(QJsonObject{{u"success"_s, true}, {u"data"_s, QJsonObject{}}}); });
    EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12), u"  hi \n"_s), deps()));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.header("authorization"), "Bearer " + kToken.toUtf8());
    // The whole body is compared, so an extra field fails too. The input "  hi \n" is sent as
    // "hi", and the id is the one for room 12, message 345 and the trimmed "hi", written out so
    // that a change in how it is derived shows here.
    EXPECT_EQ(request.json(), QJsonValue(QJsonObject{{u"clientMsgId"_s, u"sXlm84HkLxBmnJxjrP5HK7LsHryNkq8P"_s},
                                                     {u"kind"_s, u"text"_s},
                                                     {u"text"_s, u"hi"_s}}));
    EXPECT_EQ(sink->calls, QStringList{u"cancelRoom 12"_s});
}

TEST_F(NotificationActionsTest, ALongReplyIsCutAtAClusterAndItsIdFollowsTheCut) {
    struct Case {
        QString text;
        QString sent;
    };
    const QString a19999(19'999, u'a');
    // The limit of 20,000 is inclusive: 20,001 letters lose one, 20,000 stay whole. In the middle
    // case 19,999 letters leave one place, but "e" with its combining accent needs two code
    // points, so 19,999 are sent.
    const Case cases[] = {
        {QString(20'001, u'a'), QString(20'000, u'a')},
        // The 20,000th code point opens a cluster that does not fit: the whole cluster goes.
        {a19999 + u"e\u0301"_s, a19999},
        {QString(20'000, u'a'), QString(20'000, u'a')},
    };
    server.on("POST", u"/api/mirt/rooms/12/messages"_s,
              [](const TestRequest&) { return TestReply::json(QJsonObject{{u"success"_s, true}}); });
    for (const auto& c : cases) {
        // Without this the count would reach 2 in the second round, and first() would still return
        // the first case's body.
        server.clearRequests();
        EXPECT_TRUE(await(mirtSendReply(deps(), u"345"_s, 12, c.text)));
        ASSERT_EQ(server.requests().size(), 1);
        const QJsonObject body = server.requests().first().json().toObject();
        EXPECT_EQ(body.value(u"text"_s).toString(), c.sent);
        // The expected id is computed from the text as sent. In the two cases that are cut, an id
        // made from the full text would not match.
        EXPECT_EQ(body.value(u"clientMsgId"_s).toString(), mirtReplyClientMsgId(12, u"345"_s, c.sent));
    }
}

TEST_F(NotificationActionsTest, AnAnswerWithoutSuccessTrueShowsTheReplyFailure) {
    // Only the JSON boolean true counts. A false, a missing field, the string "true", a 500 and a
    // body that is not JSON must all end the same way.
    const TestReply replies[] = {
        TestReply::json(QJsonObject{{u"success"_s, false}, {u"data"_s, QJsonObject{}}}),
        TestReply::data(QJsonObject{}),  // "success" absent
        TestReply::json(QJsonObject{{u"success"_s, u"true"_s}}),
        TestReply::error(500, u"壞了"_s),
        TestReply{200, "not json", {}},
    };
    for (const auto& reply : replies) {
        sink->calls.clear();
        // Queued inside the loop so that each round's request meets its own reply.
        server.enqueue("POST", u"/api/mirt/rooms/12/messages"_s, reply);
        EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12), u"hi"_s), deps()));
        // The full list is compared, so it also shows that cancelRoom was not called after a
        // failed reply.
        EXPECT_EQ(sink->calls, QStringList{u"replyFailed 12"_s}) << reply.body.toStdString();
    }
    // The failure was reported without the token.
    EXPECT_TRUE(consoleMentions(u"通知直接回覆失敗"_s));
    // The console is not cleared between rounds, so this covers all five failures.
    EXPECT_FALSE(consoleMentions(kToken));
}

TEST_F(NotificationActionsTest, TheReplyFailureNoticeSaysToOpenTheApp) {
    auto service = std::make_unique<InMemoryNotificationService>();
    auto* shown = service.get();
    // The factory gives its only service away, so a second call would return null. The raw pointer
    // taken above is good only while the new owner keeps the service.
    auto local = std::make_shared<MirtLocalNotifications>([&] { return std::move(service); });
    ASSERT_TRUE(await(local->init({})));
    auto d = deps(std::nullopt);  // no token: the reply fails without a request
    // The real notifications replace the log, so the title and body checked below are the ones a
    // user would see. The title is kept from the chat payload and only the body is replaced.
    d.sink = local;
    EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12), u"hi"_s), d));
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_EQ(shown->shown.size(), 1);
    EXPECT_EQ(shown->shown.begin()->title, u"Team"_s);
    EXPECT_EQ(shown->shown.begin()->body, u"回覆失敗，請開啟 App"_s);
}

TEST_F(NotificationActionsTest, NothingIsSentWithoutATokenOrText) {
    // A blank reply sends nothing and leaves the notification.
    EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12), u" \t\n"_s), deps()));
    // A response with no input at all is treated like a blank one.
    EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12)), deps()));
    EXPECT_TRUE(sink->calls.isEmpty());
    // No token (none or empty): nothing reaches the server.
    EXPECT_FALSE(await(mirtSendReply(deps(std::nullopt), u"1"_s, 12, u"hi"_s)));
    EXPECT_FALSE(await(mirtSendReply(deps(QString()), u"1"_s, 12, u"hi"_s)));
    EXPECT_FALSE(await(mirtAckBuzz(MirtBuzzAckAction::ack, 77, deps(std::nullopt))));
    await(mirtMarkRead(chat(12), deps(std::nullopt)));
    // The request log was not cleared since the test began, so this also covers the two blank
    // replies.
    EXPECT_TRUE(server.requests().isEmpty());
    // Marking read still closed the room's notification.
    EXPECT_EQ(sink->calls, QStringList{u"cancelRoom 12"_s});
}

TEST_F(NotificationActionsTest, MarkReadSendsTheMessageOnlyWhenThereIsOne) {
    server.on("POST", u"/api/mirt/rooms/12/read"_s,
              [](const TestRequest&) { return TestReply::json(QJsonObject{{u"success"_s, true}}); });
    // Without a message id there is no lastReadId to send, so the request is skipped, yet the
    // room's notification is still closed, as the log below shows.
    EXPECT_TRUE(handle(response(u"mirt_read"_s, chat(12, std::nullopt)), deps()));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(handle(response(u"mirt_read"_s, chat(12)), deps()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().json(), QJsonValue(QJsonObject{{u"lastReadId"_s, u"345"_s}}));
    EXPECT_EQ(server.requests().first().header("authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(sink->calls, (QStringList{u"cancelRoom 12"_s, u"cancelRoom 12"_s}));
    // A payload without a room is handled and does nothing.
    EXPECT_TRUE(handle(MirtNotificationResponse{u"mirt_read"_s, {}, u"{}"_s}, deps()));
    EXPECT_EQ(sink->calls.size(), 2);
}

TEST_F(NotificationActionsTest, AFailedAcknowledgementComesBackWhileTheBuzzIsFresh) {
    server.on("POST", u"/api/mirt/buzzes/77/ack"_s, [](const TestRequest&) { return TestReply::error(500, u"壞了"_s); });
    struct Case {
        qint64 ageSeconds;
        std::optional<qint64> ringMs;  // none: not shown again
    };
    // Older buzzes ring for less time: 20,000 ms are left at 10 s old, 15,000 ms at 20 s, and at
    // 100 s the buzz is not shown again. The ring time does not fall one for one with age, since
    // 10 s more here takes off only 5 s.
    for (const Case c : {Case{100, std::nullopt}, Case{10, 20'000}, Case{20, 15'000}}) {
        reshown.clear();
        EXPECT_TRUE(handle(response(u"mirt_buzz_ack"_s, buzz(c.ageSeconds)), deps()));
        if (!c.ringMs) {
            EXPECT_TRUE(reshown.isEmpty()) << c.ageSeconds;
            continue;
        }
        ASSERT_EQ(reshown.size(), 1) << c.ageSeconds;
        EXPECT_EQ(reshown[0].second, *c.ringMs);
        EXPECT_TRUE(reshown[0].first.ackFailed);
        EXPECT_TRUE(reshown[0].first.buzzBody().startsWith(u"確認失敗，請再試一次："_s)) << reshown[0].first.buzzBody().toStdString();
        // The body reads failure prefix, room name, then text, each from the payload that buzz()
        // built.
        EXPECT_EQ(reshown[0].first.buzzBody(), u"確認失敗，請再試一次：Team：快看"_s);
    }
    // Checked after the loop, so onBuzzAcked ran for none of the three failures.
    EXPECT_TRUE(acked.isEmpty());
    EXPECT_TRUE(consoleMentions(u"打訊息確認失敗"_s));
}

TEST_F(NotificationActionsTest, AnAcknowledgedBuzzGoesAndAnAnswerLeavesTheOpeningToTheApp) {
    server.on("POST", u"/api/mirt/buzzes/77/ack"_s,
              [](const TestRequest&) { return TestReply::json(QJsonObject{{u"success"_s, true}}); });
    EXPECT_TRUE(handle(response(u"mirt_buzz_ack"_s, buzz(5)), deps()));
    EXPECT_EQ(sink->calls, QStringList{u"cancelBuzz 77"_s});
    // An answer also acknowledges the buzz, with the action "reply", but returns false so that the
    // app still opens the room.
    EXPECT_FALSE(handle(response(u"mirt_buzz_reply"_s, buzz(5)), deps()));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].json(), QJsonValue(QJsonObject{{u"action"_s, u"ack"_s}}));
    EXPECT_EQ(server.requests()[1].json(), QJsonValue(QJsonObject{{u"action"_s, u"reply"_s}}));
    EXPECT_EQ(acked, (QList<qint64>{77, 77}));
    // Not a buzz: the acknowledgement is done with, the answer is not.
    EXPECT_TRUE(handle(response(u"mirt_buzz_ack"_s, chat(12)), deps()));
    EXPECT_FALSE(handle(response(u"mirt_buzz_reply"_s, chat(12)), deps()));
    // A plain tap and unknown actions are the app's to open.
    EXPECT_FALSE(handle(MirtNotificationResponse{std::nullopt, {}, chat(12).encode()}, deps()));
    EXPECT_FALSE(handle(response(u"default"_s, chat(12)), deps()));
    // Still the two requests from above: none of the four calls since then sent anything.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(NotificationActionsTest, ARedirectIsNotFollowedAndTheTokenStaysHome) {
    // A second server has its own port and so is another origin. Its route would answer with
    // success, so a client that followed the redirect would show up both as a request here and as
    // a reply that did not fail.
    TestHttpServer elsewhere;
    elsewhere.on("POST", u"/api/mirt/rooms/12/messages"_s,
                 [](const TestRequest&) { return TestReply::json(QJsonObject{{u"success"_s, true}}); });
    const QByteArray target = elsewhere.url(u"/api/mirt/rooms/12/messages"_s).toString().toUtf8();
    // A 307 keeps the method and body, so following it would repeat the POST unchanged.
    server.on("POST", u"/api/mirt/rooms/12/messages"_s,
              [target](const TestRequest&) { return TestReply{307, {}, {{"Location", target}}}; });
    EXPECT_TRUE(handle(response(u"mirt_reply"_s, chat(12), u"hi"_s), deps()));
    EXPECT_EQ(sink->calls, QStringList{u"replyFailed 12"_s});
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    // Not even within the back end's own origin.
    server.on("POST", u"/api/mirt/buzzes/77/ack"_s, [&](const TestRequest&) {
        return TestReply{302, {}, {{"Location", server.url(u"/api/mirt/rooms/12/messages"_s).toString().toUtf8()}}};
    });
    EXPECT_FALSE(await(mirtAckBuzz(MirtBuzzAckAction::ack, 77, deps())));
    // One message and one acknowledgement. Following the 302 would have made a third request to
    // this same server.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(consoleMentions(kToken));
}

TEST_F(NotificationActionsTest, AHeaderThatCouldEndItsLineIsNeverSent) {
    // CR LF would end the Authorization line and start another header, so the send fails before
    // any request goes out.
    EXPECT_FALSE(await(mirtSendReply(deps(u"tok\r\nX-Evil: 1"_s), u"1"_s, 12, u"hi"_s)));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(consoleMentions(u"X-Evil"_s));
}

TEST_F(NotificationActionsTest, TheClientsOwnRulesRefuseAPathOffTheBackEnd) {
    auto http = std::make_shared<MirtActionHttp>(server.url());
    // post() takes a path on its base address. A full address on another host throws instead of
    // returning a failed answer, and nothing is requested.
    EXPECT_THROW(await(http->post(u"http://127.0.0.2:9/x"_s, {}, kToken)), MirtError);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(NotificationActionRules, AnswersSucceedOnlyWithSuccessTrue) {
    // The near misses matter most: the string "true", the number 1, a bare true outside an object,
    // and an object cut off before its closing brace all count as failure.
    const std::pair<QByteArray, bool> cases[] = {
        {R"({"success":true,"data":{}})", true}, {R"({"success":true})", true},
        {R"({"success":false})", false},          {R"({"success":"true"})", false},
        {R"({"success":1})", false},              {R"({"data":{}})", false},
        {"[true]", false},                        {"", false},
        {"true", false},                          {R"({"success":true)", false},
    };
    for (const auto& [body, ok] : cases) EXPECT_EQ(mirtActionAnswerSucceeded(body), ok) << body.toStdString();
}

TEST(NotificationActionRules, ReplyIdsAreShortUrlSafeAndStable) {
    // Pinned as a literal because a reply sent twice is recognised by its id. If the derivation
    // changed, the same reply would no longer match its earlier send.
    EXPECT_EQ(mirtReplyClientMsgId(12, u"345"_s, u"hi"_s), u"sXlm84HkLxBmnJxjrP5HK7LsHryNkq8P"_s);
    const QString id = mirtReplyClientMsgId(12, std::nullopt, u"中文 reply"_s);
    EXPECT_EQ(id.size(), 32);
    EXPECT_FALSE(id.contains(u'+') || id.contains(u'/') || id.contains(u'='));
    // A missing message id and an empty one give the same id, while the room number, checked next,
    // changes it.
    EXPECT_EQ(id, mirtReplyClientMsgId(12, QString(), u"中文 reply"_s));
    EXPECT_NE(id, mirtReplyClientMsgId(13, std::nullopt, u"中文 reply"_s));
}

// The payload is filled with fields a buzz does not need, to show that the copy to be shown again
// drops callId, official and reason, and resets count from 4 to 1.
TEST(NotificationActionRules, AFailedBuzzKeepsOnlyItsOwnFields) {
    MirtPushPayload p;
    p.type = u"buzz"_s;
    p.roomId = 3;
    p.buzzId = 9;
    p.count = 4;
    p.callId = 5;
    p.official = true;
    p.text = u"t"_s;
    p.reason = u"r"_s;
    const auto out = mirtBuzzAckFailedPayload(p);
    EXPECT_TRUE(out.ackFailed);
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.text, u"t"_s);
    EXPECT_EQ(out.buzzId, 9);
    EXPECT_FALSE(out.callId || out.official || !out.reason.isEmpty());
}

// The real routes of the development back end answer "success" beside their data.
TEST(NotificationActionsDevServer, ReplyReadAndAcknowledgementSucceedAtTheBackEnd) {
    ReporterCapture console;
    FakeClock clock;
    // The server, the session token and the API client below share this one clock, so they agree
    // on the time.
    auto dev = devserver_e2e::startTeamServer(clock);
    const QString token = devserver_e2e::sessionToken(*dev, clock, u"ana"_s);
    auto sink = std::make_shared<ActionSinkLog>();
    MirtActionDeps d = mirtDefaultActionDeps(sink, [token]() -> QCoro::Task<std::optional<QString>> {
        co_return token;
    });
    // Replaces the default client, and has to happen before the first call so that the requests go
    // to the test's server.
    d.http = std::make_shared<MirtActionHttp>(dev->baseUrl());
    // With no message id, the clientMsgId rests on the room and text alone, so the identical
    // second call carries the same one.
    EXPECT_TRUE(await(mirtSendReply(d, std::nullopt, 10, u"從通知回覆"_s)));
    // The same reply again is the same message.
    EXPECT_TRUE(await(mirtSendReply(d, std::nullopt, 10, u"從通知回覆"_s)));
    auto api = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
    const auto page = await(api->messages(10, 50));
    // Counted by text, so a second stored copy would give 2 even under a different message id.
    const auto replies = std::count_if(page.messages.cbegin(), page.messages.cend(),
                                       [](const MirtMessageView& m) { return m.text == u"從通知回覆"_s; });
    EXPECT_EQ(replies, 1);
    MirtPushPayload p;
    p.roomId = 10;
    // Ids are decimal strings and are compared as numbers, because as text "9" would sort after
    // "10". The result is dereferenced at once, so the page must not be empty; the reply sent
    // above provides a message.
    p.messageId = std::max_element(page.messages.cbegin(), page.messages.cend(), [](const auto& a, const auto& b) {
                      return a.id.toLongLong() < b.id.toLongLong();
                  })->id;
    await(mirtMarkRead(p, d));
    EXPECT_EQ(sink->calls, QStringList{u"cancelRoom 10"_s});
    // mirtMarkRead returns nothing and closes the room's notification even when no request is
    // sent, so the absence of this failure line is what shows that the server accepted the
    // request.
    EXPECT_FALSE(console.lines.join(u'\n').contains(u"通知標為已讀失敗"_s)) << console.lines.join(u'\n').toStdString();
    // A buzz that is not hers is refused: no success.
    EXPECT_FALSE(await(mirtAckBuzz(MirtBuzzAckAction::ack, 999, d)));
}

}  // namespace
