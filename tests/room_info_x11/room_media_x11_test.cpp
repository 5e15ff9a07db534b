// The room's album in the whole app, as scripts/run starts it: the development back end with the
// demo seed, signed in as mei, the seeded materials room open with its information panel; the
// album shows the seeded pictures and a tile, clicked through the X server, opens the viewer
// route with the whole album.
#include "app.h"
#include "app_startup.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/key_finder.h"
#include "core_test_support.h"
#include "devserver/dev_server.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/room_info/room_info_media.h"
#include "features/viewer/models/viewer_args.h"
#include "foundation/clock/mirt_clock.h"
#include "host_x11/x11_test_keyboard.h"
#include "core/network/api_client.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Holds the session token in memory. SetUp fills it and the app is given the same object through
// tokenStorageProvider, so the app starts already signed in and the test leaves no token behind on
// the machine.
struct AlbumTokens final : TokenStorage {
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

class RoomAlbumX11 : public ::testing::Test {
protected:
    // The order matters: the server must run before its address and control token are used, and
    // the token, the environment variable and the overrides must be in place before mirtAppStart.
    // A failed ASSERT here ends SetUp at once, and GoogleTest then skips the test body but still
    // runs TearDown.
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_DEMO);
        dev = std::make_unique<DevServer>(options);
        dev->start();
        ApiClient control(ApiClientSettings{dev->baseUrl()}, MirtClock::system());
        ApiOptions controlOptions;
        // The request names a user and carries no password; the server's control token goes along
        // as a header instead.
        controlOptions.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto session = await(
            control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, u"mei"_s}}), controlOptions));
        tokens->token = session.data[u"data"_s][u"token"_s].toString();
        // Set once the server has started, so the app talks to this server's address and not to
        // one left in the environment.
        qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());

        AppStartup startup;
        // Preferences held in memory start empty on each run, so a setting from an earlier run
        // can't change the layout.
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        // Copied by value into both lambdas, which are called after SetUp has returned. The opener
        // and the cleaner must name the same folder, or the cleaner would look for a user's files
        // where none were opened.
        const QString dbDir = temp.path();
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        startup.extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dbDir); }));
        HostContext host;
        // A plain pointer: the fixture keeps ownership of the window and destroys it in TearDown.
        host.window = window.get();
        mirtAppStart(host, std::move(startup));
        // The app counts as started once an App is the window's central widget; container() and
        // router() can't be used before that.
        ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000));
        Router& router = container().read(appRouterProvider)->router();
        ASSERT_TRUE(waitUntil([&] { return router.current().fullLocation == u"/chats"_s; }, 20000))
            << router.current().fullLocation.toStdString();
        // A fixed place and size, so the album's layout and the saved pictures don't depend on the
        // window manager's choice.
        window->setGeometry(QRect(20, 20, 1400, 860));
        window->show();
        window->activateWindow();
    }
    // Window first: the App is its central widget and goes with it, and only then can the wait see
    // the databases closing. The server stays up until that is done, and the error hooks are
    // cleared last so they don't reach into the next test.
    void TearDown() override {
        window.reset();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        mirtSetErrorSink({});
        mirtSetCaughtErrorSink({});
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        drainEvents();
    }

    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    // Dereferences app(), so it may be called only between the end of SetUp's first wait and the
    // reset of the window.
    ProviderContainer& container() const { return app()->container(); }
    Router& router() const { return container().read(appRouterProvider)->router(); }
    QWidget* find(const QString& key) const { return mirtFindKey(key, window.get()).widget.data(); }
    bool visible(const QString& key) const {
        auto* w = find(key);
        return w && w->isVisible();
    }
    // Gives 0 both while the room list is still loading and when no room has the name. Callers
    // therefore poll it until it is non-zero.
    qint64 roomNamed(const QString& name) const {
        for (const auto& r : container().read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
            if (r.name == name) return r.id;
        }
        return 0;
    }
    // At the widget's centre on the screen, through the X server; scrolled into view first.
    void click(const QString& key) {
        // ASSERT leaves only this helper, not the calling test, so a widget that never appears is
        // reported here with the keys that are visible, and again by the caller's next wait.
        ASSERT_TRUE(waitUntil([&] { return visible(key) && find(key)->isEnabled(); }))
            << key.toStdString() << " not among " << mirtVisibleKeys().join(u' ').toStdString();
        auto* target = find(key);
        // Walks up to the nearest enclosing scroll area and stops there, keeping a margin of 40
        // pixels above and below the target.
        for (QWidget* w = target->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(target, 0, 40);
                break;
            }
        }
        // The scroll has to take effect before the position is read, otherwise the pointer would
        // go to where the widget was.
        drainEvents();
        const QPoint at = target->mapToGlobal(target->rect().center());
        pointer.moveTo(at.x(), at.y());
        // Press and release go to the X server and come back as events, so the click has had no
        // effect yet when this returns; callers wait for its result.
        pointer.button(true);
        pointer.button(false);
    }
    // Does nothing unless VELKIN_SHOT_DIR is set. The picture is of the whole primary screen, not
    // only the app's window.
    void keepShot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELKIN_SHOT_DIR");
        if (dir.isEmpty()) return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + u".png"_s);
    }

    // Declared first and so destroyed last: the database files in it are closed before the folder
    // is removed.
    QTemporaryDir temp;
    std::unique_ptr<DevServer> dev;
    std::shared_ptr<AlbumTokens> tokens = std::make_shared<AlbumTokens>();
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    X11TestKeyboard pointer;
};

TEST_F(RoomAlbumX11, TheAlbumShowsTheSeededPicturesAndOpensTheViewerWithAllOfThem) {
    qint64 roomId = 0;
    // The condition also stores the id: each poll assigns roomId, and the wait ends at the first
    // non-zero value.
    ASSERT_TRUE(waitUntil([&] { return (roomId = roomNamed(u"設計素材庫"_s)) != 0; }, 20000));
    router().go(u"/chats/"_s + QString::number(roomId));
    ASSERT_TRUE(waitUntil([&] { return visible(u"composerInput"_s); }, 20000));
    // The room's page of messages is stored once the conversation shows its newest message.
    ASSERT_TRUE(waitUntil([&] {
        return await(container().read(mirtChatRepositoryProvider)->database().latestMessages(roomId)).size() >= 36;
    }, 20000));
    click(u"roomInfoButton"_s);
    ASSERT_TRUE(waitUntil([&] {
        // The title is null until the panel is built, and its count may change as the album loads,
        // so both are polled together.
        auto* title = qobject_cast<QLabel*>(find(u"roomAlbumTitle"_s));
        return title && title->text() == u"相簿（43）"_s;
    }, 20000)) << mirtVisibleKeys().join(u' ').toStdString();
    auto* grid = find(u"roomAlbumGrid"_s);
    ASSERT_TRUE(grid);
    // The tiles come in the order they were added to the grid, which lets tiles.at(2) stand for
    // the third picture below. The album holds 43 pictures but the panel shows 30 of them.
    const auto tiles = grid->findChildren<RoomAlbumTile*>();
    ASSERT_EQ(tiles.size(), 30);
    // The seeded pictures load from the server (no thumbnails: the pictures themselves).
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(tiles.begin(), tiles.end(),
                           [](RoomAlbumTile* t) { return t->picture() == RoomAlbumTile::Picture::ready; });
    }, 20000));
    auto* files = qobject_cast<QLabel*>(find(u"roomFilesTitle"_s));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->text(), u"檔案（3）"_s);
    if (auto* area = qobject_cast<QScrollArea*>(find(u"roomInfoList"_s))) area->ensureWidgetVisible(grid, 0, 0);
    drainEvents();
    keepShot(u"album_panel"_s);

    // The name is copied before the click, since the panel's tiles need not outlive the change of
    // route.
    const QString third = tiles.at(2)->objectName();
    click(third);
    ASSERT_TRUE(waitUntil([&] { return router().current().path == u"/viewer"_s; }, 10000))
        << router().current().fullLocation.toStdString();
    // The pointer form of any_cast gives null for another type instead of throwing. The result
    // points into the current route, so it holds only while the viewer stays open.
    const auto* args = std::any_cast<ViewerArgs>(&router().current().extra);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->files.size(), 43) << "the whole album, not only the 30 shown";
    EXPECT_EQ(args->index, 2);
    // The index alone could be right in a differently ordered list, so the id behind it is
    // compared with the clicked tile's key as well.
    EXPECT_EQ(u"albumTile_"_s + args->files.at(2).id, third);
    EXPECT_EQ(args->roomId, roomId);
    EXPECT_TRUE(args->canSend) << "mei may post in the room";
    EXPECT_FALSE(args->canRotate);
    ASSERT_TRUE(args->fileMessageIds);
    // 46 entries against 43 pictures: the ids cover more than the album, so this list can't be
    // matched with files by size.
    EXPECT_EQ(args->fileMessageIds->size(), 46);
    ASSERT_TRUE(waitUntil([&] { return visible(u"ViewerPage"_s); }, 10000));
    drainEvents(20);
    keepShot(u"album_viewer"_s);
}

}  // namespace
