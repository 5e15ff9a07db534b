/*
 * Runs the whole app in an X11 window against a development server and drives screenshot sessions
 * with synthetic keys and mouse moves. A session starts from the hot key or the composer's button,
 * goes through a drag and a click on the overlay, and is judged by what leaves the app: a
 * clipboard image, a message another member can read, or a system notification. The fixture signs
 * in, opens a room and waits for the hot key before a test begins. Input takes effect only as
 * events are handled, so a gesture is followed by a wait for its result. Positions are screen
 * pixels on a 1440 × 900 display.
 */
#include "app.h"
#include "app_startup.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/desktop/host_hooks.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core_test_support.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/screenshot/overlay/screenshot_overlay.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_controller.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/channel/method_channel.h"
#include "foundation/clock/mirt_clock.h"
#include "host/host_services.h"
#include "host_x11/x11_test_keyboard.h"
#include "notifications/fake_notification_server.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Keeps the token in memory. SetUp fills it before the app starts, so startup finds a stored
// session and goes to the chats without a sign-in form.
struct ShotTokens final : TokenStorage {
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

// Another program pastes: the clipboard is served by this process's loop meanwhile.
QByteArray shotPaste() {
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-t"_s, u"image/png"_s, u"-o"_s});
    // QProcess::waitForFinished would not do here: it blocks the loop that has to hand xclip the
    // image, so each side would wait for the other.
    EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
    // NotRunning is also the state after a failed start. The output is then empty, and the
    // caller's PNG decoding fails.
    return xclip.readAllStandardOutput();
}

// The whole app in the host's window, as the host program starts it, signed in as ana with the
// group "Team" (room 10) open.
class ScreenshotSessionX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(notifications.registerOnBus());
        dev = devserver_e2e::startTeamServer(MirtClock::system());
        tokens->token = devserver_e2e::sessionToken(*dev, MirtClock::system(), u"ana"_s);
        // Set before mirtAppStart, so the address is in the environment when the app starts.
        qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());
        services = std::make_unique<HostServices>(
            channels, HostServicesOptions{{}, {}, temp.filePath(u"velkin.desktop"_s)});
        services->setMainWindow(window.get());

        AppStartup startup;
        startup.openPreferences = [this] { return preferences; };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        // The opener and the cleaner have to work on the same directory, so both capture this one
        // copy.
        const QString dbDir = temp.path();
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        startup.extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [dbDir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dbDir); }));
        // The overlay must show on its own frame, never because the wait for it ran out.
        ScreenshotTuning tuning;
        // Ten minutes against the 20 seconds a test waits: if the frame never comes, the wait for
        // the overlay fails instead of passing on the fallback.
        tuning.nextFrameMs = 10 * 60 * 1000;
        startup.extraOverrides.push_back(screenshotTuningProvider.overrideWithValue(tuning));
        HostContext host;
        // The context takes plain pointers to fixture members, so these have to outlive the
        // running app. TearDown destroys the window first, while channels and hooks stay until the
        // fixture itself goes.
        host.window = window.get();
        host.channels = &channels;
        host.hooks = &hooks;
        mirtAppStart(host, std::move(startup));
        ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000));

        // Signed in from the stored token: the chat list comes, then the room is opened.
        Router& router = container().read(appRouterProvider)->router();
        ASSERT_TRUE(waitUntil([&] { return router.current().fullLocation == u"/chats"_s; }, 20000))
            << router.current().fullLocation.toStdString();
        router.go(u"/chats/10"_s);
        ASSERT_TRUE(waitUntil([&] { return input() && input()->isVisible(); }, 20000))
            << router.current().fullLocation.toStdString();
        // Neither at the origin nor as large as the screen, so overlayUp can tell the two states
        // apart and a test can see the window come back.
        window->setGeometry(QRect(120, 90, 1000, 700));
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        // Registration finishes some time after startup. A chord pressed before that would start
        // no session.
        ASSERT_TRUE(waitUntil([&] {
            return std::holds_alternative<ScreenshotHotkeyRegistered>(container().read(screenshotHotkeyProvider));
        }, 20000));
        // Counts presses at the backend, independently of the controller. This is how a test knows
        // that a press arrived even when it changes nothing on the screen.
        presses = container().read(screenshotHotkeyBackendProvider)->pressed().listen([this](const std::monostate&) {
            ++pressCount;
        });
    }

    // Takes things down against the order of use: the listener before the container it came from,
    // the window with the app before the host services, and the server last, once the databases
    // have closed.
    void TearDown() override {
        presses.cancel();
        window.reset();
        services.reset();
        // Databases may still be closing after the window is gone, and their files lie in the
        // temporary directory that goes with the fixture.
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        // These handlers are set by free functions, not held by the fixture, so they are emptied
        // here to keep one test's app from receiving the next one's errors.
        mirtSetErrorSink({});
        mirtSetCaughtErrorSink({});
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        drainEvents();
    }

    // Null until startup has made the App the central widget, and again once TearDown has dropped
    // the window. The accessors below dereference it unchecked, so they are for use after SetUp's
    // wait for it.
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    ProviderContainer& container() const { return app()->container(); }
    QWidget* input() const { return app()->findChild<QWidget*>(u"composerInput"_s); }
    std::shared_ptr<ScreenshotController> controller() const {
        return container().notifier(screenshotControllerProvider);
    }
    ScreenshotOverlay* overlay() const { return app()->findChild<ScreenshotOverlay*>(u"screenshotOverlay"_s); }

    // The overlay drawn over the whole screen, in front.
    bool overlayUp() const {
        auto* shown = overlay();
        // The phase alone is not enough. The main window itself has to cover the screen and be
        // active, or the drag that follows could land elsewhere.
        return shown && shown->isVisible() && controller()->state().phase == ScreenshotPhase::overlay &&
               window->geometry() == QRect(0, 0, 1440, 900) && window->isActiveWindow();
    }
    // Says nothing about the window's geometry or focus. A test that cares about those waits for
    // them separately.
    bool idle() const { return controller()->state().phase == ScreenshotPhase::idle && !controller()->busy(); }

    void hotkey() { keyboard.chord({kXkControl, kXkAlt, 's'}); }
    void drag(QPoint from, QPoint to) {
        keyboard.moveTo(from.x(), from.y());
        keyboard.button(true);
        // A stop halfway gives the overlay a move with the button held before the end point: (400,
        // 300) to (600, 400) passes through (500, 350).
        keyboard.moveTo((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        keyboard.moveTo(to.x(), to.y());
        keyboard.button(false);
    }
    void click(const QString& key) {
        // With an overlay present only its own widgets are searched; otherwise the key is looked
        // up in the app.
        auto* target = overlay() ? overlay()->findChild<QWidget*>(key) : app()->findChild<QWidget*>(key);
        // A failed assertion leaves only this function, and the calling test runs on to its next
        // step.
        ASSERT_TRUE(target && target->isVisible()) << key.toStdString();
        // The synthetic pointer works in screen coordinates, so the widget's centre is mapped out
        // of its own.
        const QPoint at = target->mapToGlobal(target->rect().center());
        keyboard.moveTo(at.x(), at.y());
        keyboard.button(true);
        keyboard.button(false);
    }

    FakeNotificationServer notifications;
    QTemporaryDir temp;
    std::unique_ptr<DevServer> dev;
    std::shared_ptr<ShotTokens> tokens = std::make_shared<ShotTokens>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    MethodChannelRegistry channels;
    MirtHostHooks hooks;
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    std::unique_ptr<HostServices> services;
    X11TestKeyboard keyboard;
    Subscription presses;
    int pressCount = 0;
};

TEST_F(ScreenshotSessionX11, HotKeyCopiesTheDraggedRegionAndPutsTheWindowBack) {
    // Focus is put on the composer first, so that its return after the session can be checked.
    input()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == input(); }));
    const QRect before = window->geometry();

    hotkey();
    ASSERT_TRUE(waitUntil([&] { return overlayUp(); }, 20000));
    ScreenshotOverlay* shown = overlay();
    EXPECT_EQ(shown->geometry(), QRect(0, 0, 1440, 900));
    // One pixel per logical unit is what lets the drag's coordinates reappear unchanged as the
    // selection and as the PNG's size.
    EXPECT_DOUBLE_EQ(shown->pixelsPerLogical(), 1.0);

    drag({400, 300}, {600, 400});
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->selection().has_value(); }));
    // The end point is exclusive: 600 - 400 = 200 wide and 400 - 300 = 100 high.
    EXPECT_EQ(*shown->selection(), (PixelRect{400, 300, 200, 100}));

    // A second press during the overlay only brings it forward: same overlay, same selection.
    hotkey();
    // The first press made the count 1, so 2 proves that the second one arrived. Draining the
    // events then gives the app its chance to react before the checks that nothing changed.
    ASSERT_TRUE(waitUntil([&] { return pressCount == 2; }));
    drainEvents();
    EXPECT_EQ(overlay(), shown);
    EXPECT_EQ(*shown->selection(), (PixelRect{400, 300, 200, 100}));
    EXPECT_TRUE(overlayUp());

    click(u"screenshotCopy"_s);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));
    // Going idle is not the end of it: geometry, activation and focus come back through the window
    // system and may arrive later.
    ASSERT_TRUE(waitUntil([&] {
        return window->geometry() == before && window->isActiveWindow() && QApplication::focusWidget() == input();
    }, 20000)) << window->isActiveWindow() << " "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    ASSERT_TRUE(controller()->state().notice);
    EXPECT_EQ(controller()->state().notice->text, u"已複製到剪貼簿"_s);

    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(shotPaste(), "PNG"));
    EXPECT_EQ(pasted.size(), QSize(200, 100));
}

TEST_F(ScreenshotSessionX11, ComposerButtonSendsAnImageMessageToTheOpenRoom) {
    // No overlay exists yet, so this click finds its button in the app.
    click(u"screenshotButton"_s);
    ASSERT_TRUE(waitUntil([&] { return overlayUp(); }, 20000));
    drag({300, 200}, {500, 300});
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->selection().has_value(); }));
    click(u"screenshotSend"_s);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));

    // Ben, another member of the room, sees it.
    auto ben = devserver_e2e::apiFor(*dev, MirtClock::system(), u"ben"_s);
    // Anchored at both ends, so a longer name that merely contains the pattern does not match.
    const QRegularExpression name(u"^截圖_[0-9]{8}_[0-9]{6}\\.png$"_s);
    std::optional<MirtMessageView> sent;
    // Asks the server again on each try, until a message with exactly one file of that name turns
    // up.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : await(ben->messages(10, 5)).messages) {
            if (m.files.size() == 1 && name.match(m.files.front().name).hasMatch()) sent = m;
        }
        return sent.has_value();
    }, 20000));
    EXPECT_EQ(sent->files.front().kind, MirtFileKind::image);
    EXPECT_EQ(sent->files.front().mime, u"image/png"_s);
}

TEST_F(ScreenshotSessionX11, ASessionFromBehindAnotherWindowSaysItThroughTheSystem) {
    // Another window takes the focus, so the app is in the background when the hot key is pressed.
    keyboard.showFocusedWindow(20, 20, 300, 200);
    ASSERT_TRUE(waitUntil([&] { return !window->isActiveWindow(); }));

    hotkey();
    ASSERT_TRUE(waitUntil([&] { return overlayUp(); }, 20000));
    drag({100, 100}, {260, 220});
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->selection().has_value(); }));
    click(u"screenshotCopy"_s);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 20000));

    // Waiting for an entry also makes the begin() below valid.
    ASSERT_TRUE(waitUntil([&] { return !notifications.shown.isEmpty(); }, 20000));
    const auto shownNotice = notifications.shown.begin().value();
    EXPECT_EQ(shownNotice.summary, u"Velkin截圖"_s);
    EXPECT_EQ(shownNotice.body, u"已複製到剪貼簿"_s);
    // Not as a snack bar of the app.
    EXPECT_FALSE(controller()->state().notice);
}

}  // namespace
