// The client in a 1:1 video call with its call screen drawing both tiles, beside the bare client
// decoding the same streams without drawing, through the same devserver and Janus in the same run
// (a driver, not a Google Benchmark: each case is a child process of its own, so that its CPU
// time is its alone). ben, in the driver, is the same headless call peer in every case: a tone of
// 660 Hz and the camera's test pattern at the call's 1280 × 720, 30 fps.
//   - screen: ana signed in as the app is (the call peer's session), places the video call, ben
//     answers; her call screen (1280 × 800) draws ben's tile and her own picture in picture.
//   - bare: ben places the call; ana is webrtcbin publishing the same tone and pattern and
//     decoding ben's audio and video into a meter and a sink.
//   - idle: ana signed in with no call, for the UI thread's probe alone.
// In screen and idle, a 16 ms single-shot probe timer on the UI thread records how late each
// shot fires. Run from the release preset:
//   cmake --preset release && cmake --build --preset release --target velkin_bench_call_screen
//   build/release/bench/velkin_bench_call_screen [--seconds 60]
#include "bench_bare_janus.h"
#include "core/media/mirt_media_module.h"
#include "core/media/room/media_video_view.h"
#include "bench_janus_server.h"
#include "devserver/dev_server.h"
#include "features/call/models/mirt_call_view.h"
#include "features/call/screens/mirt_call_screen.h"
#include "foundation/clock/mirt_clock.h"
#include "support/call_peer.h"
#include "support/janus_process.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace bench_janus;

namespace {

constexpr qint64 kCallScreenRoom = 20;  // ana and ben's direct room in the team fixture

// How late each shot of a 16 ms single-shot timer fires, in ms.
class CallScreenProbe {
public:
    void start() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const double now = double(_clock.nsecsElapsed()) / 1e6;
            late.push_back(now - _due);
            arm(now);
        });
        _clock.start();
        arm(0);
    }
    void stop() { _timer.stop(); }
    std::vector<double> late;

private:
    void arm(double now) {
        _due = now + 16.0;
        _timer.start(16);
    }
    QTimer _timer;
    QElapsedTimer _clock;
    double _due = 0;
};

// The sample at fraction p of the sorted samples (nearest rank); 0 when there are none.
double callScreenPercentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

CallPeer::Options callScreenPeer(const QProcessEnvironment& env, const QString& user, double hz) {
    CallPeer::Options o;
    o.baseUrl = QUrl(env.value(u"VELKIN_BENCH_SERVER"_s));
    o.controlToken = env.value(u"VELKIN_BENCH_CONTROL"_s);
    o.user = user;
    o.clock = &MirtClock::system();
    o.toneHz = hz;
    return o;
}

// The screen's video views (no meta-object of their own: findChildren would take any widget).
QList<MediaVideoView*> callScreenViews(const QWidget& screen) {
    QList<MediaVideoView*> out;
    for (auto* w : screen.findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<MediaVideoView*>(w)) out.append(view);
    }
    return out;
}

// Frames drawn by the tile of that identity ("callTile_" + identity), or by every other tile.
qint64 callScreenDrawn(const QWidget& screen, const QString& identity, bool others) {
    qint64 n = 0;
    for (const auto* view : callScreenViews(screen)) {
        const bool its = view->parentWidget()->objectName() == u"callTile_"_s + identity;
        if (its != others) n += view->framesDrawn();
    }
    return n;
}

int callScreenChild(const QString& mode, int seconds) {
    const auto env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<CallPeer> ana;
    std::unique_ptr<BareSide> bare;
    std::unique_ptr<MirtCallScreen> screen;
    QString ben;
    if (mode == u"bare") {
        const auto joined =
            QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_JOINED"_s).toUtf8()).object();
        const auto janus = joined.value(u"janus"_s).toObject();
        qint64 benFeed = 0;
        for (const auto& p : joined.value(u"participants"_s).toArray())
            benFeed = std::max(benFeed, p.toObject().value(u"feed"_s).toInteger());
        if (janus.isEmpty() || benFeed == 0) return 2;
        bare = std::make_unique<BareSide>();
        bareStart(*bare, janus, 440, true);
        if (!benchWait([&] { return bare->published; }, 20000)) return 3;
        bareSubscribe(*bare, janus, benFeed);
        if (!benchWait([&] { return benchHears(bare->last, 660); }, 20000)) return 4;
    } else {
        // The app installs the module's rooms and views at start-up; without this the screen's
        // tiles would get the inert view that draws nothing.
        mirtUseModuleMediaRooms();
        ana = std::make_unique<CallPeer>(callScreenPeer(env, u"ana"_s, 440));
        if (!ana->signIn()) return 2;
        if (mode == u"screen") {
            ana->startCall(kCallScreenRoom, MirtCallKind::video);
            if (!ana->state().current) return 3;
            screen = std::make_unique<MirtCallScreen>(ana->container());
            screen->resize(1280, 800);
            screen->show();
            ben = env.value(u"VELKIN_BENCH_BEN"_s);
            if (!benchWait([&] { return ana->hears(ben, 660); }, 30000)) return 4;
            // Both tiles show video (ben's and ana's own preview); how many frames they draw is
            // reported beside the figures.
            if (!benchWait(
                    [&] {
                        int drawing = 0;
                        for (const auto* view : callScreenViews(*screen))
                            drawing += view->isVisible() && view->framesDrawn() > 0;
                        return drawing >= 2;
                    },
                    10000)) {
                for (const auto* view : callScreenViews(*screen))
                    std::fprintf(stderr, "%s: visible %d, %lld frames drawn\n",
                                 qPrintable(view->parentWidget()->objectName()), view->isVisible(),
                                 view->framesDrawn());
            }
        }
    }
    benchSpin(2000);  // settle
    // ben's video as it arrives: drawn by his tile on the screen, decoded by the bare client.
    const auto benFrames = [&]() -> qint64 {
        if (screen) return callScreenDrawn(*screen, ben, false);
        return bare ? bare->videoFrames->load() : 0;
    };
    const auto hearsBen = [&] {
        if (bare) return benchHears(bare->last, 660);
        return mode != u"screen" || ana->hears(ben, 660);
    };
    CallScreenProbe probe;
    if (ana) probe.start();
    // Whether ana hears ben's tone, four times a second through the window.
    int heard = 0;
    int listened = 0;
    QTimer listen;
    QObject::connect(&listen, &QTimer::timeout, [&] {
        ++listened;
        heard += hearsBen();
    });
    if (mode != u"idle") listen.start(250);
    const double cpu0 = benchCpuSeconds();
    const qint64 ben0 = benFrames();
    const qint64 own0 = screen ? callScreenDrawn(*screen, ben, true) : 0;
    QElapsedTimer window;
    window.start();
    benchSpin(seconds * 1000);
    const double wall = double(window.elapsed()) / 1000.0;
    const double cpu = (benchCpuSeconds() - cpu0) / wall * 100.0;
    probe.stop();
    listen.stop();
    const double benFps = double(benFrames() - ben0) / wall;
    const double ownFps = screen ? double(callScreenDrawn(*screen, ben, true) - own0) / wall : 0.0;
    double mean = 0;
    for (double l : probe.late) mean += l;
    if (!probe.late.empty()) mean /= double(probe.late.size());
    std::printf("{\"cpu\":%.2f,\"rssMb\":%.1f,\"benFps\":%.1f,\"ownFps\":%.1f,\"shots\":%zu,"
                "\"lateMean\":%.3f,\"lateP50\":%.3f,\"lateP99\":%.3f,\"lateMax\":%.3f,"
                "\"heard\":%.3f}\n",
                cpu, benchRssMb(), benFps, ownFps, probe.late.size(), mean,
                callScreenPercentile(probe.late, 0.5), callScreenPercentile(probe.late, 0.99),
                callScreenPercentile(probe.late, 1.0),
                listened > 0 ? double(heard) / double(listened) : 0.0);
    std::fflush(stdout);
    screen.reset();
    if (ana && ana->state().current) ana->hangUp();
    ana.reset();
    bare.reset();
    benchSpin(300);
    if (mode == u"bare")
        gstWaitForWorker();
    else
        mirtMediaModule()->waitForMediaWorker();
    return 0;
}

// Runs one case; while it runs, ben answers the call it is offered and tick runs now and then.
QJsonObject callScreenRun(const QString& mode, int seconds, QProcessEnvironment env, CallPeer& ben,
                          const std::function<void()>& tick = {}) {
    env.insert(u"VELKIN_BENCH_BEN"_s, ben.identity());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({u"--child"_s, mode, QString::number(seconds)});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    benchWait(
        [&] {
            if (const auto incoming = ben.state().incoming; incoming && !ben.state().current)
                ben.answer(incoming->id);
            if (tick) tick();
            return child.state() == QProcess::NotRunning;
        },
        (seconds + 120) * 1000);
    if (child.state() != QProcess::NotRunning) child.kill();
    const QByteArray out = child.readAllStandardOutput().trimmed();
    const auto line = out.split('\n').last();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "%s: child failed (%s %d)\n%s\n", qPrintable(mode),
                     child.exitStatus() == QProcess::NormalExit ? "exit" : "crash", child.exitCode(),
                     out.constData());
    if (ben.state().current) ben.hangUp();
    benchSpin(1000);
    return QJsonDocument::fromJson(line).object();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--child") {
        gst_init(nullptr, nullptr);
        return callScreenChild(args.value(2), args.value(3).toInt());
    }
    const int seconds = args.value(1) == u"--seconds" ? args.value(2).toInt() : 60;

    JanusProcess janus(QStringLiteral(VELKIN_BENCH_JANUS_LAUNCHER),
                       QStringLiteral(VELKIN_BENCH_LOOPBACK_SHIM));
    if (!benchStartJanus(janus)) return 1;
    DevServer server(benchJanusServerOptions(janus));
    server.start();
    DevHttp http(server.baseUrl());
    const QString anaToken = http.tokenFor(u"ana"_s, server.controlToken());
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"VELKIN_BENCH_SERVER"_s, server.baseUrl().toString());
    env.insert(u"VELKIN_BENCH_CONTROL"_s, server.controlToken());

    CallPeer ben(callScreenPeer(env, u"ben"_s, 660));
    if (!ben.signIn()) return 1;

    QHash<QString, QJsonObject> results;
    results.insert(u"idle"_s, callScreenRun(u"idle"_s, seconds, env, ben));
    results.insert(u"screen"_s, callScreenRun(u"screen"_s, seconds, env, ben));
    {
        // ben calls; the bare ana joins through the calls REST and holds the room control's
        // admission for as long as it runs.
        // The room's last call must have ended on the server first.
        benchWait(
            [&] {
                return http.get(u"/api/mirt/rooms/%1/calls/active"_s.arg(kCallScreenRoom), anaToken)
                    .data()
                    .isNull();
            },
            60000);
        try {
            ben.startCall(kCallScreenRoom, MirtCallKind::video);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bare: ben's call did not start: %s\n", e.what());
            return 1;
        }
        benchSpin(2000);
        const auto join = MirtCallJoinRes::fromJson(
            http.post(u"/api/mirt/calls/%1/join"_s.arg(ben.state().current->id), {}, anaToken).data());
        WsClient control;
        QJsonObject joined;
        if (control.open(QUrl(join.url))) {
            control.send({{u"type"_s, u"join"_s}, {u"token"_s, join.token}, {u"protocol"_s, 1}});
            joined = control.next(u"joined"_s, 10000).value_or(QJsonObject{});
        }
        auto bareEnv = env;
        bareEnv.insert(u"VELKIN_BENCH_JOINED"_s, QString::fromUtf8(QJsonDocument(joined).toJson()));
        // The admission lasts only while its control connection pings, as the client's does;
        // a silent one is dropped, and after the grace the bare ana's Janus token is revoked.
        QElapsedTimer sincePing;
        sincePing.start();
        const auto ping = [&] {
            if (sincePing.elapsed() < 5000) return;
            control.send({{u"type"_s, u"ping"_s}});
            sincePing.restart();
        };
        results.insert(u"bare"_s, callScreenRun(u"bare"_s, seconds, bareEnv, ben, ping));
    }

    // ben fps: ben's frames drawn by his tile (screen) or decoded (bare); own fps: the picture in
    // picture's; heard: the share of the window's checks at which ana heard ben's tone.
    std::printf("%-8s %8s %9s %8s %8s %7s %12s %11s %11s %11s\n", "case", "cpu %", "rss MB",
                "ben fps", "own fps", "heard", "probe shots", "late mean", "late p99", "late max");
    for (const QString& mode : {u"bare"_s, u"screen"_s, u"idle"_s}) {
        const auto r = results.value(mode);
        std::printf("%-8s %8.2f %9.1f %8.1f %8.1f %6.0f%% %12d %8.3f ms %8.3f ms %8.3f ms\n",
                    qPrintable(mode), r.value(u"cpu"_s).toDouble(), r.value(u"rssMb"_s).toDouble(),
                    r.value(u"benFps"_s).toDouble(), r.value(u"ownFps"_s).toDouble(),
                    r.value(u"heard"_s).toDouble() * 100.0, r.value(u"shots"_s).toInt(),
                    r.value(u"lateMean"_s).toDouble(), r.value(u"lateP99"_s).toDouble(),
                    r.value(u"lateMax"_s).toDouble());
    }
    const auto load = [] {
        QFile f(u"/proc/loadavg"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }();
    std::printf("load average (1, 5, 15 min) at the end: %s\n", load.constData());
    const auto ratio = [&](const QString& a, const QString& b, const QString& key) {
        const double base = results.value(b).value(key).toDouble();
        return base > 0 ? results.value(a).value(key).toDouble() / base : 0.0;
    };
    std::printf("%d s video call: client cpu %.2fx of the bare webrtcbin pair (goal 1.5x); UI probe "
                "lateness mean %.2fx, p99 %.2fx of the same probe with no call (goal 2x)\n",
                seconds, ratio(u"screen"_s, u"bare"_s, u"cpu"_s),
                ratio(u"screen"_s, u"idle"_s, u"lateMean"_s),
                ratio(u"screen"_s, u"idle"_s, u"lateP99"_s));
    return 0;
}
