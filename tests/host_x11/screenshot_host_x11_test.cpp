/*
 * Drives the screenshot host through its method channel as the app does, and checks the outcome
 * from outside with xwininfo and a second X client. Each test builds a rig that installs the host
 * on a registry of its own, sends calls by name and counts hot key presses coming back. The
 * overlay tests follow the order snapshot, capture, enterOverlay, showOverlay, restore, because
 * restore depends on what snapshot saved. X answers asynchronously, so most effects on screen are
 * polled for rather than read once. The expected numbers hold for a single screen of 1440 by 900.
 */
#include "foundation/channel/method_channel.h"
#include "host/screenshot_host.h"
#include "support/await.h"
#include "x11_test_keyboard.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantMap>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The app's end of "velkinapp/screenshot" over the host component, with a main window.
struct ScreenshotHostRig {
    // Declared first, so it is built before the host and channel that refer to it and destroyed
    // after them.
    MethodChannelRegistry registry;
    std::shared_ptr<ScreenshotHost> host = std::make_shared<ScreenshotHost>(registry);
    MethodChannel app{kScreenshotHostChannelName, registry};
    QMainWindow window;
    int presses = 0;

    // The window is handed over by pointer and stays a member of the rig, so the host sees the
    // same window that the tests move and inspect.
    ScreenshotHostRig() {
        mirtInstallScreenshotChannel(registry, host);
        host->setMainWindow(&window);
        app.setMethodCallHandler([this](QString method, QVariant) {
            if (method == u"onHotkey"_s) ++presses;
            return answered();
        });
        window.setWindowTitle(u"Velkin"_s);
    }
    // Takes the host's handler off the channel while the registry, the host and the window still
    // exist; members are destroyed only after this body.
    ~ScreenshotHostRig() { mirtInstallScreenshotChannel(registry, nullptr); }
    // The app's handler has to return a task, even for a notification such as onHotkey; this one
    // finishes at once with an invalid QVariant.
    static QCoro::Task<QVariant> answered() { co_return QVariant(); }

    // Blocks the test until the reply is there, with a limit of 20000 ms. An error reply comes out
    // as an exception, which the refusal tests rely on.
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return await(app.invokeMethod(method, arguments), 20000);
    }
    // A normal window shown at a known place and active.
    void showAt(const QRect& geometry) {
        window.setGeometry(geometry);
        window.show();
        window.activateWindow();
        // A failed assertion here leaves only showAt; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    }
};

// What xwininfo says of a window: absolute position, size, map state.
struct XWinInfo {
    // These defaults show only before the first query: a field that xwininfo did not print is read
    // as 0, not -1.
    int x = -1, y = -1, width = -1, height = -1;
    QString mapState;
};

// Asks a separate program, so the answer is the X server's view of the window and not what Qt
// believes about it.
XWinInfo xwininfoOf(WId window) {
    QProcess process;
    process.start(u"xwininfo"_s, {u"-id"_s, u"0x"_s + QString::number(window, 16)});
    process.waitForFinished(10000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Takes the first word after the name and colon: "Map State: IsViewable" gives IsViewable.
    // Without a match the text is empty, which toInt turns into 0.
    const auto field = [&](const QString& name) {
        const auto match = QRegularExpression(name + u":\\s*(\\S+)"_s).match(out);
        return match.hasMatch() ? match.captured(1) : QString();
    };
    return {field(u"Absolute upper-left X"_s).toInt(), field(u"Absolute upper-left Y"_s).toInt(),
            field(u"Width"_s).toInt(), field(u"Height"_s).toInt(), field(u"Map State"_s)};
}

// Code and message joined by one space, or an empty string when fn does not throw. Other exception
// types pass through to the test.
QString screenshotErrorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MethodChannelError& e) {
        return e.code() + u" "_s + e.message();
    }
    return {};
}

}  // namespace

// The monitor list is empty until a capture exists, then holds x, y, width and height of the
// captured screen.
TEST(ScreenshotHostX11, CaptureHoldsWhatIsOnScreen) {
    ScreenshotHostRig rig;
    EXPECT_EQ(rig.call(u"monitors"_s), QVariant(QVariantList()));
    QWidget marker(nullptr, Qt::FramelessWindowHint);
    marker.setAutoFillBackground(true);
    QPalette palette = marker.palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0xab, 0xcd));
    marker.setPalette(palette);
    marker.setGeometry(100, 100, 40, 30);
    marker.show();

    // The marker's pixels reach the server some time after it is shown.
    QVariantMap reply;
    // Four bytes a pixel in rows of 1440: (100, 100) starts at (100 * 1440 + 100) * 4 = 576400,
    // and the full picture is 1440 * 900 * 4 = 5184000 bytes. The colour 12 ab cd appears as cd ab
    // 12 ff, so the order is blue, green, red, alpha. The size is compared first, so an empty or
    // short reply counts as no match.
    const auto markerAt = [&](int x, int y) {
        const QByteArray bytes = reply.value(u"bytes"_s).toByteArray();
        const qsizetype at = (qsizetype(y) * 1440 + x) * 4;
        return bytes.size() == 5'184'000 && bytes.mid(at, 4) == QByteArray::fromHex("cdab12ff");
    };
    // Each pass takes a new capture. The marker spans x 100 to 139 and y 100 to 129, so its two
    // opposite corners prove both position and size.
    ASSERT_TRUE(waitUntil([&] {
        reply = rig.call(u"capture"_s).toMap();
        return markerAt(100, 100) && markerAt(139, 129);
    }, 20000));
    EXPECT_EQ(reply.value(u"width"_s).toInt(), 1440);
    EXPECT_EQ(reply.value(u"height"_s).toInt(), 900);
    // The first column past the right edge, which rules out a picture filled with the marker's
    // colour.
    EXPECT_FALSE(markerAt(140, 129));
    EXPECT_EQ(rig.call(u"monitors"_s), QVariant(QVariantList{0, 0, 1440, 900}));
    ASSERT_TRUE(rig.host->lastShot());
    EXPECT_EQ(rig.host->lastShot()->screenFrame, QRect(0, 0, 1440, 900));
}

TEST(ScreenshotHostX11, OverlayCoversTheScreenAndRestorePutsTheWindowBack) {
    ScreenshotHostRig rig;
    rig.showAt({200, 150, 640, 480});
    const QRect before = rig.window.geometry();
    const Qt::WindowFlags flagsBefore = rig.window.windowFlags();

    EXPECT_EQ(rig.call(u"snapshot"_s),
              QVariant(QVariantMap{{u"visible"_s, true}, {u"minimized"_s, false}, {u"maximized"_s, false},
                                   {u"topmost"_s, false}, {u"foreground"_s, true}}));
    rig.call(u"capture"_s);
    // The rectangle sent here does not decide the overlay's place: below, the window covers the
    // whole screen from 0, 0.
    EXPECT_FALSE(rig.call(u"enterOverlay"_s, QVariantMap{{u"x"_s, 5}, {u"y"_s, 5}, {u"w"_s, 10}, {u"h"_s, 10}}).isValid());
    EXPECT_TRUE(rig.host->overlayActive());
    // enterOverlay leaves the window hidden; showOverlay is the separate step that brings it up.
    EXPECT_FALSE(rig.window.isVisible());
    rig.call(u"showOverlay"_s);
    ASSERT_TRUE(waitUntil([&] { return rig.window.isActiveWindow(); }));
    EXPECT_TRUE(rig.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(rig.window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    XWinInfo info;
    // Being active in Qt does not prove the server has the final size, so the window is queried
    // until it is viewable and 1440 wide. The id is read again in each pass, as changed window
    // flags can bring a new native window.
    ASSERT_TRUE(waitUntil([&] {
        info = xwininfoOf(rig.window.windowHandle()->winId());
        return info.mapState == u"IsViewable"_s && info.width == 1440;
    }, 20000)) << info.mapState.toStdString() << " " << info.width;
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.y, 0);
    EXPECT_EQ(info.height, 900);

    rig.call(u"restore"_s, QVariantMap{{u"focusSelf"_s, true}, {u"focusPrevious"_s, false}});
    EXPECT_FALSE(rig.host->overlayActive());
    // restore also drops the captured shot, so the list is empty as it was before the capture.
    EXPECT_EQ(rig.call(u"monitors"_s), QVariant(QVariantList()));
    EXPECT_EQ(rig.window.geometry(), before);
    EXPECT_EQ(rig.window.windowFlags(), flagsBefore);
    EXPECT_EQ(rig.window.windowState(), Qt::WindowNoState);
    ASSERT_TRUE(waitUntil([&] { return rig.window.isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] {
        info = xwininfoOf(rig.window.windowHandle()->winId());
        return info.mapState == u"IsViewable"_s && info.width == 640;
    }, 20000));
    EXPECT_EQ(info.height, 480);

    // A second restore has nothing saved: the window stays where it was moved since.
    rig.window.setGeometry(300, 300, 500, 400);
    rig.call(u"restore"_s);
    EXPECT_EQ(rig.window.geometry(), QRect(300, 300, 500, 400));
}

// enterOverlay works without a snapshot, but restore then has no state to return to and leaves the
// overlay up.
TEST(ScreenshotHostX11, RestoreWithoutASnapshotChangesNothing) {
    ScreenshotHostRig rig;
    rig.showAt({200, 150, 640, 480});
    rig.call(u"enterOverlay"_s);
    // Before any capture the overlay covers the screen under the pointer.
    EXPECT_EQ(rig.window.geometry(), QRect(0, 0, 1440, 900));
    // focusSelf is text here instead of a bool; the call must still answer without an error.
    rig.call(u"restore"_s, QVariantMap{{u"focusSelf"_s, u"yes"_s}});
    EXPECT_TRUE(rig.host->overlayActive());
    EXPECT_TRUE(rig.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(rig.window.geometry(), QRect(0, 0, 1440, 900));
}

// The refusal has to come before anything is changed: flags and visibility are compared with those
// from just before the call.
TEST(ScreenshotHostX11, FullScreenWindowRefusesTheOverlay) {
    ScreenshotHostRig rig;
    rig.showAt({200, 150, 640, 480});
    rig.window.showFullScreen();
    const Qt::WindowFlags flags = rig.window.windowFlags();
    EXPECT_EQ(screenshotErrorCode([&] { rig.call(u"enterOverlay"_s); }),
              u"unavailable Velkin在全螢幕模式時無法截圖，請先離開全螢幕。"_s);
    EXPECT_FALSE(rig.host->overlayActive());
    EXPECT_EQ(rig.window.windowFlags(), flags);
    EXPECT_TRUE(rig.window.isVisible());
}

// Losing the window turns snapshot and enterOverlay into empty answers, not errors, and the state
// saved earlier survives. An unknown method is still reported as not implemented.
TEST(ScreenshotHostX11, WithoutAWindowSnapshotIsEmptyAndSavedStays) {
    ScreenshotHostRig rig;
    rig.showAt({200, 150, 640, 480});
    rig.call(u"snapshot"_s);
    rig.host->setMainWindow(nullptr);
    EXPECT_EQ(rig.call(u"snapshot"_s), QVariant(QVariantMap()));
    EXPECT_FALSE(rig.call(u"enterOverlay"_s).isValid());
    EXPECT_TRUE(rig.host->hasSavedState());
    EXPECT_THROW(rig.call(u"noSuchMethod"_s), MethodNotImplemented);
}

TEST(ScreenshotHostX11, HotkeyPressesReachTheApp) {
    ScreenshotHostRig rig;
    X11TestKeyboard keyboard;
    EXPECT_EQ(rig.call(u"unregisterHotkey"_s), QVariant());
    // A non-zero result is a refusal, 0 a success. The modifiers are bits: 3 answers to
    // Control+Alt and 6, further down, to Control+Shift, so 2 is Control, 1 Alt and 4 Shift.
    EXPECT_EQ(rig.call(u"registerHotkey"_s, QVariantMap{{u"modifiers"_s, 3}, {u"vk"_s, 0x70}}).toLongLong(), 87);
    EXPECT_EQ(rig.call(u"registerHotkey"_s, QVariantMap{{u"modifiers"_s, 3}, {u"vk"_s, 'S'}}).toLongLong(), 0);

    keyboard.chord({kXkControl, kXkAlt, 's'});
    ASSERT_TRUE(waitUntil([&] { return rig.presses >= 1; }));
    // Num Lock lit: still the hot key.
    keyboard.chord({kXkNumLock});
    keyboard.chord({kXkControl, kXkAlt, 's'});
    ASSERT_TRUE(waitUntil([&] { return rig.presses >= 2; }));
    // Switches Num Lock off again, so the chords that follow run without it.
    keyboard.chord({kXkNumLock});
    // Without Alt it is another key: the press after it is the only one counted.
    keyboard.chord({kXkControl, 's'});
    // Key events arrive in order, so once this press is counted the one without Alt has been dealt
    // with too. A count of 3 then shows it was ignored.
    keyboard.chord({kXkControl, kXkAlt, 's'});
    ASSERT_TRUE(waitUntil([&] { return rig.presses >= 3; }));
    drainEvents();
    EXPECT_EQ(rig.presses, 3);

    // Re-registered: the old combination is free for others, the new one counts.
    EXPECT_EQ(rig.call(u"registerHotkey"_s, QVariantMap{{u"modifiers"_s, 6}, {u"vk"_s, 'X'}}).toLongLong(), 0);
    // A grab by the second client works as a probe: it succeeds only if the host has let go of the
    // combination. It is released at once, while the failing grab below shows that the host holds
    // the new one.
    EXPECT_TRUE(keyboard.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 's'));
    keyboard.ungrab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 's');
    EXPECT_FALSE(keyboard.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'x'));
    keyboard.chord({kXkControl, kXkShift, 'x'});
    ASSERT_TRUE(waitUntil([&] { return rig.presses >= 4; }));

    // A combination another client holds: refused with the "taken" status, and no hot key left.
    ASSERT_TRUE(keyboard.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 'q'));
    EXPECT_EQ(rig.call(u"registerHotkey"_s, QVariantMap{{u"modifiers"_s, 3}, {u"vk"_s, 'Q'}}).toLongLong(), 1409);
    EXPECT_FALSE(rig.host->hotkeyRegistered());
    // The refused registration had already given up the earlier Control+Shift+X, so another client
    // can now take it.
    EXPECT_TRUE(keyboard.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'x'));

    EXPECT_EQ(rig.call(u"unregisterHotkey"_s), QVariant());
}
