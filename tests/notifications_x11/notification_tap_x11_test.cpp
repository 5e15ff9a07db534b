// A desktop notification tapped in the whole app, and a meet-room entry told by the server: the
// app as the host starts it, its notifications going to a fake notification server on the test's
// session bus.
#include "app.h"
#include "app_startup.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core_test_support.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/clock/mirt_clock.h"
#include "notifications/fake_notification_server.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the complete app in a real window against a development server and a fake notification
// server on the session bus. SetUp prepares the bus name, a stored session and the server's
// address before the app starts, because start-up reads them, and returns once the app shows the
// chat list and its connection stands. The tests then act from outside, by sending as another
// user, tapping through the notification server or posting a control request, and wait for the
// window to react. TearDown takes the app down before the server it talks to.
struct TapTokens final : TokenStorage {
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<void> saveToken(QString t) override {
        token = t;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
    QCoro::Task<void> clearAll() override {
        token.reset();
        co_return;
    }
};

class NotificationTapX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // The name must be taken before the app starts, so that its first notification already
        // finds this server.
        ASSERT_TRUE(notifications.registerOnBus());
        dev = devserver_e2e::startTeamServer(MirtClock::system());
        // A session for ana is stored beforehand, so start-up finds her signed in and no login
        // page has to be passed.
        tokens->token = devserver_e2e::sessionToken(*dev, MirtClock::system(), u"ana"_s);
        // Passed through the environment, and so set before mirtAppStart; the address is known
        // only once the server is running.
        qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());

        AppStartup startup;
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        const QString dbDir = temp.path();
        // The opener captures the folder by value, since it is called long after SetUp has
        // returned. The databases stay in the temporary folder.
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        HostContext host;
        host.window = window.get();
        mirtAppStart(host, std::move(startup));
        // The central widget appears some time after mirtAppStart has returned, and container()
        // cannot be used before it exists.
        ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return location() == u"/chats"_s; }, 20000)) << location().toStdString();
        window->setGeometry(QRect(20, 20, 1100, 760));
        window->show();
        window->activateWindow();
        // The tests send right after this, and both depend on the server telling the app about it,
        // so the connection has to stand first.
        ASSERT_TRUE(waitUntil([&] {
            return container().read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected;
        }, 20000));
    }
    void TearDown() override {
        // Destroying the window takes the app with it; the databases are waited for next, while
        // their folder still exists.
        window.reset();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        // These handlers are global to the process, so they are emptied to keep one test's
        // handlers from reaching into the next.
        mirtSetErrorSink({});
        mirtSetCaughtErrorSink({});
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        drainEvents();
    }

    // Null before start-up has set the central widget and again after TearDown has reset the
    // window.
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    ProviderContainer& container() const { return app()->container(); }
    QString location() const {
        if (!app()) return {};
        return container().read(appRouterProvider)->router().current().fullLocation;
    }
    void post(const QString& from, qint64 roomId, const QString& text) {
        auto api = devserver_e2e::apiFor(*dev, MirtClock::system(), from);
        // Each message gets its own client id, so two posts cannot be taken for one message sent
        // twice.
        await(api->send(roomId, MirtSendBody{.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces), .text = text}));
    }
    void control(const QString& path, const QJsonObject& body) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, MirtClock::system());
        ApiOptions options;
        // The development routes are called with the server's control token in a header, not with
        // a user's session.
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.post(path, QJsonValue(body), options));
    }
    void keepShot(const QString& name) {
        // Screenshots are taken only when this variable names a folder, so an ordinary run writes
        // none.
        const QString dir = qEnvironmentVariable("VELKIN_SHOT_DIR");
        if (dir.isEmpty()) return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + u".png"_s);
    }

    FakeNotificationServer notifications;
    QTemporaryDir temp;
    std::unique_ptr<DevServer> dev;
    std::shared_ptr<TapTokens> tokens = std::make_shared<TapTokens>();
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
};

TEST_F(NotificationTapX11, ATappedChatNotificationRaisesTheWindowOnItsRoom) {
    post(u"ben"_s, 20, u"下午的 demo 記得帶轉接頭"_s);
    ASSERT_TRUE(waitUntil([&] { return notifications.shown.size() == 1; }, 10000));
    // The server chose the id, and the tap must name the same one to reach this notification.
    const uint id = notifications.shown.keys().first();
    EXPECT_EQ(notifications.shown.value(id).body, u"下午的 demo 記得帶轉接頭"_s);

    // Away in the tray; the tap brings it back on the room. (Without a window manager the X
    // server gives no focus, so being shown again is what raising looks like here.)
    window->hide();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    // Invokes the notification's default action, which is what a click on its body sends.
    notifications.invoke(id, u"default"_s);
    // Both must hold at the same moment: the window is back and the route has moved from /chats to
    // room 20.
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && location() == u"/chats/20"_s; }, 10000))
        << location().toStdString();
    keepShot(u"tap_opened_room"_s);
}

TEST_F(NotificationTapX11, TheServerTellingOfAMeetRoomEntryRaisesTheBanner) {
    // The entry names Ben as user 2 and ana as the target, the user this app is signed in as.
    control(u"/_dev/meet-room-enter"_s, QJsonObject{{u"code"_s, u"abcde12345"_s},
                                                    {u"roomName"_s, u"大會議室"_s},
                                                    {u"name"_s, u"Ben"_s},
                                                    {u"userId"_s, 2},
                                                    {u"targets"_s, QJsonArray{u"ana"_s}}});
    MirtSnackBar* banner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up again on each round, as the banner does not exist until the server's message
        // has arrived.
        banner = qobject_cast<MirtSnackBar*>(mirtFindKey(u"meetEnterBanner"_s, window.get()).widget.data());
        return banner && banner->isVisible();
    }, 10000)) << mirtVisibleKeys().join(u' ').toStdString();
    EXPECT_EQ(banner->text(), u"Ben 進入了「大會議室」"_s);
    keepShot(u"meet_enter_banner"_s);
}

}  // namespace
