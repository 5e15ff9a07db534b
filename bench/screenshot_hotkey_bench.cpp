// The screenshot hot key to the overlay's first painted frame, on a private Xvfb of one 1440 × 900
// screen: Ctrl+Alt+S pressed through XTest with the main window shown, until the overlay's canvas
// has painted the capture in the shown window; beside a bare program (velkin_bare_screenshot_child)
// that grabs the same key, grabs the screen and shows it in a frameless full-screen window, in the
// same run. A hot-key session captures at once: no hide wait of the window is in either figure.
// A plain program: rounds as its argument (default 15).

#include "app.h"
#include "app_startup.h"
#include "bench_container.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/desktop/host_hooks.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/screenshot/session/screenshot_controller.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/channel/method_channel.h"
#include "foundation/clock/mirt_clock.h"
#include "host/host_services.h"
#include "host_x11/x11_test_keyboard.h"
#include "platform/cloud/cloud_services.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"
#include "support/xvfb_display.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Measures the same key press against two programs in turn and compares the medians. main starts
// the private display, points the environment at it, and only then creates the application and the
// test keyboard that both measurements share. bareRounds drives a child process over its standard
// output, while velkinRounds runs the whole app inside this process and sees its paint through an
// event filter. Both take the time just before the chord and return one figure in milliseconds per
// finished round. A round that times out ends its series early, and the short list makes the exit
// code 1.
constexpr quint32 kHotkeyEscape = 0xff1b;

// The steady clock cannot jump when the wall time is set. bareRounds subtracts this reading from a
// number printed by another process, so both must count nanoseconds from the same start.
qint64 hotkeyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop while waiting, so X events, child output and the app's own work keep
// arriving. The condition is tested once more after the deadline, so one met in the last pass
// still counts as success. A condition that is always false turns this into a pause that keeps
// handling events.
template <class Pred>
bool hotkeyWait(Pred pred, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return pred();
}

// Notes the end of the first paint of the overlay's canvas in a shown window: the paint is sent
// on from inside the filter, so the time is taken once the canvas has drawn.
class FirstCanvasPaint final : public QObject {
public:
    // Set before each press and cleared by the first paint that counts, so later repaints in the
    // same round cannot move the time.
    bool armed = false;
    // In hotkeyNowNs nanoseconds; 0 means that no paint has been noted yet in this round.
    qint64 at = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!armed || _inside || event->type() != QEvent::Paint || watched->objectName() != u"screenshotCanvas"_s) {
            return false;
        }
        auto* canvas = static_cast<QWidget*>(watched);
        // A paint in a hidden window passes through untouched and leaves the filter armed for the
        // next one.
        if (!canvas->window()->isVisible()) return false;
        // sendEvent runs the application's filters again, this one included; without the flag the
        // same paint would be sent on endlessly.
        _inside = true;
        QCoreApplication::sendEvent(watched, event);
        _inside = false;
        at = hotkeyNowNs();
        armed = false;
        // The canvas has already had the event through sendEvent, so it is stopped here; returning
        // false would paint it twice.
        return true;
    }

private:
    bool _inside = false;
};

// Takes its own copy to sort, so the caller keeps the order of rounds. Fifteen values give the
// eighth; an even count gives the upper of the two middle ones, such as the third of four.
double hotkeyMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void hotkeyPrint(const char* name, const std::vector<double>& ms) {
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    // On an empty list lo and hi are both the end iterator, which must not be dereferenced, so
    // zeros are printed.
    std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (%zu presses)\n", name, hotkeyMedian(ms),
                ms.empty() ? 0 : *lo, ms.empty() ? 0 : *hi, ms.size());
}

// Follows the child's line protocol: "ready" once, then "frame" with a time and "hidden" for each
// press. Any other answer ends the series with the rounds gathered so far.
std::vector<double> bareRounds(X11TestKeyboard& keyboard, int rounds) {
    std::vector<double> out;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VELKIN_BARE_SCREENSHOT_CHILD), {});
    auto line = [&child]() -> QByteArray {
        // A timeout gives an empty line, which matches none of the expected words, so callers need
        // no separate error path. The test for an ended child avoids waiting the full 20 seconds
        // after it exits.
        if (!hotkeyWait([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; })) return {};
        return child.readLine().trimmed();
    };
    if (line() != "ready") {
        std::fprintf(stderr, "the bare program did not start\n");
        return out;
    }
    for (int i = 0; i < rounds; ++i) {
        const qint64 pressed = hotkeyNowNs();
        keyboard.chord({kXkControl, kXkAlt, 's'});
        const QByteArray frame = line();
        if (!frame.startsWith("frame ")) break;
        // Skips the six characters of "frame " to reach the nanoseconds. A press at 5000000000 and
        // a line "frame 5012000000" give 12.0 ms.
        out.push_back(double(frame.mid(6).toLongLong() - pressed) / 1e6);
        if (line() != "hidden") break;
        QThread::msleep(100);
    }
    // The child must be gone before velkinRounds starts: X lets only one client grab a given key
    // combination, and the server drops a client's grabs when it disconnects.
    child.kill();
    child.waitForFinished();
    return out;
}

std::vector<double> velkinRounds(X11TestKeyboard& keyboard, int rounds) {
    std::vector<double> out;
    QTemporaryDir temp;
    auto dev = devserver_e2e::startTeamServer(MirtClock::system());
    auto tokens = std::make_shared<BenchFixedToken>(devserver_e2e::sessionToken(*dev, MirtClock::system(), u"ana"_s));
    qputenv("VELKIN_API_BASE_URL", dev->baseUrl().toString().toUtf8());
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    MethodChannelRegistry channels;
    MirtHostHooks hooks;
    auto window = std::make_unique<QMainWindow>();
    auto services = std::make_unique<HostServices>(
        channels, HostServicesOptions{{}, {}, temp.filePath(u"velkin.desktop"_s)});
    services->setMainWindow(window.get());
    AppStartup startup;
    startup.openPreferences = [preferences] { return preferences; };
    startup.cloud = std::make_shared<UnavailableCloudServices>();
    startup.tempDir = temp.path();
    startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
    const QString dbDir = temp.path();
    startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
        [dbDir](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
    HostContext host;
    host.window = window.get();
    host.channels = &channels;
    host.hooks = &hooks;
    mirtAppStart(host, std::move(startup));
    // Looked up afresh on each call, because the central widget becomes an App only some time
    // after mirtAppStart; until then this gives null.
    auto app = [&] { return qobject_cast<App*>(window->centralWidget()); };
    auto input = [&]() -> QWidget* { return app() ? app()->findChild<QWidget*>(u"composerInput"_s) : nullptr; };
    bool ready = hotkeyWait([&] { return app() != nullptr; });
    if (ready) {
        Router& router = app()->container().read(appRouterProvider)->router();
        ready = hotkeyWait([&] { return router.current().fullLocation == u"/chats"_s; });
        router.go(u"/chats/10"_s);
        ready = ready && hotkeyWait([&] { return input() && input()->isVisible(); });
    }
    if (ready) {
        window->setGeometry(QRect(120, 90, 1000, 700));
        window->activateWindow();
        // Presses start only once the window is active and the hot key provider reports a
        // registration, since an earlier chord could go unanswered and cost a whole timeout.
        ready = hotkeyWait([&] { return window->isActiveWindow(); }) && hotkeyWait([&] {
            return std::holds_alternative<ScreenshotHotkeyRegistered>(
                app()->container().read(screenshotHotkeyProvider));
        });
    }
    if (!ready) {
        std::fprintf(stderr, "the app did not reach the open room with the hot key registered\n");
        return out;
    }
    const auto controller = app()->container().notifier(screenshotControllerProvider);
    const QRect shown = window->geometry();
    FirstCanvasPaint paint;
    qApp->installEventFilter(&paint);
    for (int i = 0; i < rounds; ++i) {
        paint.at = 0;
        // Armed before the chord is sent, so that even a very quick paint is caught.
        paint.armed = true;
        const qint64 pressed = hotkeyNowNs();
        keyboard.chord({kXkControl, kXkAlt, 's'});
        if (!hotkeyWait([&] { return paint.at != 0; })) break;
        out.push_back(double(paint.at - pressed) / 1e6);
        // The first paint alone does not prove that the controller has reached its overlay phase,
        // so Escape waits for that phase.
        if (!hotkeyWait([&] { return controller->state().phase == ScreenshotPhase::overlay; })) break;
        keyboard.chord({kHotkeyEscape});
        // The next round must start from the same state: controller idle and not busy, window
        // visible again at its old geometry.
        if (!hotkeyWait([&] {
                return controller->state().phase == ScreenshotPhase::idle && !controller->busy() &&
                       window->isVisible() && window->geometry() == shown;
            })) {
            break;
        }
        hotkeyWait([] { return false; }, 100);  // settle
    }
    qApp->removeEventFilter(&paint);
    window.reset();
    services.reset();
    hotkeyWait([] { return false; }, 200);
    // The server goes last, after 200 ms of event handling, so it is still up while the app winds
    // down.
    dev.reset();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    XvfbDisplay xvfb("1440x900x24");
    if (xvfb.display().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // The Qt platform plugin reads these variables while QApplication is constructed, so they must
    // be set before it.
    qputenv("DISPLAY", xvfb.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication application(argc, argv);
    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    X11TestKeyboard keyboard;
    const std::vector<double> bare = bareRounds(keyboard, rounds);
    const std::vector<double> velkin = velkinRounds(keyboard, rounds);
    hotkeyPrint("bare grab and show", bare);
    hotkeyPrint("Velkin hot key to overlay frame", velkin);
    if (!bare.empty() && !velkin.empty()) {
        std::printf("ratio of medians %.2fx (goal 1.5x)\n", hotkeyMedian(velkin) / hotkeyMedian(bare));
    }
    // Success means that every requested round was measured on both sides; the ratio itself does
    // not affect the exit code.
    return bare.size() == size_t(rounds) && velkin.size() == size_t(rounds) ? 0 : 1;
}
