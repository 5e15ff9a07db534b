// The sink over the session bus, against a fake org.freedesktop.Notifications that the test owns
// on the private bus it runs in (dbus-run-session).
#include "core_test_support.h"
#include "features/notifications/mirt_local_notifications.h"
#include "notifications/fake_notification_server.h"
#include "platform/notifications/freedesktop_notification_service.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The room id decides which notification a payload belongs to, so two payloads with the same id
// replace each other. The names are fixed for the tests to compare.
MirtPushPayload busChatOf(qint64 roomId, const QString& body) {
    MirtPushPayload p;
    p.roomId = roomId;
    p.senderName = u"Ben"_s;
    p.roomName = u"Team"_s;
    p.title = u"Team"_s;
    p.body = body;
    return p;
}

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so without a bus the tests stop
    // here with the hint.
    void SetUp() override { ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session"; }
    std::shared_ptr<MirtLocalNotifications> makeSink() {
        return std::make_shared<MirtLocalNotifications>(
            [] { return std::make_unique<FreedesktopNotificationService>(); });
    }
    // The handler writes into the fixture's list, so a test can check how many responses came and
    // what they held.
    bool init(MirtLocalNotifications& sink) {
        return await(sink.init([this](MirtNotificationResponse r) { responses.append(r); }));
    }
    // Lets the bus deliver what is on its way.
    void settle(FakeNotificationServer& server, qsizetype count) {
        EXPECT_TRUE(waitUntil([&] { return server.shown.size() == count; }));
    }
    QList<MirtNotificationResponse> responses;
};

TEST_F(FreedesktopNotificationsTest, ShowsReplacesAndClosesThroughTheServer) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOnBus());
    auto sink = makeSink();
    ASSERT_TRUE(init(*sink));

    await(sink->showChat(busChatOf(5, u"one"_s)));
    await(sink->showChat(busChatOf(5, u"two"_s)));
    // No waiting is needed: showChat finishes after the server has answered, and by then the
    // server has stored the entry.
    ASSERT_EQ(server.shown.size(), 1);
    // A reference into the hash, valid only until the next insertion; the checks that use it all
    // come before the call is shown.
    const auto& shown = server.shown.begin().value();
    EXPECT_EQ(shown.appName, u"Velkin"_s);
    EXPECT_EQ(shown.summary, u"Team"_s);
    EXPECT_EQ(shown.body, u"two"_s);
    // Actions travel as a flat list of key and label pairs. The key "default" stands for a click
    // on the notification itself.
    EXPECT_EQ(shown.actions, (QStringList{u"default"_s, u"開啟"_s}));
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"velkin"_s);
    // Leaves it to the server how long the notification stays.
    EXPECT_EQ(shown.expireTimeout, -1);

    auto call = busChatOf(5, u"來電"_s);
    call.type = u"call"_s;
    // The same number as the room on purpose: the call must get an entry of its own, and
    // cancelling it must leave the chat alone.
    call.callId = 5;
    await(sink->showIncomingCall(call));
    EXPECT_EQ(server.shown.size(), 2);
    await(sink->cancelCall(5));
    ASSERT_EQ(server.shown.size(), 1);
    EXPECT_EQ(server.shown.begin()->body, u"two"_s);

    await(sink->showChat(busChatOf(6, u"six"_s)));
    await(sink->showInfo(u"done"_s));
    // Rooms 5 and 6 and the info notice, all of which cancelAll has to remove.
    EXPECT_EQ(server.shown.size(), 3);
    await(sink->cancelAll());
    EXPECT_TRUE(server.shown.isEmpty());
}

TEST_F(FreedesktopNotificationsTest, AClickOnTheBodyHandsBackThePayload) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOnBus());
    auto sink = makeSink();
    ASSERT_TRUE(init(*sink));
    const auto chat = busChatOf(5, u"hi"_s);
    await(sink->showChat(chat));
    await(sink->showChat(busChatOf(6, u"other"_s)));
    uint id = 0;
    // The ids are the server's own, so the entry is found by its body. The second chat is there to
    // show that the click is matched to the right payload.
    for (auto it = server.shown.cbegin(); it != server.shown.cend(); ++it) {
        if (it->body == u"hi"_s) id = it.key();
    }
    ASSERT_NE(id, 0u);
    // These three signals leave on one connection and arrive in order. When the click's response
    // is there, the malformed signal and the "mirt_read" action have already been handled, so a
    // single response proves that neither produced one.
    server.sendMalformedAction();
    server.invoke(id, u"mirt_read"_s);
    server.invoke(id, u"default"_s);
    ASSERT_TRUE(waitUntil([&] { return !responses.isEmpty(); }));
    ASSERT_EQ(responses.size(), 1);
    // A click on the body is told by the missing action id and input; the payload alone says what
    // was clicked.
    EXPECT_FALSE(responses[0].actionId);
    EXPECT_FALSE(responses[0].input);
    EXPECT_EQ(MirtPushPayload::decode(responses[0].payload), chat);

    // Closed by the server: forgotten, so a late click finds nothing.
    server.CloseNotification(id);
    server.invoke(id, u"default"_s);
    await(sink->showChat(busChatOf(6, u"again"_s)));  // a round trip after both signals
    EXPECT_EQ(responses.size(), 1);
}

// The same text goes to two servers. One without "body-markup" shows characters as they are, so
// escaping would put "&lt;" before the user; one with it would read "<b>" as a tag.
TEST_F(FreedesktopNotificationsTest, BodiesAreEscapedOnlyWhereTheServerReadsMarkup) {
    const struct {
        QStringList capabilities;
        QString body;
    } cases[] = {
        {{u"body"_s}, u"<b>x</b> & y"_s},
        {{u"body"_s, u"body-markup"_s}, u"&lt;b&gt;x&lt;/b&gt; &amp; y"_s},
    };
    for (const auto& c : cases) {
        // Made anew on each pass because the capabilities are set at construction. The destructor
        // gives the bus name back, without which registering on the second pass would fail.
        FakeNotificationServer server(c.capabilities);
        ASSERT_TRUE(server.registerOnBus());
        auto sink = makeSink();
        ASSERT_TRUE(init(*sink));
        await(sink->showChat(busChatOf(5, u"<b>x</b> & y"_s)));
        ASSERT_EQ(server.shown.size(), 1);
        EXPECT_EQ(server.shown.begin()->body, c.body);
    }
}

// No server owns the name at first, so init reports the failure and the later calls return
// quietly.
TEST_F(FreedesktopNotificationsTest, WithoutAServerInitFailsOnceAndShowsAreSkipped) {
    ReporterCapture console;
    auto sink = makeSink();
    EXPECT_FALSE(init(*sink));
    EXPECT_FALSE(sink->isReady());
    await(sink->showChat(busChatOf(5, u"hi"_s)));
    await(sink->cancelRoom(5));
    await(sink->cancelAll());
    // One line for the failed init and none from the three calls after it.
    EXPECT_EQ(console.lines.filter(u"本機通知初始化失敗"_s).size(), 1) << console.lines.join(u'\n').toStdString();
    // The cancels are skipped, not tried and failed, so they print no failure line.
    EXPECT_TRUE(console.starting(u"[Push]"_s).isEmpty());

    // A server that comes later is found by the next init.
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOnBus());
    EXPECT_TRUE(init(*sink));
    await(sink->showChat(busChatOf(5, u"hi"_s)));
    EXPECT_EQ(server.shown.size(), 1);
}

}  // namespace
