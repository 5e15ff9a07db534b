/*
 * Runs the built program as a separate process on a virtual X server and checks its window, tray
 * item and exit from outside. A test writes any preferences first, then starts the program and
 * polls until the window or tray item appears. The window is read through xwininfo and closed
 * through an xcb client message; the tray item is read and clicked over D-Bus, against a fake
 * watcher. The helpers share a HostProcess, which holds the program's home folder, process and
 * collected error output.
 */
#include "host_process.h"
#include "platform/preferences/preferences_store.h"
#include "sni_watcher.h"
#include "support/await.h"
#include "support/xvfb_display.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRect>
#include <QtCore/QThread>
#include <QtCore/QRegularExpression>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <optional>

namespace {

// Blocks for up to ten seconds. If the tool is missing or too slow, the text is empty or cut
// short, which callers read as "no window yet" and try again.
QString shellXwininfo(const QByteArray& display, const QStringList& arguments) {
    QProcess tool;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, QString::fromLatin1(display));
    tool.setProcessEnvironment(env);
    tool.start(u"xwininfo"_s, arguments);
    tool.waitForFinished(10'000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

struct ShellMappedWindow {
    quint32 id = 0;
    QRect geometry;
};

// The program's mapped window ("Velkin") with its geometry, as xwininfo reports it.
std::optional<ShellMappedWindow> shellVelkinWindow(const QByteArray& display) {
    // Matches a line of the listing whose quoted title is exactly Velkin. The multiline option
    // lets the caret match at every line start, not just at the start of the output.
    static const QRegularExpression child(uR"(^\s*(0x[0-9a-f]+) "Velkin":)"_s, QRegularExpression::MultilineOption);
    // Lists only the root's direct children, which is where a top-level window sits when no window
    // manager puts a frame around it.
    auto it = child.globalMatch(shellXwininfo(display, {u"-root"_s, u"-children"_s}));
    while (it.hasNext()) {
        const QString id = it.next().captured(1);
        const QString info = shellXwininfo(display, {u"-id"_s, id});
        // A hidden window still exists and is still listed, so it is skipped here. The tray test
        // relies on this to tell a hidden window from a shown one.
        if (!info.contains(u"Map State: IsViewable"_s)) continue;
        const auto number = [&info](const QString& label) {
            // Reads the number after a label, as in "Width: 400". Negative positions are accepted,
            // and a missing label gives 0.
            const QRegularExpression re(label + uR"(:\s+(-?\d+))"_s);
            return re.match(info).captured(1).toInt();
        };
        // Base 16 accepts the id with its 0x prefix.
        return ShellMappedWindow{id.toUInt(nullptr, 16),
                                 QRect(number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s),
                                       number(u"Width"_s), number(u"Height"_s))};
    }
    return std::nullopt;
}

// What the program printed so far.
std::string shellOutput(HostProcess& host) {
    // Reading takes the text out of the process, so it is added to what was collected before.
    // Repeated calls then still return the output from the start.
    host.errors += host.process.readAllStandardError();
    return host.errors.toStdString();
}

// Returns true as soon as the condition holds and false once the time is over. The condition is
// tested before the clock, so it runs at least once, and a slow one can overrun the limit.
template <class F>
bool shellWaitUntil(F done, int ms = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        // Events are handled between tries because the program's output and the D-Bus calls to the
        // fake watcher arrive through this thread's event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// The program on the test's X server; on the test's private session bus when asked.
void shellStart(HostProcess& host, const QByteArray& display, bool onTheBus) {
    // Set before the environment is asked for on the next line, so that the choice of bus can take
    // effect there.
    host.onSessionBus = onTheBus;
    host.process.setProcessEnvironment(host.environment(QString::fromLatin1(display)));
    // Line-wise reading of the process now works on its error output, where the tests look for log
    // lines.
    host.process.setReadChannel(QProcess::StandardError);
    host.process.start(QString::fromUtf8(VELKIN_HOST_BIN));
    // A fatal assertion needs a function returning void and leaves only this helper. The calling
    // test goes on to its next check.
    ASSERT_TRUE(host.process.waitForStarted(10'000));
}

void shellStoreBounds(HostProcess& host, double x, double y, double w, double h) {
    // This is the settings file in the program's own home folder, so it has to be written before
    // shellStart.
    QSettingsPreferencesStore store(host.home.path() + u"/config/Velkin/preferences.ini"_s);
    await(store.setDouble(u"win_bounds_x"_s, x));
    await(store.setDouble(u"win_bounds_y"_s, y));
    await(store.setDouble(u"win_bounds_w"_s, w));
    await(store.setDouble(u"win_bounds_h"_s, h));
}

// Ends the program the way it ends on a log-out, and checks that it left cleanly.
void shellEndBySignal(HostProcess& host) {
    ASSERT_EQ(::kill(static_cast<pid_t>(host.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(host.process.waitForFinished(30'000));
    // A program killed outright by the signal would count as a crash. A normal exit with code 0
    // shows that it handled SIGTERM and shut down by itself.
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
}

// The window manager's close button: WM_DELETE_WINDOW sent to the window, from another client.
void shellSendClose(const QByteArray& display, quint32 window) {
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto atom = [c](const char* name) {
        // The zero asks the server to create the atom if it does not exist yet. A failed request
        // gives a null reply and so the none atom; xcb leaves freeing the reply to the caller.
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 says that the data is read as 32-bit values. By the window manager conventions the
    // first one names the protocol and the second is a timestamp.
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, and the answer awaited before hanging up: the X server drops what a client that
    // has already gone sent it but it had not read yet, and the close would never arrive.
    const auto sent = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(c, sent);
    const int code = error ? error->error_code : 0;
    free(error);
    xcb_disconnect(c);
    // Checked last, since a failing assertion returns at once and would skip the free and the
    // disconnect above.
    ASSERT_EQ(code, 0);
}

QVariant shellItemProperty(const QString& service, const QString& name) {
    // Reads one property of the tray item over the session bus. An error, a timeout or an empty
    // reply gives an invalid variant, so callers can simply poll.
    auto call = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s,
                                               u"Get"_s);
    call << u"org.kde.StatusNotifierItem"_s << name;
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // The Get call wraps its answer in a D-Bus variant, which is taken off here.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// The tooltip's title and text of the item.
QString shellItemTooltip(const QString& service) {
    const QVariant value = shellItemProperty(service, u"ToolTip"_s);
    if (!value.canConvert<QDBusArgument>()) return {};
    const auto arg = value.value<QDBusArgument>();
    QString icon, title, text;
    // The tooltip is a structure of icon name, list of pixmaps, title and text. The argument can
    // only be read in order, so the pixmaps are read and dropped to get to the title.
    arg.beginStructure();
    arg >> icon;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title + text;
}

// Clicks the menu entry with the label through the item's exported menu (com.canonical.dbusmenu).
bool shellClickMenu(const QString& service, const QString& label) {
    const QVariant menu = shellItemProperty(service, u"Menu"_s);
    const QString path = menu.value<QDBusObjectPath>().path();
    if (path.isEmpty()) return false;
    // Tries the ids 0 to 63 one at a time instead of reading the menu's layout. An id without an
    // entry is passed over, and an entry with a higher id would not be found.
    for (int id = 0; id < 64; ++id) {
        auto get = QDBusMessage::createMethodCall(service, path, u"com.canonical.dbusmenu"_s, u"GetGroupProperties"_s);
        get << QVariant::fromValue(QList<int>{id}) << QVariant::fromValue(QStringList{u"label"_s});
        const auto reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10'000);
        if (reply.type() != QDBusMessage::ReplyMessage) continue;
        const auto arg = reply.arguments().first().value<QDBusArgument>();
        QString found;
        arg.beginArray();
        while (!arg.atEnd()) {
            int itemId = 0;
            QVariantMap props;
            arg.beginStructure();
            arg >> itemId >> props;
            arg.endStructure();
            // The reply is a list of ids with their properties; only the entry that was asked for
            // counts.
            if (itemId == id) found = props.value(u"label"_s).toString();
        }
        arg.endArray();
        // Mnemonic marks are dropped before comparing, so "&Open" matches the label "Open".
        if (found.remove(u'&') != label) continue;
        auto click = QDBusMessage::createMethodCall(service, path, u"com.canonical.dbusmenu"_s, u"Event"_s);
        // The event takes the id, the event's name, a variant of data and a timestamp. The types
        // form the call's signature, so the data needs its variant wrapper and the timestamp must
        // be unsigned.
        click << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
        // True means that the program answered the click, not that its effect can be seen yet;
        // callers wait for that on their own.
        return QDBusConnection::sessionBus().call(click, QDBus::Block, 10'000).type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

TEST(DesktopShellProcess, SmallSavedBoundsReopenAtTheMinimumSize) {
    XvfbDisplay x("1280x800x24");
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    HostProcess host;
    shellStoreBounds(host, 100, 100, 300, 200);
    shellStart(host, x.display(), false);
    std::optional<ShellMappedWindow> window;
    ASSERT_TRUE(shellWaitUntil([&] { return (window = shellVelkinWindow(x.display())).has_value(); }))
        << shellOutput(host);
    // The position is kept while both sides grow to the minimum, the width from 300 to 400 and the
    // height from 200 to 600.
    EXPECT_EQ(window->geometry, QRect(100, 100, 400, 600));
    shellEndBySignal(host);
}

TEST(DesktopShellProcess, BoundsOffEveryScreenReopenAtTheDefaultCentred) {
    XvfbDisplay x("1280x800x24");
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    HostProcess host;
    // The point (5000, 5000) lies far outside the only screen, which is 1280 by 800.
    shellStoreBounds(host, 5000, 5000, 800, 600);
    shellStart(host, x.display(), false);
    std::optional<ShellMappedWindow> window;
    ASSERT_TRUE(shellWaitUntil([&] { return (window = shellVelkinWindow(x.display())).has_value(); }))
        << shellOutput(host);
    // Gives (90, 20) with a size of 1100 by 760. The saved 800 by 600 is dropped together with the
    // position.
    EXPECT_EQ(window->geometry, QRect((1280 - 1100) / 2, (800 - 760) / 2, 1100, 760));
    shellEndBySignal(host);
}

TEST(DesktopShellProcess, TheTrayItemRegistersAndItsExitEndsTheProgram) {
    XvfbDisplay x("1280x800x24");
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // The watcher is up before the program starts, so the program finds a tray host when it looks
    // for one.
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    HostProcess host;
    shellStart(host, x.display(), true);
    ASSERT_TRUE(shellWaitUntil([&] { return !watcher.registered.isEmpty(); })) << shellOutput(host);
    const QString service = watcher.registered.first();
    // Polled, because the item may register before its tooltip can be read.
    EXPECT_TRUE(shellWaitUntil([&] { return shellItemTooltip(service).contains(u"Velkin"_s); }));
    // Closing the window hides it to the tray: the program runs on.
    std::optional<ShellMappedWindow> window;
    ASSERT_TRUE(shellWaitUntil([&] { return (window = shellVelkinWindow(x.display())).has_value(); }));
    ASSERT_TRUE(shellClickMenu(service, u"結束Velkin"_s)) << shellOutput(host);
    ASSERT_TRUE(host.process.waitForFinished(30'000)) << shellOutput(host);
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
}

TEST(DesktopShellProcess, ClosingWithATrayHidesAndTheTrayMenuBringsItBack) {
    XvfbDisplay x("1280x800x24");
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    HostProcess host;
    {
        // The one-time hint was seen in an earlier run.
        QSettingsPreferencesStore store(host.home.path() + u"/config/Velkin/preferences.ini"_s);
        // Stored before the start, within a block that ends the store before the program opens the
        // same file.
        await(store.setBool(u"win_tray_hint_shown"_s, true));
    }
    shellStart(host, x.display(), true);
    ASSERT_TRUE(shellWaitUntil([&] { return !watcher.registered.isEmpty(); })) << shellOutput(host);
    const QString service = watcher.registered.first();
    std::optional<ShellMappedWindow> window;
    ASSERT_TRUE(shellWaitUntil([&] { return (window = shellVelkinWindow(x.display())).has_value(); }));
    shellSendClose(x.display(), window->id);
    // A program that had ended would have no window either, so the check of its state below is
    // what shows that it only hid.
    ASSERT_TRUE(shellWaitUntil([&] { return !shellVelkinWindow(x.display()).has_value(); })) << shellOutput(host);
    EXPECT_EQ(host.process.state(), QProcess::Running);
    ASSERT_TRUE(shellClickMenu(service, u"開啟Velkin"_s));
    // Looks for a mapped window again rather than the old id, so it does not matter whether the
    // window was kept or made anew.
    EXPECT_TRUE(shellWaitUntil([&] { return shellVelkinWindow(x.display()).has_value(); })) << shellOutput(host);
    shellEndBySignal(host);
}

// Without a tray, the close button ends the program, whether it comes as soon as the window
// shows (while the shell still starts) or once the shell has tried the tray.
void shellCloseWithoutATray(bool afterTheTrayAttempt) {
    XvfbDisplay x("1280x800x24");
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    HostProcess host;
    // Started without the test's session bus, where a tray item would register.
    shellStart(host, x.display(), false);
    std::optional<ShellMappedWindow> window;
    ASSERT_TRUE(shellWaitUntil([&] { return (window = shellVelkinWindow(x.display())).has_value(); }))
        << shellOutput(host);
    if (afterTheTrayAttempt) {
        // This log line reports that the tray icon could not be created. Waiting for it puts the
        // close after the attempt; without the wait, the close may arrive while the program is
        // still starting.
        ASSERT_TRUE(host.waitForLine("[desktop] 建立系統匣圖示失敗")) << shellOutput(host);
    }
    shellSendClose(x.display(), window->id);
    ASSERT_TRUE(host.process.waitForFinished(30'000)) << shellOutput(host);
    EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process.exitCode(), 0);
}

TEST(DesktopShellProcess, WithoutATrayClosingTheWindowEndsTheProgram) { shellCloseWithoutATray(true); }

TEST(DesktopShellProcess, WithoutATrayClosingTheWindowDuringStartUpEndsTheProgram) { shellCloseWithoutATray(false); }

}  // namespace
