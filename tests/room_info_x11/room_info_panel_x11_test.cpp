// The room information panel inside the whole app on a wide window: opened from the conversation's
// header, its settings go to the server and the chat list follows the stored room.
#include "app.h"
#include "app_startup.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core_test_support.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/room_info/room_info_screen.h"
#include "foundation/clock/mirt_clock.h"
#include "host_x11/x11_test_keyboard.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the room information panel with real pointer clicks in the complete app and checks that
// one change shows up in several places. SetUp starts a development server, signs ana in through a
// stored token, waits for the chat list and only then opens room 10. The test changes the mute and
// the name in the panel and reads the result from the chat list, the conversation header, the
// panel and the stored room. Because each change travels through the server and the store, every
// step waits for its effect before the next click.
struct PanelTokens final : TokenStorage {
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

// Signed in as ana with the group "Team" (room 10, hers) open on a window wide enough for the panel.
class RoomInfoPanelX11 : public ::testing::Test {
protected:
    void SetUp() override {
        dev = devserver_e2e::startTeamServer(MirtClock::system());
        // Stored before the app starts, so start-up finds a session and goes straight to the chat
        // list.
        tokens->token = devserver_e2e::sessionToken(*dev, MirtClock::system(), u"ana"_s);
        // Must be set before mirtAppStart, as the server's address is not fixed beforehand.
        qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());

        AppStartup startup;
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        const QString dbDir = temp.path();
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        // Deleting a user's data is pointed at the same temporary folder as opening it, so both
        // work on the test's own files.
        startup.extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dbDir); }));
        HostContext host;
        host.window = window.get();
        mirtAppStart(host, std::move(startup));
        ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000));

        Router& router = container().read(appRouterProvider)->router();
        // Start-up does its own navigation to /chats; going to the room before that could be
        // undone by it.
        ASSERT_TRUE(waitUntil([&] { return router.current().fullLocation == u"/chats"_s; }, 20000))
            << router.current().fullLocation.toStdString();
        window->setGeometry(QRect(20, 20, 1400, 860));
        window->show();
        window->activateWindow();
        router.go(u"/chats/10"_s);
        // The route changes before the page is built, so the composer is the sign that the
        // conversation can be used.
        ASSERT_TRUE(waitUntil([&] { return visible(u"composerInput"_s); }, 20000))
            << router.current().fullLocation.toStdString();
    }

    void TearDown() override {
        window.reset();
        // The databases close in the background once the app is gone, and their folder must not be
        // removed before that.
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        mirtSetErrorSink({});
        mirtSetCaughtErrorSink({});
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        drainEvents();
    }

    // The check for a missing window keeps this usable while TearDown runs, after the window has
    // been reset.
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    ProviderContainer& container() const { return app()->container(); }
    // Searches afresh at each call, because a rebuilt list replaces its widgets and an older
    // pointer would no longer be good.
    QWidget* find(const QString& key) const { return mirtFindKey(key, window.get()).widget.data(); }
    bool visible(const QString& key) const {
        auto* w = find(key);
        return w && w->isVisible();
    }
    MirtKeyedListView* chatList() const { return app()->findChild<MirtKeyedListView*>(u"chatList"_s); }
    MirtRoomView stored(qint64 id) const {
        // Goes through the provider's list, which is empty here until it has a value. An id that
        // is not found gives a default-built view, not a failure.
        for (const auto& r : container().read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
            if (r.id == id) return r;
        }
        return {};
    }
    // A click as the pointer gives it: at the widget's centre on the screen, through the X server.
    void click(const QString& key) {
        // A control of a screen whose action still runs is disabled; its list is rebuilt after.
        ASSERT_TRUE(waitUntil([&] {
            // The screen is null while no panel is open, as for the click that opens it, and then
            // does not hold the click back.
            auto* screen = app()->findChild<RoomInfoScreen*>();
            return visible(key) && find(key)->isEnabled() && !(screen && screen->isBusy());
        })) << key.toStdString() << " not among "
                                                           << mirtVisibleKeys().join(u' ').toStdString();
        // Fetched again after the wait, since the widget seen in an earlier round may have been
        // replaced.
        auto* target = find(key);
        // The X server works in screen coordinates, so the widget's own centre has to be
        // translated.
        const QPoint at = target->mapToGlobal(target->rect().center());
        // Moved before the button goes down: X delivers a press to whatever lies under the pointer
        // at that moment.
        pointer.moveTo(at.x(), at.y());
        pointer.button(true);
        pointer.button(false);
    }
    // The screen as it is, kept when VELKIN_SHOT_DIR names a folder (to look at by hand).
    void keepShot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELKIN_SHOT_DIR");
        if (dir.isEmpty()) return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + u".png"_s);
    }

    // Declared first and so destroyed last, after the window and the server that are declared
    // below it.
    QTemporaryDir temp;
    std::unique_ptr<DevServer> dev;
    std::shared_ptr<PanelTokens> tokens = std::make_shared<PanelTokens>();
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    // Used here for its pointer functions; the clicks go through it instead of being sent to the
    // widget directly.
    X11TestKeyboard pointer;
};

TEST_F(RoomInfoPanelX11, MuteAndRenameFromThePanelReachTheChatList) {
    click(u"roomInfoButton"_s);
    ASSERT_TRUE(waitUntil([&] { return visible(u"roomInfoPanel"_s) && visible(u"muteSwitch"_s); }));
    auto* panel = find(u"roomInfoPanel"_s);
    // Shows that the panel contains the screen itself, which click() looks for when it waits for a
    // running action.
    EXPECT_TRUE(panel->findChild<RoomInfoScreen*>());
    // The panel sits beside the conversation, which stays open.
    EXPECT_TRUE(visible(u"composerInput"_s));
    // The starting point: without it, the icon found after muting could have been there all along.
    EXPECT_FALSE(chatList()->keys().contains(u"mutedIcon_10"_s));
    keepShot(u"panel_open"_s);

    click(u"muteSwitch"_s);
    // Switching on does not mute at once but offers durations, so a second click has to choose
    // one.
    click(u"mute_hour1"_s);
    ASSERT_TRUE(waitUntil([&] { return chatList()->keys().contains(u"mutedIcon_10"_s); }))
        << chatList()->keys().join(u' ').toStdString();
    // The list shows the mark and the stored room carries an end time, so the two are checked
    // against each other.
    EXPECT_TRUE(stored(10).mutedUntil.has_value());
    // The switch follows the stored room and may change later than the list, hence a wait of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QAbstractButton*>(find(u"muteSwitch"_s))->isChecked(); }));
    keepShot(u"panel_muted"_s);

    click(u"renameRoomButton"_s);
    ASSERT_TRUE(waitUntil([&] { return visible(u"renameField"_s); }));
    // The text is set directly and not typed; what is under test is the confirmation and what
    // follows from it.
    qobject_cast<QLineEdit*>(find(u"renameField"_s))->setText(u"週會"_s);
    click(u"confirmRenameButton"_s);
    ASSERT_TRUE(waitUntil([&] {
        // The row is found by its room key, so the check does not depend on where the room stands
        // in the list.
        const auto index = chatList()->indexOfKey(u"chatRoomTile_10"_s);
        return index.isValid() && index.data(Qt::DisplayRole).toString() == u"週會"_s;
    }));
    // The conversation's header and the panel's own name follow the same stored room.
    ASSERT_TRUE(waitUntil([&] {
        // Both labels are looked up in each round and tested for null, as either may be missing
        // while its part is being rebuilt.
        auto* title = qobject_cast<QLabel*>(find(u"roomTitle"_s));
        auto* name = qobject_cast<QLabel*>(find(u"roomInfoName"_s));
        return title && name && title->text() == u"週會"_s && name->text() == u"週會"_s;
    }));
    keepShot(u"panel_renamed"_s);

    // Muting off again from the panel clears the mark.
    click(u"muteSwitch"_s);
    // Switching off needs no choice of duration, so the single click is enough for the mark to go.
    ASSERT_TRUE(waitUntil([&] { return !chatList()->keys().contains(u"mutedIcon_10"_s); }));
    EXPECT_FALSE(stored(10).mutedUntil.has_value());
}

}  // namespace
