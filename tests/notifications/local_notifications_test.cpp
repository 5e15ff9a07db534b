// The notification sink over the in-memory server: the id rules, readiness, replacement by id,
// calls beside chats, taps, the reply-failure notice, cleaned and escaped texts, and failures.
#include "core_test_support.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/models/mirt_notification_ids.h"
#include "platform/notifications/notification_service.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The ids have to be stable, since a later show or cancel finds its notification by working out
// the same id again.
TEST(NotificationIds, FollowTheTable) {
    EXPECT_EQ(mirtChatNotificationId(5), 5);
    EXPECT_EQ(mirtChatNotificationId(0x80000005LL), 5);  // bit 31 masked away
    // Calls use the same rule as chats, so room 5 and call 5 both get the number 5. The number
    // alone can't tell them apart.
    EXPECT_EQ(mirtCallNotificationId(0x80000005LL), 5);
    // Buzz ids are negative, which keeps them clear of the chat and call ids. For buzz 1 the value
    // is -(0x20000001), or -536870913.
    EXPECT_EQ(mirtBuzzNotificationId(1), -(1 | 0x20000000));
    // Bit 28 falls away, and so does bit 40 on the next line, so buzz ids that differ only there
    // share a notification.
    EXPECT_EQ(mirtBuzzNotificationId(1 | (1LL << 28)), mirtBuzzNotificationId(1));
    EXPECT_EQ(mirtBuzzNotificationId(7 | (1LL << 40)), mirtBuzzNotificationId(7));
    EXPECT_EQ(mirtNotificationTag(12), u"mirt_12"_s);
    EXPECT_EQ(mirtBuzzNotificationTag(3), u"mirt_buzz_3"_s);
    EXPECT_EQ(mirtMeetRoomNotificationTag(u"abcdefghij"_s), u"mirt_meetroom_abcdefghij"_s);
}

// The expected numbers pin the hash itself; a change to it would still pass the range check but
// not these. The range ends at -0x1FFFFFFF, short of the buzz ids above, where buzz 1 is
// -0x20000001.
TEST(NotificationIds, MeetRoomIdsAreFnv1aOfTheCodeInTheirRange) {
    const struct {
        QString code;
        qint32 id;
    } cases[] = {
        {u"abcdefghij"_s, -484974322},
        {u"0123456789"_s, -427855858},
        {u"zz9yy8xx7w"_s, -481329756},
    };
    for (const auto& c : cases) {
        const auto id = mirtMeetRoomNotificationId(c.code);
        EXPECT_EQ(id, c.id) << c.code.toStdString();
        EXPECT_GE(id, -0x1FFFFFFF);
        EXPECT_LE(id, -0x10000000);
    }
}

// A complete chat payload with fixed names. Tests vary the room and the body, and add what other
// kinds need, such as a call id.
MirtPushPayload chatOf(qint64 roomId, const QString& body) {
    MirtPushPayload p;
    p.roomId = roomId;
    p.messageId = u"900"_s;
    p.senderName = u"Ben"_s;
    p.roomName = u"Team"_s;
    p.title = u"Team"_s;
    p.body = body;
    return p;
}

class LocalNotificationsTest : public ::testing::Test {
protected:
    // The factory runs during init, not here. It reads advertised at that moment, so a test has to
    // set the capabilities before calling init.
    LocalNotificationsTest() {
        sink = std::make_shared<MirtLocalNotifications>([this] {
            auto s = std::make_unique<InMemoryNotificationService>();
            server = s.get();
            server->advertised = advertised;
            return s;
        });
    }
    bool init() {
        return await(sink->init([this](MirtNotificationResponse r) { responses.append(r); }));
    }
    // Empty while the factory has not run, so it can be called before init.
    QList<InMemoryNotificationService::Shown> shown() const { return server ? server->shown.values() : QList<InMemoryNotificationService::Shown>{}; }
    // The server id of the only shown notification with this body.
    quint32 idOf(const QString& body) const {
        for (auto it = server->shown.cbegin(); it != server->shown.cend(); ++it) {
            if (it->body == body) return it.key();
        }
        ADD_FAILURE() << "nothing shows " << body.toStdString();
        return 0;
    }

    QStringList advertised;
    InMemoryNotificationService* server = nullptr;
    std::shared_ptr<MirtLocalNotifications> sink;
    QList<MirtNotificationResponse> responses;
};

// Shows and cancels before init do nothing and don't throw, and they don't start the service on
// their own.
TEST_F(LocalNotificationsTest, NothingHappensBeforeInit) {
    await(sink->showChat(chatOf(5, u"hi"_s)));
    await(sink->showInfo(u"x"_s));
    await(sink->cancelRoom(5));
    await(sink->cancelAll());
    EXPECT_EQ(server, nullptr);  // the server is not even asked for
    EXPECT_FALSE(sink->isReady());
    EXPECT_FALSE(await(sink->launchResponse()));
}

TEST_F(LocalNotificationsTest, InitOnceThenAtOnce) {
    ASSERT_TRUE(init());
    auto* first = server;
    // A second init reports success without running the factory again; a new run would have
    // changed the server pointer.
    EXPECT_TRUE(init());
    EXPECT_EQ(server, first);
}

// Here the factory succeeds but the service says it is unavailable. Init returns false and later
// shows don't reach the service.
TEST_F(LocalNotificationsTest, AnUnavailableServerLeavesItNotReadyAndSkipsEverything) {
    sink = std::make_shared<MirtLocalNotifications>([this] {
        auto s = std::make_unique<InMemoryNotificationService>();
        s->available = false;
        server = s.get();
        return s;
    });
    EXPECT_FALSE(init());
    await(sink->showChat(chatOf(5, u"hi"_s)));
    await(sink->cancelAll());
    EXPECT_EQ(server->notifyCalls, 0);
}

// Here the factory itself throws. Init turns the exception into false and one report, and the show
// that follows neither throws nor reports again.
TEST_F(LocalNotificationsTest, AFailingStartIsReportedOnce) {
    ReporterCapture console;
    sink = std::make_shared<MirtLocalNotifications>(
        []() -> std::unique_ptr<MirtNotificationService> { throw MirtError(u"no bus"_s); });
    EXPECT_FALSE(init());
    await(sink->showChat(chatOf(5, u"hi"_s)));
    EXPECT_EQ(console.lines.filter(u"本機通知初始化失敗"_s).size(), 1) << console.lines.join(u'\n').toStdString();
}

// Each show reaches the server, which makes 3 calls, but they all carry the same id and so leave
// one entry.
TEST_F(LocalNotificationsTest, ARoomHasOneNotificationShowingTheLatest) {
    ASSERT_TRUE(init());
    await(sink->showChat(chatOf(5, u"one"_s)));
    await(sink->showChat(chatOf(5, u"two"_s)));
    await(sink->showChat(chatOf(0x80000005LL, u"three"_s)));  // same id after the mask
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown()[0].body, u"three"_s);
    EXPECT_EQ(server->notifyCalls, 3);
}

// Of the six shows just the first reaches the server. A chat needs a room and some text, a buzz
// its buzz id, a call its call id and a meet room its code.
TEST_F(LocalNotificationsTest, WhatIsNotShownIsLeftOut) {
    ASSERT_TRUE(init());
    await(sink->showChat(chatOf(5, QString())));  // a title only still shows
    MirtPushPayload empty;
    empty.roomId = 6;
    await(sink->showChat(empty));
    await(sink->showChat(MirtPushPayload{.title = u"no room"_s}));
    await(sink->showBuzz(MirtPushPayload{.roomId = 1, .type = u"buzz"_s}, false, 0));  // no buzz id
    await(sink->showIncomingCall(MirtPushPayload{.roomId = 1}));  // no call id
    await(sink->showMeetRoomEnter(MirtPushPayload{.type = u"meet_room_enter"_s}));
    EXPECT_EQ(server->notifyCalls, 1);
}

// Room 5 and call 5 have equal numbers, yet each cancel removes its own entry and leaves the
// other.
TEST_F(LocalNotificationsTest, ACallAndARoomOfOneIdLiveSideBySide) {
    ASSERT_TRUE(init());
    await(sink->showChat(chatOf(5, u"chat"_s)));
    auto call = chatOf(5, u"call"_s);
    call.type = u"call"_s;
    call.callId = 5;
    await(sink->showIncomingCall(call));
    EXPECT_EQ(shown().size(), 2);
    await(sink->cancelCall(5));
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown()[0].body, u"chat"_s);
    await(sink->cancelRoom(5));
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(LocalNotificationsTest, EachKindShowsItsTexts) {
    ASSERT_TRUE(init());
    // The sender's name is blank, so the title falls back to "有人". The failed acknowledgement puts
    // its notice in front, and the room and the text follow.
    MirtPushPayload buzz{.roomId = 3, .senderName = u"  "_s, .type = u"buzz"_s, .buzzId = 8,
                         .text = u"看一下"_s, .ackFailed = true};
    buzz.roomName = u"Team"_s;
    await(sink->showBuzz(buzz, true, 30));
    MirtPushPayload meet{.roomName = u"週會"_s, .type = u"meet_room_enter"_s,
                         .userName = u"Cleo"_s, .code = u"abcdefghij"_s};
    await(sink->showMeetRoomEnter(meet));
    await(sink->showInfo(u"已複製到剪貼簿"_s));
    // Keyed by title because the server's order is not fixed; the three titles differ, so none
    // overwrites another.
    QHash<QString, QString> bodies;
    for (const auto& s : shown()) bodies.insert(s.title, s.body);
    EXPECT_EQ(bodies.value(u"有人 打訊息給你"_s), u"確認失敗，請再試一次：Team：看一下"_s);
    EXPECT_EQ(bodies.value(u"週會"_s), meet.meetBody());
    EXPECT_EQ(bodies.value(u"Velkin截圖"_s), u"已複製到剪貼簿"_s);
    await(sink->cancelBuzz(8 | (1LL << 28)));  // the same id
    // The meet room and the info notice remain, so the buzz was found although the id passed in
    // has an extra bit set.
    EXPECT_EQ(shown().size(), 2);
    await(sink->cancelAll());
    EXPECT_TRUE(shown().isEmpty());
}

// The payload goes out encoded with the notification and comes back with the tap, so decoding it
// must give the original. This server calls back directly, so no waiting is needed.
TEST_F(LocalNotificationsTest, ATapHandsThePayloadBack) {
    ASSERT_TRUE(init());
    const auto chat = chatOf(5, u"hi"_s);
    await(sink->showChat(chat));
    await(sink->showInfo(u"done"_s));
    server->invoke(idOf(u"hi"_s), u"mirt_read"_s);  // not a tap
    EXPECT_TRUE(responses.isEmpty());
    server->invoke(idOf(u"hi"_s));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0], (MirtNotificationResponse{std::nullopt, std::nullopt, chat.encode()}));
    EXPECT_EQ(MirtPushPayload::decode(responses[0].payload), chat);
    // The info notice can be tapped too and gives a response.
    server->invoke(idOf(u"done"_s));
    ASSERT_EQ(responses.size(), 2);
    EXPECT_TRUE(responses[1].payload.isEmpty());  // the notice carries no payload
}

// When the server closes a notification the sink drops what it kept for it, so a late click has no
// payload to hand back.
TEST_F(LocalNotificationsTest, ANotificationTheServerClosedIsForgotten) {
    ASSERT_TRUE(init());
    await(sink->showChat(chatOf(5, u"one"_s)));
    const auto first = idOf(u"one"_s);
    server->dismiss(first);
    server->invoke(first);
    EXPECT_TRUE(responses.isEmpty());
    // Would make a close fail if the sink still tried one for the dismissed entry.
    server->failClose = true;
    await(sink->cancelRoom(5));  // nothing left to close: no failure either
    server->failClose = false;
    await(sink->showChat(chatOf(5, u"two"_s)));
    // A new id shows that the old one was not passed along for replacement.
    EXPECT_NE(idOf(u"two"_s), first);
}

// The original is given a count, an image and the official flag so that the test can see them left
// out of the notice.
TEST_F(LocalNotificationsTest, TheReplyFailureNoticeKeepsFiveFields) {
    ASSERT_TRUE(init());
    auto original = chatOf(5, u"hi"_s);
    original.count = 4;
    original.imageUrl = u"https://x.test/a.png"_s;
    original.official = true;
    await(sink->showChat(original));
    await(sink->showReplyFailed(original));
    ASSERT_EQ(shown().size(), 1);  // it replaces the room's notification
    // The members not listed must have their default values, so the comparison also covers those.
    EXPECT_EQ(shown()[0], (InMemoryNotificationService::Shown{u"Team"_s, u"回覆失敗，請開啟 App"_s}));
    server->invoke(idOf(u"回覆失敗，請開啟 App"_s));
    ASSERT_EQ(responses.size(), 1);
    const auto back = MirtPushPayload::decode(responses[0].payload);
    // Stops the test before the value is dereferenced if the payload did not decode.
    ASSERT_TRUE(back);
    // The room, message, sender, room name and title are kept. The body becomes the notice, and
    // the count is 1 instead of the original's 4.
    MirtPushPayload expected{.roomId = 5, .messageId = u"900"_s, .senderName = u"Ben"_s,
                             .roomName = u"Team"_s, .count = 1, .title = u"Team"_s,
                             .body = u"回覆失敗，請開啟 App"_s};
    EXPECT_EQ(*back, expected);
}

TEST_F(LocalNotificationsTest, OtherPeoplesTextIsCleanedAndEscapedOnlyForMarkup) {
    ASSERT_TRUE(init());
    // The text ends in U+202E, which reverses the direction of what follows it. It is removed even
    // on a server without markup, while the tags stay as typed.
    await(sink->showChat(chatOf(5, u"<b>x</b> & y\u202E"_s)));
    EXPECT_EQ(shown()[0].body, u"<b>x</b> & y"_s);

    // Set before the new init, because the factory copies it into the service it makes. The first
    // sink has already been started, so a new one is needed to see other capabilities.
    advertised = {u"body"_s, u"body-markup"_s};
    sink = std::make_shared<MirtLocalNotifications>([this] {
        auto s = std::make_unique<InMemoryNotificationService>();
        server = s.get();
        server->advertised = advertised;
        return s;
    });
    ASSERT_TRUE(init());
    await(sink->showChat(chatOf(5, u"<b>x</b> & y"_s)));
    EXPECT_EQ(shown()[0].body, u"&lt;b&gt;x&lt;/b&gt; &amp; y"_s);
    EXPECT_EQ(shown()[0].title, u"Team"_s);
}

// A failed show throws to the caller, unlike a failed cancel, which prints a line. The failure
// must not block the shows queued after it.
TEST_F(LocalNotificationsTest, AShowFailureReachesTheCaller) {
    ASSERT_TRUE(init());
    server->failNotify = true;
    EXPECT_THROW(await(sink->showChat(chatOf(5, u"x"_s))), MirtError);
    server->failNotify = false;
    await(sink->showChat(chatOf(5, u"y"_s)));  // the queue goes on
    EXPECT_EQ(shown().size(), 1);
}

// A cancel that fails finishes normally and prints a line of its own kind, so the log tells which
// one it was.
TEST_F(LocalNotificationsTest, EachFailingCancelPrintsItsLine) {
    ASSERT_TRUE(init());
    auto call = chatOf(5, u"call"_s);
    call.callId = 5;
    MirtPushPayload buzz{.roomId = 3, .type = u"buzz"_s, .buzzId = 8};
    buzz.body = u"buzz"_s;
    const struct {
        QString line;
        // Held as functions so that each cancel starts inside the loop, after the notifications
        // are up and closing has been made to fail.
        std::function<QCoro::Task<void>()> cancel;
    } cases[] = {
        {u"[Push] 取消通知失敗："_s, [&] { return sink->cancelRoom(5); }},
        {u"[Push] 取消通話通知失敗："_s, [&] { return sink->cancelCall(5); }},
        {u"[Push] 取消打訊息通知失敗："_s, [&] { return sink->cancelBuzz(8); }},
        {u"[Push] 清除通知失敗："_s, [&] { return sink->cancelAll(); }},
    };
    for (const auto& c : cases) {
        server->failClose = false;
        // All three are shown again on each pass, so whichever cancel is tried has something to
        // close. With nothing to close there would be no failure to print.
        await(sink->showChat(chatOf(5, u"chat"_s)));
        await(sink->showIncomingCall(call));
        await(sink->showBuzz(buzz, false, 0));
        server->failClose = true;
        // A new capture for each case, so a line printed by an earlier cancel can't satisfy a
        // later one.
        ConsoleCapture console;
        await(c.cancel());
        EXPECT_FALSE(console.starting(c.line).isEmpty()) << c.line.toStdString() << " in "
                                                         << console.lines.join(u'\n').toStdString();
    }
}

}  // namespace
