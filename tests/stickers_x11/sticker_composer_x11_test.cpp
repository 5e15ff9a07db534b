// Stickers inside the whole app: a staff member opens the composer's sticker panel, sends a
// sticker that the conversation then shows, and reaches the management page from the panel.
#include "app.h"
#include "app_startup.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/key_finder.h"
#include "core_test_support.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/stickers/manage/sticker_manage_screen.h"
#include "foundation/clock/mirt_clock.h"
#include "host_x11/x11_test_keyboard.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Holds the session token in memory. SetUp writes the field directly before the app starts, so the
// app finds a session and needs no login; with a single value to keep, deleteToken and clearAll do
// the same.
struct StickerWalkTokens final : TokenStorage {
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

// Signed in as ana (staff) with two packs of her own and the group "Team" (room 10) open.
class StickerComposerX11 : public ::testing::Test {
protected:
    // Prepares the account on the server first and starts the app last, so the app's first load
    // already finds the two packs. Everything runs on the system clock, hence the long real-time
    // limits of 20 seconds.
    void SetUp() override {
        dev = devserver_e2e::startTeamServer(MirtClock::system());
        api = devserver_e2e::apiFor(*dev, MirtClock::system(), u"ana"_s);
        QStringList ids;
        // Looks the packs up by name because their ids come from the server. The ids are collected
        // in library order, whatever order the names are tested in.
        for (const auto& p : await(api->stickerPacks(MirtStickerScope::all))) {
            if (p.name == u"辦公室貓咪"_s) cats = p;
            if (p.name == u"辦公室貓咪"_s || p.name == u"小表情"_s) ids << p.id;
        }
        // Stops here if the pack was not found or is empty, since the test takes its first sticker
        // without checking.
        ASSERT_FALSE(cats.stickers.isEmpty());
        await(api->setMyStickerPacks(ids));
        // The token is for the same user as api, so the test can check on the server what the app
        // did.
        tokens->token = devserver_e2e::sessionToken(*dev, MirtClock::system(), u"ana"_s);
        // Has to be set before mirtAppStart, so that the app talks to this server from its first
        // request.
        qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());

        AppStartup startup;
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        // The opener and the cleaner each hold a copy of the same folder path, so the cleaner
        // deletes the files the opener created, and both stay within the temporary folder.
        const QString dbDir = temp.path();
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        startup.extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dbDir); }));
        HostContext host;
        // The host gets a plain pointer; the fixture keeps ownership and destroys the window in
        // TearDown.
        host.window = window.get();
        mirtAppStart(host, std::move(startup));
        ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000));

        Router& router = this->router();
        // Waits for the app's own first navigation to end before going to the room, so that it
        // cannot replace the room's route afterwards.
        ASSERT_TRUE(waitUntil([&] { return router.current().fullLocation == u"/chats"_s; }, 20000))
            << router.current().fullLocation.toStdString();
        // Clicks go to screen coordinates, so the window needs a known place and size and must be
        // shown and active before the first one.
        window->setGeometry(QRect(20, 20, 1200, 820));
        window->show();
        window->activateWindow();
        router.go(u"/chats/10"_s);
        ASSERT_TRUE(waitUntil([&] { return visible(u"composerInput"_s); }, 20000))
            << router.current().fullLocation.toStdString();
    }

    // The order matters. The window goes first because it owns the app, which still uses the
    // databases and the server. Then the databases must finish closing before the temporary folder
    // disappears, and the client goes before the server it talks to.
    void TearDown() override {
        window.reset();
        await(MirtDatabase::waitAllClosing());
        api.reset();
        dev.reset();
        // Clears the global handlers so that none of them stays behind for the next test.
        mirtSetErrorSink({});
        mirtSetCaughtErrorSink({});
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        drainEvents();
    }

    // Null until the app has become the central widget, which is what SetUp waits for. router()
    // does not check for that, so it may be used only after this wait.
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    Router& router() const { return app()->container().read(appRouterProvider)->router(); }
    QWidget* find(const QString& key) const { return mirtFindKey(key, window.get()).widget.data(); }
    bool visible(const QString& key) const {
        auto* w = find(key);
        return w && w->isVisible();
    }
    // A click as the pointer gives it: at the widget's centre on the screen, through the X server.
    void click(const QString& key) {
        // A widget can appear late or start disabled, so this waits for both. On failure the
        // visible keys are printed to show what was on screen instead.
        ASSERT_TRUE(waitUntil([&] { return visible(key) && find(key)->isEnabled(); }))
            << key.toStdString() << " not among " << mirtVisibleKeys().join(u' ').toStdString();
        auto* target = find(key);
        const QPoint at = target->mapToGlobal(target->rect().center());
        pointer.moveTo(at.x(), at.y());
        pointer.button(true);
        pointer.button(false);
    }
    // The sticker as a message of the conversation shows it, outside the panel.
    bool shownInTimeline(const QString& stickerId) const {
        auto* panel = find(u"stickerPanel"_s);
        // The panel can show the same sticker under the same object name, so views inside it are
        // skipped. With no panel found, a visible view is enough.
        for (auto* view : window->findChildren<MirtStickerView*>(u"sticker_"_s + stickerId)) {
            if (view->isVisible() && !(panel && panel->isAncestorOf(view))) return true;
        }
        return false;
    }
    // The screen as it is, kept when VELKIN_SHOT_DIR names a folder (to look at by hand).
    void keepShot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELKIN_SHOT_DIR");
        if (dir.isEmpty()) return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + u".png"_s);
    }

    // Declared first and so destroyed last, after the other members that may still have files in
    // the folder.
    QTemporaryDir temp;
    std::unique_ptr<DevServer> dev;
    std::unique_ptr<MirtChatApi> api;
    MirtStickerPackView cats;
    std::shared_ptr<StickerWalkTokens> tokens = std::make_shared<StickerWalkTokens>();
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    // Drives the mouse as well as the keys: click uses it to move, press and release.
    X11TestKeyboard pointer;
};

TEST_F(StickerComposerX11, AStickerFromThePanelReachesTheRoomAndThePanelLeadsToManagement) {
    const QString id = cats.stickers.first().id;
    click(u"stickerButton"_s);
    ASSERT_TRUE(waitUntil([&] { return visible(u"stickerCell_"_s + id); }, 20000))
        << mirtVisibleKeys().join(u' ').toStdString();
    keepShot(u"sticker_panel"_s);

    click(u"stickerCell_"_s + id);
    // Asks the server itself, so a sticker drawn only locally does not pass. The await inside the
    // condition runs the event loop too, so the app keeps working while the test polls.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : await(api->messages(10, 20)).messages) {
            if (m.sticker() && m.sticker()->id == id) return true;
        }
        return false;
    }, 20000));
    // The second half of the proof: the message must also be visible in the room, outside the
    // panel.
    ASSERT_TRUE(waitUntil([&] { return shownInTimeline(id); }, 20000));
    keepShot(u"sticker_sent"_s);

    // The panel is not opened again, so this click also requires that it stayed open after
    // sending.
    click(u"stickerPanelManage"_s);
    // Both conditions are needed: the route alone can change before the screen is visible.
    ASSERT_TRUE(waitUntil([&] {
        auto* screen = window->findChild<StickerManageScreen*>();
        return router().current().fullLocation == u"/stickers"_s && screen && screen->isVisible();
    }, 20000)) << router().current().fullLocation.toStdString();
    keepShot(u"sticker_manage"_s);
}

}  // namespace
