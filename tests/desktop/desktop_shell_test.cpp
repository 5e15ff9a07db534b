/*
 * Drives the desktop shell through start, saving of bounds, close, tray, unread count and exit.
 * Most tests use fakes for the window, screens, tray and databases. The fakes log calls and throw
 * on request, and events are fired by hand through the handlers the shell installs. Debounces and
 * exit limits run on a fake clock, while dialogs and streams need the real event loop, so tests
 * either advance the clock or pump events. The last two tests put the same shell over a signed-in
 * session with real rooms and databases.
 */
#include "desktop/desktop_shell.h"

#include "core/desktop/desktop_settings.h"
#include "core/desktop/host_channels.h"
#include "core/providers/app_providers.h"
#include "desktop/desktop_shell_rules.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "foundation/stream/stream.h"
#include "support/await.h"
#include "support/console_capture.h"
#include "support/counting_preferences.h"
#include "support/fake_clock.h"
#include "support/dev_team_page_rig.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// The single display the shell sees unless a test changes the list. The fake window centres itself
// on it too.
const QRectF kShellDisplay(0, 25, 1440, 875);

// A window that is only state plus a log of calls. Tests set its flags to play the system's part
// and read the log to check what the shell did and in which order.
class FakeDesktopWindow final : public DesktopWindow {
public:
    std::function<void(DesktopWindowEvent)> handler;
    QRectF rect{0, 0, 800, 600};
    // When set, bounds() reports this instead of the rectangle last given, like a window system
    // that puts the window elsewhere.
    std::optional<QRectF> readBack;
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool hideFails = false;
    // When false, nextFrame waits on the completer below, so the shell's own time limit has to end
    // the wait.
    bool frameComes = true;
    bool failReady = false;
    QStringList calls;
    // A real widget shown and hidden together with the fake, since the tray hint dialog needs a
    // real parent. Not owned here, and may be null.
    QWidget* ui = nullptr;
    Completer<void> frame;

    void setEventHandler(std::function<void(DesktopWindowEvent)> h) override { handler = std::move(h); }
    // Besides failing on request this clears the maximized and minimized flags, so a window that
    // ends up maximized was made so by the shell afterwards.
    QCoro::Task<void> waitUntilReadyToShow(QSizeF) override {
        if (failReady) throw MirtError(u"window manager gone"_s);
        maximized = minimized = false;
        co_return;
    }
    void show() override {
        visible = true;
        calls << u"show"_s;
        if (ui) ui->show();
    }
    void focus() override { calls << u"focus"_s; }
    // Throws before anything changes, so a failed hide leaves the window visible and nothing in
    // the log.
    void hide() override {
        if (hideFails) throw MirtError(u"window gone"_s);
        visible = false;
        calls << u"hide"_s;
        if (ui) ui->hide();
    }
    void maximize() override {
        maximized = true;
        calls << u"maximize"_s;
    }
    bool isMaximized() const override { return maximized; }
    bool isMinimized() const override { return minimized; }
    // The shell reads back through here after setBounds, which is where readBack takes effect.
    QRectF bounds() const override { return readBack ? *readBack : rect; }
    void setBounds(const QRectF& r) override {
        rect = r;
        calls << u"setBounds %1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    void setSize(QSizeF s) override {
        rect.setSize(s);
        calls << u"setSize %1x%2"_s.arg(s.width()).arg(s.height());
    }
    void center() override {
        rect.moveCenter(kShellDisplay.center());
        calls << u"center"_s;
    }
    void unmountUi() override { calls << u"unmount"_s; }
    QCoro::Task<void> nextFrame() override {
        if (frameComes) co_return;
        co_await frame;
    }
    // A hidden window offers no parent for dialogs.
    QWidget* dialogParent() const override { return visible ? ui : nullptr; }
    // Needs the shell to have installed its handler first; calling an empty std::function throws.
    void fire(DesktopWindowEvent e) { handler(e); }
};

// Displays are read anew at each call, so a test may change the list or make the reading fail
// before init.
class FakeDesktopScreens final : public DesktopScreens {
public:
    QList<QRectF> list{kShellDisplay};
    bool fail = false;
    QList<QRectF> displays() const override {
        if (fail) throw MirtError(u"no screens"_s);
        return list;
    }
};

// Keeps the last menu and every tooltip in order, which lets tests see repeated updates as well as
// the final text.
class FakeDesktopTray final : public DesktopTray {
public:
    QList<DesktopTrayItem> menu;
    std::function<void(QString)> handler;
    QStringList tooltips;
    bool destroyed = false;
    void setMenu(const QList<DesktopTrayItem>& items) override { menu = items; }
    void setMenuHandler(std::function<void(QString)> h) override { handler = std::move(h); }
    void setTooltip(const QString& text) override { tooltips << text; }
    void destroy() override { destroyed = true; }
    // Plays a click on the menu entry with this key.
    void choose(const QString& key) { handler(key); }
};

// A screenshot session's window and capture that always succeed, for a session to be running.
class ShellShotWindow final : public ScreenshotWindow {
public:
    QCoro::Task<WindowSnapshot> snapshot() override { co_return WindowSnapshot{true, false, true}; }
    QCoro::Task<void> hide() override { co_return; }
    // The one monitor has the same 8 by 6 size as the captured picture below, so the two fit each
    // other.
    QCoro::Task<std::vector<PixelRect>> monitors() override { co_return std::vector<PixelRect>{PixelRect{0, 0, 8, 6}}; }
    QCoro::Task<void> enterOverlay(PixelRect) override { co_return; }
    QCoro::Task<void> showOverlay() override { co_return; }
    QCoro::Task<void> restore(WindowRestorePlan) override { co_return; }
};

class ShellShotCapturer final : public ScreenCapturer {
public:
    QCoro::Task<CapturedScreen> capture() override {
        CapturedScreen shot;
        shot.rect = PixelRect{0, 0, 8, 6};
        // Four bytes per pixel: 8 * 6 * 4 = 192 bytes.
        shot.bytes = QByteArray(8 * 6 * 4, char(0x40));
        co_return shot;
    }
};

// Decodes within the call and without another thread, which lets a session reach its overlay
// without the event loop. The capture is taken by value, so it lives in the coroutine's frame.
QCoro::Task<QImage> shellShotDecode(CapturedScreen capture) { co_return decodeScreenshotBgraNow(capture); }

MirtRoomView shellRoom(qint64 id, qint64 unread) {
    MirtRoomView room;
    room.id = id;
    room.unread = unread;
    return room;
}

// Takes the completer by value, so the waiting coroutine holds its own handle to it.
QCoro::Task<void> shellAwaitCompleter(Completer<void> c) { co_await c; }

class DesktopShellTest : public ::testing::Test {
protected:
    // The widget and the host's end of the channel must be ready before build, since the shell
    // uses both while starting.
    void SetUp() override {
        ui = std::make_unique<QWidget>();
        ui->resize(800, 600);
        window->ui = ui.get();
        MethodChannel host(u"velkinapp/desktop"_s, registry, MethodChannelEnd::host);
        // Captures the fixture, so a test may set launchedAtLogin until init asks for it. The
        // handler stays with the registry after the local channel object is gone.
        host.setMethodCallHandler([this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            if (method == u"launchedAtLogin"_s) co_return QVariant(launchedAtLogin);
            if (method == u"setDockBadge"_s) {
                badges << args.toLongLong();
                co_return QVariant();
            }
            if (method == u"getLaunchAtLogin"_s) co_return QVariant(false);
            // A call the tests do not foresee fails as an unimplemented method instead of passing
            // unnoticed.
            throw MethodNotImplemented(u"velkinapp/desktop"_s, method);
        });
    }

    void TearDown() override {
        // Waits the exit gave up on end here, so that their frames go.
        window->frame.complete();
        // Tests that exit have often completed this already; the others still need it.
        databasesClosed.complete();
        // The shell works on the container, so it goes first.
        shell.reset();
        if (container) container->dispose();
    }

    // Builds the container and the shell but does not start it, so that a test can watch init
    // fail. Flags and stored values must be set before init.
    void build() {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs)));
        o.push_back(hostChannelsProvider.overrideWithValue(&registry));
        // A local copy lets the provider function share ownership of the controller instead of
        // capturing the fixture.
        auto rooms = this->rooms;
        o.push_back(mirtRoomsProvider.overrideWith([rooms](Ref) { return rooms->stream(); }));
        o.push_back(screenshotWindowProvider.overrideWithValue(std::shared_ptr<ScreenshotWindow>(std::make_shared<ShellShotWindow>())));
        o.push_back(screenCapturerProvider.overrideWithValue(std::shared_ptr<ScreenCapturer>(std::make_shared<ShellShotCapturer>())));
        o.push_back(screenshotClockProvider.overrideWithValue(&clock));
        o.push_back(screenshotImageDecoderProvider.overrideWithValue(ScreenshotImageDecoder(&shellShotDecode)));
        o.push_back(screenshotBringToFrontProvider.overrideWithValue(
            ScreenshotBringToFront([]() -> QCoro::Task<void> { co_return; })));
        o.push_back(screenshotToastProvider.overrideWithValue(
            ScreenshotToast([](QString) -> QCoro::Task<void> { co_return; })));
        container = std::make_unique<ProviderContainer>(std::move(o));

        DesktopShellDeps deps;
        deps.window = window;
        deps.screens = screens;
        // The flag is looked at when the shell asks for its tray, so setting noTray before init is
        // early enough.
        deps.createTray = [this]() -> std::shared_ptr<DesktopTray> {
            if (noTray) throw MirtError(u"no tray"_s);
            return tray;
        };
        deps.clock = &clock;
        // The exit waits here until a test completes databasesClosed or the time limit on the
        // clock passes.
        deps.waitDatabasesClosed = [this] { return shellAwaitCompleter(databasesClosed); };
        // Notes the code and returns, so the test process lives on and can check what happened
        // before the exit.
        deps.exitProcess = [this](int code) { exits << code; };
        // Runs the work for after the first frame at once, as no frame is drawn here.
        deps.afterFirstFrame = [](std::function<void()> fn) { fn(); };
        deps.setQuitHandler = [this](std::function<void()> h) { quitHandler = std::move(h); };
        shell = std::make_unique<DesktopShell>(std::move(deps));
    }

    // The deferred work is awaited as well, so that what the shell leaves for after init is done
    // before a test looks at its state.
    void init() {
        build();
        await(shell->init(*container));
        await(shell->deferredWork());
    }

    // Opens a screenshot session up to its overlay.
    void openSession() {
        auto controller = container->notifier(screenshotControllerProvider);
        // All the session's fakes finish without waiting, so start has run up to the overlay by
        // the time this returns. The next line relies on that.
        mirtSpawn(controller->start(ScreenshotTrigger::hotkey));
        ASSERT_EQ(controller->state().phase, ScreenshotPhase::overlay);
        // Tells the controller that the overlay is on screen, which no real overlay does here.
        controller->overlayPainted();
    }
    ScreenshotPhase phase() { return container->read(screenshotControllerProvider).phase; }

    // Looks among the application's top-level widgets and skips hidden ones, so a closed dialog
    // that has not been deleted yet does not count.
    QWidget* hintDialog() {
        for (auto* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"trayHintDialog"_s && w->isVisible()) return w;
        }
        return nullptr;
    }
    // For results that arrive through the event loop. The number of rounds is bounded, so a
    // condition that never holds fails the test instead of hanging it. It does not move the fake
    // clock.
    void waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(done());
    }
    // Writes the four keys as an earlier run would have. The maximized flag is a separate key, so
    // tests add it themselves.
    void storeBounds(double x, double y, double w, double h) {
        prefs->values.insert(u"win_bounds_x"_s, x);
        prefs->values.insert(u"win_bounds_y"_s, y);
        prefs->values.insert(u"win_bounds_w"_s, w);
        prefs->values.insert(u"win_bounds_h"_s, h);
    }

    // Shared by the shell and the screenshot session, so one advance moves both.
    FakeClock clock;
    std::shared_ptr<CountingPreferences> prefs = std::make_shared<CountingPreferences>();
    MethodChannelRegistry registry;
    std::shared_ptr<StreamController<QList<MirtRoomView>>> rooms =
        std::make_shared<StreamController<QList<MirtRoomView>>>();
    std::shared_ptr<FakeDesktopWindow> window = std::make_shared<FakeDesktopWindow>();
    std::shared_ptr<FakeDesktopScreens> screens = std::make_shared<FakeDesktopScreens>();
    std::shared_ptr<FakeDesktopTray> tray = std::make_shared<FakeDesktopTray>();
    std::unique_ptr<QWidget> ui;
    bool noTray = false;
    bool launchedAtLogin = false;
    QList<qint64> badges;
    QList<int> exits;
    Completer<void> databasesClosed;
    std::function<void()> quitHandler;
    std::unique_ptr<ProviderContainer> container;
    // Declared after the container, so that even without TearDown the shell would be destroyed
    // first.
    std::unique_ptr<DesktopShell> shell;
};

// 300 by 200 is raised to the minimum of 400 by 600 while the position stays, so there is no
// centring.
TEST_F(DesktopShellTest, SmallSavedBoundsReopenWidened) {
    storeBounds(100, 100, 300, 200);
    init();
    EXPECT_EQ(window->rect, QRectF(100, 100, 400, 600));
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->calls.contains(u"center"_s));
}

// Three of the four keys are worth nothing, so size and position fall back to the default. The
// maximized flag does not depend on them and still applies.
TEST_F(DesktopShellTest, MissingBoundsKeyGivesTheDefaultSizeAndKeepsMaximized) {
    storeBounds(100, 100, 900, 700);
    prefs->values.remove(u"win_bounds_h"_s);
    prefs->values.insert(u"win_maximized"_s, true);
    init();
    // The normal size and place are set before maximizing, which gives the window something
    // sensible to return to.
    EXPECT_EQ(window->calls.mid(0, 3), (QStringList{u"setSize 1100x760"_s, u"center"_s, u"maximize"_s}));
    EXPECT_EQ(window->rect.size(), QSizeF(1100, 760));
    EXPECT_EQ(window->rect.center(), kShellDisplay.center());
    EXPECT_TRUE(window->visible);
}

// The bounds are valid by the rules and are tried, but the window then reports a place off every
// display. Without the reading back it would stay out of sight.
TEST_F(DesktopShellTest, BoundsTheWindowDoesNotConfirmFallBackToTheDefault) {
    storeBounds(100, 100, 900, 700);
    window->readBack = QRectF(5000, 5000, 900, 700);
    init();
    EXPECT_TRUE(window->calls.contains(u"setBounds 100,100 900x700"_s));
    EXPECT_TRUE(window->calls.contains(u"setSize 1100x760"_s));
}

// Without displays the saved bounds cannot be checked, so they are not used; the start goes on and
// prints one line.
TEST_F(DesktopShellTest, UnreadableDisplaysGiveTheDefault) {
    ConsoleCapture console;
    storeBounds(100, 100, 900, 700);
    screens->fail = true;
    init();
    EXPECT_TRUE(window->calls.contains(u"setSize 1100x760"_s));
    EXPECT_EQ(console.starting(u"[desktop] 取得螢幕資訊失敗："_s).size(), 1);
}

// Maximizing would bring a hidden window up, so at a login launch the wish is only remembered. The
// first bringToFront carries it out and clears it.
TEST_F(DesktopShellTest, LoginLaunchWithSavedMaximizedStaysHiddenUntilBroughtForward) {
    launchedAtLogin = true;
    storeBounds(100, 100, 900, 700);
    prefs->values.insert(u"win_maximized"_s, true);
    init();
    EXPECT_FALSE(window->visible);
    EXPECT_FALSE(window->maximized);
    EXPECT_TRUE(shell->pendingMaximize());
    await(shell->bringToFront());
    EXPECT_TRUE(window->maximized);
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(shell->pendingMaximize());
}

// A hidden window without a tray icon would leave the user no way to reach it, so it is shown in
// spite of the login launch.
TEST_F(DesktopShellTest, LoginLaunchWithoutATrayComesForward) {
    launchedAtLogin = true;
    noTray = true;
    init();
    EXPECT_TRUE(window->visible);
}

// Each event starts the 400 ms anew. The events come at 0, 300 and 600 ms, so the save is due at
// 1000: nothing yet at 999, everything one millisecond later.
TEST_F(DesktopShellTest, MoveBurstWritesOnce400msAfterTheLastMove) {
    init();
    const int before = prefs->writes;
    window->rect = QRectF(30, 40, 900, 700);
    window->fire(DesktopWindowEvent::moved);
    clock.advance(300);
    window->fire(DesktopWindowEvent::resized);
    clock.advance(300);
    window->fire(DesktopWindowEvent::moved);
    clock.advance(399);
    EXPECT_EQ(prefs->writes, before);
    clock.advance(1);
    // Six values: x, y, width, height, pixel ratio and the maximized flag.
    EXPECT_EQ(prefs->writes, before + 6);
    EXPECT_EQ(prefs->values.value(u"win_bounds_x"_s).toDouble(), 30);
    EXPECT_EQ(prefs->values.value(u"win_bounds_h"_s).toDouble(), 700);
    EXPECT_EQ(prefs->values.value(u"win_bounds_dpr"_s).toDouble(), 1.0);
    EXPECT_EQ(prefs->values.value(u"win_maximized"_s).toBool(), false);
}

// During a session the window serves as the overlay, and its bounds must not replace the user's
// own. The advance of 1000 ms goes well past the delay of 400.
TEST_F(DesktopShellTest, NothingIsSavedDuringAScreenshotSession) {
    init();
    openSession();
    const int before = prefs->writes;
    window->fire(DesktopWindowEvent::moved);
    clock.advance(1000);
    EXPECT_EQ(prefs->writes, before);
}

// A minimized window has no bounds or state worth keeping. A maximized one saves just its flag, so
// the normal size survives for the next start.
TEST_F(DesktopShellTest, SaveWhileMinimizedWritesNothingWhileMaximizedOnlyTheFlag) {
    storeBounds(100, 100, 900, 700);
    init();
    const int before = prefs->writes;
    window->minimized = true;
    window->fire(DesktopWindowEvent::resized);
    clock.advance(400);
    EXPECT_EQ(prefs->writes, before);

    window->minimized = false;
    window->maximized = true;
    window->rect = QRectF(0, 25, 1440, 875);
    window->fire(DesktopWindowEvent::maximized);
    clock.advance(400);
    EXPECT_EQ(prefs->writes, before + 1);
    EXPECT_EQ(prefs->values.value(u"win_maximized"_s).toBool(), true);
    // Still the width from the start, not the 1440 of the maximized window.
    EXPECT_EQ(prefs->values.value(u"win_bounds_w"_s).toDouble(), 900);
}

// The close button ends the session and nothing more: no hiding, no tray hint and no exit.
TEST_F(DesktopShellTest, CloseDuringASessionCancelsItAndKeepsTheWindow) {
    init();
    openSession();
    window->fire(DesktopWindowEvent::close);
    EXPECT_EQ(phase(), ScreenshotPhase::idle);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(exits.isEmpty());
}

// The hint must be answered before the window goes, because the dialog hangs on it. Showing it is
// recorded, so it appears once.
TEST_F(DesktopShellTest, FirstCloseToTrayShowsTheHintAndHidesAfterIt) {
    init();
    ASSERT_TRUE(shell->trayUp());
    window->fire(DesktopWindowEvent::close);
    waitFor([this] { return hintDialog() != nullptr; });
    EXPECT_TRUE(window->visible);
    // A second close while the hint is open is dropped.
    window->fire(DesktopWindowEvent::close);
    // Found by its object name, so the test does not depend on the layout of the dialog.
    auto* ok = hintDialog()->findChild<QPushButton*>(u"trayHintDialogOk"_s);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), u"知道了"_s);
    ok->click();
    waitFor([this] { return !window->visible; });
    // One hide for two closes: the second did not queue up behind the hint.
    EXPECT_EQ(window->calls.count(u"hide"_s), 1);
    EXPECT_EQ(prefs->values.value(u"win_tray_hint_shown"_s).toBool(), true);
    EXPECT_TRUE(exits.isEmpty());

    // Later closes hide at once.
    await(shell->bringToFront());
    window->fire(DesktopWindowEvent::close);
    waitFor([this] { return !window->visible; });
    EXPECT_EQ(hintDialog(), nullptr);
    EXPECT_TRUE(exits.isEmpty());
}

// With no tray to hide in, closing means leaving. The failure to create the icon is printed and
// does not stop the start.
TEST_F(DesktopShellTest, CloseWithoutATrayExits) {
    noTray = true;
    ConsoleCapture console;
    init();
    EXPECT_FALSE(shell->trayUp());
    EXPECT_EQ(console.starting(u"[desktop] 建立系統匣圖示失敗："_s).size(), 1);
    window->fire(DesktopWindowEvent::close);
    // The exit is already under way and waits for the databases; it ends the process after this.
    databasesClosed.complete();
    waitFor([this] { return !exits.isEmpty(); });
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(container->isDisposed());
}

// The shell has to take over the window's events before the step that fails here, or the user
// would be left with a window that cannot be closed.
TEST_F(DesktopShellTest, AFailedStartUpLeavesTheCloseButtonWorking) {
    window->failReady = true;
    build();
    EXPECT_THROW(await(shell->init(*container)), MirtError);
    window->fire(DesktopWindowEvent::close);
    databasesClosed.complete();
    waitFor([this] { return !exits.isEmpty(); });
    EXPECT_EQ(exits, QList<int>{0});
}

// The setting is changed after init and still counts, so it is read at the time of the close.
TEST_F(DesktopShellTest, CloseToTrayOffExits) {
    init();
    await(container->notifier(closeToTrayProvider)->set(false));
    window->fire(DesktopWindowEvent::close);
    databasesClosed.complete();
    waitFor([this] { return !exits.isEmpty(); });
    EXPECT_EQ(exits, QList<int>{0});
}

// The total is 2 + 0 + 5 = 7. The same rooms sent twice change nothing, so tooltip and badge are
// updated once.
TEST_F(DesktopShellTest, TooltipAndBadgeFollowTheUnreadTotal) {
    init();
    EXPECT_EQ(tray->tooltips, QStringList{u"Velkin"_s});
    rooms->add({shellRoom(1, 2), shellRoom(2, 0), shellRoom(3, 5)});
    rooms->add({shellRoom(1, 2), shellRoom(2, 0), shellRoom(3, 5)});
    waitFor([this] { return !badges.isEmpty(); });
    EXPECT_EQ(tray->tooltips, (QStringList{u"Velkin"_s, u"Velkin（7 則未讀）"_s}));
    rooms->add({shellRoom(1, 0), shellRoom(3, 0)});
    waitFor([this] { return badges.size() == 2; });
    // No badge is sent before the first list of rooms arrives. The later 0 is sent, as it clears
    // the count.
    EXPECT_EQ(badges, (QList<qint64>{7, 0}));
    EXPECT_EQ(tray->tooltips.last(), u"Velkin"_s);
    EXPECT_EQ(tray->menu.size(), 3);
    EXPECT_EQ(tray->menu[0].label, u"開啟Velkin"_s);
    EXPECT_TRUE(tray->menu[1].key.isEmpty());
    EXPECT_EQ(tray->menu[2].label, u"結束Velkin"_s);
}

// Showing the main window would disturb the overlay, so that entry is ignored during a session.
// Leaving has to work even then.
TEST_F(DesktopShellTest, TrayMenuDuringASessionExitsButDoesNotShow) {
    init();
    // Set by hand, because the session hides a window fake of its own and not this one.
    window->visible = false;
    openSession();
    tray->choose(u"show"_s);
    EXPECT_FALSE(window->visible);
    tray->choose(u"exit"_s);
    databasesClosed.complete();
    waitFor([this] { return !exits.isEmpty(); });
    EXPECT_TRUE(tray->destroyed);
    EXPECT_EQ(exits, QList<int>{0});
}

// Each release step fails on its own: the failure is printed with the step's name, and the tray,
// the container and the exit still get their turn.
TEST_F(DesktopShellTest, AFailingReleaseStepIsPrintedAndTheRestStillRun) {
    ConsoleCapture console;
    init();
    window->hideFails = true;
    databasesClosed.complete();
    await(shell->exitApp());
    EXPECT_EQ(console.starting(u"[desktop] 結束前釋放資源失敗（"_s),
              QStringList{u"[desktop] 結束前釋放資源失敗（隱藏視窗）：window gone"_s});
    EXPECT_TRUE(tray->destroyed);
    EXPECT_FALSE(shell->trayUp());
    EXPECT_TRUE(container->isDisposed());
    EXPECT_EQ(exits, QList<int>{0});
}

// Two limits run one after the other: 1000 ms for the last frame and then 3000 ms for the
// databases, so the process ends 4000 ms after the start although neither wait is answered.
TEST_F(DesktopShellTest, AMissingFrameAndDatabasesThatNeverCloseStillEndTheExit) {
    ConsoleCapture console;
    init();
    window->frameComes = false;
    auto done = std::make_shared<bool>(false);
    // The lambda has no captures and gets what it needs as parameters, which are copied into the
    // coroutine's frame. The temporary lambda is gone long before the coroutine ends.
    mirtSpawn([](DesktopShell* s, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        auto exit = s->exitApp();
        co_await std::move(exit);
        *flag = true;
    }(shell.get(), done));
    // One millisecond before the frame limit the window must still be there.
    clock.advance(999);
    EXPECT_FALSE(window->calls.contains(u"hide"_s));
    // The toolkit's quit while the sequence runs is answered at once, with no second sequence.
    quitHandler();
    clock.advance(1);
    EXPECT_TRUE(window->calls.contains(u"hide"_s));
    EXPECT_EQ(console.starting(u"[desktop] 結束前沒有等到下一個畫面"_s).size(), 1);
    EXPECT_TRUE(container->isDisposed());
    // The database limit starts when the frame limit ends, so it is counted from here.
    clock.advance(2999);
    EXPECT_TRUE(exits.isEmpty());
    clock.advance(1);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(*done);
    // Had the quit handler begun a second sequence, the interface would have been taken down
    // twice.
    EXPECT_EQ(window->calls.count(u"unmount"_s), 1);
}

// Releasing and ending the process are separate: the first can be asked for twice and runs once,
// and only terminate calls the exit.
TEST_F(DesktopShellTest, ReleaseRunsOnceAndKeepsTheProcess) {
    init();
    databasesClosed.complete();
    await(shell->releaseResources());
    await(shell->releaseResources());
    EXPECT_TRUE(shell->exiting());
    EXPECT_EQ(window->calls.count(u"unmount"_s), 1);
    EXPECT_TRUE(exits.isEmpty());
    // Nothing comes forward once exiting.
    await(shell->bringToFront());
    EXPECT_FALSE(window->visible);
    shell->terminate();
    EXPECT_EQ(exits, QList<int>{0});
}


// The shell over a session signed in for real against the development back end: its rooms, its
// databases and its container.
class DesktopShellSignedIn : public DevTeamPageRig {
protected:
    // Added in the constructor, so the override is in place before the rig's SetUp runs.
    DesktopShellSignedIn() { extraOverrides.push_back(hostChannelsProvider.overrideWithValue(&registry)); }
    void SetUp() override {
        DevTeamPageRig::SetUp();
        MethodChannel host(u"velkinapp/desktop"_s, registry, MethodChannelEnd::host);
        host.setMethodCallHandler([this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            if (method == u"launchedAtLogin"_s) co_return QVariant(false);
            if (method == u"setDockBadge"_s) {
                badges << args.toLongLong();
                co_return QVariant();
            }
            if (method == u"getLaunchAtLogin"_s) co_return QVariant(false);
            throw MethodNotImplemented(u"velkinapp/desktop"_s, method);
        });
    }
    void TearDown() override {
        // The shell uses the rig's page and container, so it must be gone before the rig takes
        // them down.
        shell.reset();
        DevTeamPageRig::TearDown();
    }
    // The shell with the real data layer's defaults: the container's own disposal and every
    // chat database's closing.
    void startShell() {
        window->ui = &page;
        DesktopShellDeps deps;
        deps.window = window;
        deps.screens = std::make_shared<FakeDesktopScreens>();
        deps.createTray = [this]() -> std::shared_ptr<DesktopTray> { return tray; };
        deps.clock = &clock;
        deps.exitProcess = [this](int code) {
            // Nothing may still be closing when the process ends.
            auto closing = MirtDatabase::waitAllClosing();
            // If a database were still closing, this task would be waiting and not ready. The
            // result is kept in a flag for the test to check afterwards.
            closedAtExit = closing.isReady();
            exits << code;
        };
        deps.afterFirstFrame = [](std::function<void()> fn) { fn(); };
        shell = std::make_unique<DesktopShell>(std::move(deps));
        await(shell->init(*container));
        await(shell->deferredWork());
    }
    // Sends a message as another user through the back end's development route, with a client of
    // its own. The signed-in session is not involved and learns of the message as it would of any
    // other.
    void postAs(const QString& handle, qint64 roomId, const QString& text) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.post(u"/_dev/messages"_s,
                          QJsonValue(QJsonObject{{u"roomId"_s, roomId}, {u"from"_s, handle}, {u"text"_s, text}}), options));
    }

    MethodChannelRegistry registry;
    std::shared_ptr<FakeDesktopWindow> window = std::make_shared<FakeDesktopWindow>();
    std::shared_ptr<FakeDesktopTray> tray = std::make_shared<FakeDesktopTray>();
    std::unique_ptr<DesktopShell> shell;
    QList<qint64> badges;
    QList<int> exits;
    bool closedAtExit = false;
};

TEST_F(DesktopShellSignedIn, UnreadMessagesReachTheTooltipAndTheLauncherCount) {
    signInAs(u"ana"_s);
    startShell();
    ASSERT_TRUE(waitUntil([&] { return !badges.isEmpty(); }));
    // The development account may already have unread messages, so the test counts from what it
    // finds instead of from 0.
    const qint64 before = badges.last();
    EXPECT_EQ(tray->tooltips.last(), before ? u"Velkin（%1 則未讀）"_s.arg(before) : u"Velkin"_s);
    // Three messages in two rooms: the total has to add up across rooms, giving before + 3.
    postAs(u"ben"_s, 10, u"午餐要一起訂嗎？"_s);
    postAs(u"cleo"_s, 10, u"我要一份"_s);
    postAs(u"ben"_s, 20, u"下午有空嗎"_s);
    ASSERT_TRUE(waitUntil([&] { return badges.last() == before + 3; }))
        << QStringList(tray->tooltips).join(u" | "_s).toStdString() << " badges " << badges.size();
    EXPECT_EQ(tray->tooltips.last(), u"Velkin（%1 則未讀）"_s.arg(before + 3));
}

TEST_F(DesktopShellSignedIn, TheExitWaitsForTheRealDatabasesToClose) {
    signInAs(u"ana"_s);
    startShell();
    bool done = false;
    // The shell and the flag come in as parameters and not as captures, so the coroutine does not
    // depend on the temporary lambda.
    mirtSpawn([](DesktopShell* s, bool* flag) -> QCoro::Task<void> {
        auto exit = s->exitApp();
        co_await std::move(exit);
        *flag = true;
    }(shell.get(), &done));
    // The clock stands still: the exit ends on the databases' own closing, not on its 3 s bound.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // One exit with code 0, reached after the databases had closed, with the container and the
    // tray already released.
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(closedAtExit);
    EXPECT_TRUE(container->isDisposed());
    EXPECT_TRUE(tray->destroyed);
}

}  // namespace
