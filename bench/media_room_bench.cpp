// The media room against a bare webrtcbin client, through the same Janus in the same run (not a
// Google Benchmark: each case runs in a child process of its own, so that its CPU time and
// resident memory are its alone):
//   - connect to the first audible tone: from ben's connect until ben hears ana's tone above
//     -30 dBFS (ana already in the room);
//   - the same through the call controllers ("calls", voice only): two signed-in sessions of the
//     app, ana calls and ben is offered the call; from ben's join until ana's tone at ben's output,
//     through the controllers, the calls REST, the room control and Janus;
//   - CPU (share of one core) and resident memory of the process holding both peers, and of
//     Janus, over a voice call and a 720p video call (60 s each unless --seconds says).
// The bare client is webrtcbin with the least pipeline that carries the same media (tone or test
// pattern, Opus, VP8 at the call's settings; decode into a meter or a sink), signalled straight
// to Janus with the admission the room control gave. Run from the release preset:
//   cmake --preset release && cmake --build --preset release --target velkin_bench_media_room
//   build/release/bench/velkin_bench_media_room [--seconds 60]
#include "bench_bare_janus.h"
#include "core/media/mirt_media_module.h"
#include "core/media/room/media_room.h"
#include "dev_client.h"
#include "bench_janus_server.h"
#include "devserver/dev_server.h"
#include "features/call/models/mirt_call_view.h"
#include "media/room/gst_peer.h"
#include "media/room/gst_taps.h"
#include "media/room/janus_link.h"
#include "support/call_peer.h"
#include "support/janus_process.h"

#include <gst/gst.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace bench_janus;

namespace {

// --- the product: two media rooms of the module ---

struct ProductSide {
    std::unique_ptr<MediaRoom> room;
    std::shared_ptr<GstAudioReading> last = std::make_shared<GstAudioReading>();
};

ProductSide productSide(double hz) {
    ProductSide side;
    MirtMediaTestSources sources;
    sources.toneHz = hz;
    sources.onOutput = [last = side.last](const QString&, const QString&, double dbfs,
                                          double heardHz) {
        last->dbfs = dbfs;
        last->hz = heardHz;
    };
    side.room.reset(mirtMediaModule()->createRoom(MediaRoomOptions{}, &sources));
    return side;
}

bool productConnect(ProductSide& side, const QString& url, const QString& token, bool video) {
    std::optional<MediaRoomError> result;
    side.room->connect(url, token, MediaFastConnect{true, video, false},
                       [&result](const MediaRoomError& e) { result = e; });
    benchWait([&] { return result.has_value(); }, 20000);
    return result && result->ok();
}

// --- one case, in a child process ---

int benchChild(const QString& mode, bool video, int seconds) {
    const auto env = QProcessEnvironment::systemEnvironment();
    const qint64 janusPid = env.value(u"VELKIN_BENCH_JANUS_PID"_s).toLongLong();
    double connectMs = -1;
    std::function<void()> cleanup;
    std::unique_ptr<ProductSide> pa, pb;
    std::unique_ptr<BareSide> ba, bb;
    std::unique_ptr<CallPeer> ca, cb;
    QElapsedTimer clock;
    if (mode == u"calls") {
        const auto peerOptions = [&env](const QString& user, double hz) {
            CallPeer::Options o;
            o.baseUrl = QUrl(env.value(u"VELKIN_BENCH_SERVER"_s));
            o.controlToken = env.value(u"VELKIN_BENCH_CONTROL"_s);
            o.user = user;
            o.clock = &MirtClock::system();
            o.toneHz = hz;
            return o;
        };
        ca = std::make_unique<CallPeer>(peerOptions(u"ana"_s, 440));
        cb = std::make_unique<CallPeer>(peerOptions(u"ben"_s, 660));
        if (!ca->signIn() || !cb->signIn()) return 2;
        ca->startCall(20, MirtCallKind::voice);
        if (!ca->state().current) return 3;
        const qint64 callId = ca->state().current->id;
        if (!benchWait([&] { return cb->state().incoming.has_value(); }, 20000)) return 3;
        clock.start();
        cb->answer(callId);
        if (!benchWait([&] { return cb->hears(ca->identity(), 440); }, 20000)) return 4;
        connectMs = double(clock.elapsed());
    } else if (mode == u"product") {
        pa = std::make_unique<ProductSide>(productSide(440));
        pb = std::make_unique<ProductSide>(productSide(660));
        if (!productConnect(*pa, env.value(u"VELKIN_BENCH_A_URL"_s),
                            env.value(u"VELKIN_BENCH_A_TOKEN"_s), video))
            return 2;
        clock.start();
        if (!productConnect(*pb, env.value(u"VELKIN_BENCH_B_URL"_s),
                            env.value(u"VELKIN_BENCH_B_TOKEN"_s), video))
            return 3;
        if (!benchWait([&] { return benchHears(*pb->last, 440); }, 20000)) return 4;
        connectMs = double(clock.elapsed());
    } else {
        const auto ja =
            QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_A_JANUS"_s).toUtf8()).object();
        const auto jb =
            QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_B_JANUS"_s).toUtf8()).object();
        ba = std::make_unique<BareSide>();
        bb = std::make_unique<BareSide>();
        bareStart(*ba, ja, 440, video);
        if (!benchWait([&] { return ba->published; }, 20000)) return 2;
        clock.start();
        bareStart(*bb, jb, 660, video);
        if (!benchWait([&] { return bb->published; }, 20000)) return 3;
        bareSubscribe(*bb, jb, ja.value(u"feed"_s).toInteger());
        if (!benchWait([&] { return benchHears(bb->last, 440); }, 20000)) return 4;
        connectMs = double(clock.elapsed());
        bareSubscribe(*ba, ja, jb.value(u"feed"_s).toInteger());
        if (!benchWait([&] { return benchHears(ba->last, 660); }, 20000)) return 5;
    }
    benchSpin(2000);  // settle
    const double cpu0 = benchCpuSeconds();
    const auto janus0 = benchProcess(janusPid);
    QElapsedTimer window;
    window.start();
    benchSpin(seconds * 1000);
    const double wall = double(window.elapsed()) / 1000.0;
    const double cpu = (benchCpuSeconds() - cpu0) / wall * 100.0;
    const auto janus1 = benchProcess(janusPid);
    const double janusCpu = (janus1.first - janus0.first) / wall * 100.0;
    std::printf(
        "{\"connectMs\":%.0f,\"cpu\":%.2f,\"rssMb\":%.1f,\"janusCpu\":%.2f,\"janusRssMb\":%.1f}\n",
        connectMs, cpu, benchRssMb(), janusCpu, janus1.second);
    std::fflush(stdout);
    if (ca) ca->hangUp();
    if (cb) cb->hangUp();
    ca.reset();
    cb.reset();
    if (pa) pa->room->disconnect({});
    if (pb) pb->room->disconnect({});
    ba.reset();
    bb.reset();
    benchSpin(300);
    if (mode != u"bare")
        mirtMediaModule()->waitForMediaWorker();
    else
        gstWaitForWorker();
    return 0;
}

// --- the driver ---


QJsonObject benchRun(const QString& mode, bool video, int seconds, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(
        {u"--child"_s, mode, video ? u"video"_s : u"voice"_s, QString::number(seconds)});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    benchWait([&] { return child.state() == QProcess::NotRunning; }, (seconds + 90) * 1000);
    const auto line = child.readAllStandardOutput().trimmed().split('\n').last();
    if (child.exitCode() != 0)
        std::fprintf(stderr, "%s %s: child failed (%d)\n", qPrintable(mode),
                     video ? "video" : "voice", child.exitCode());
    return QJsonDocument::fromJson(line).object();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--child") {
        gst_init(nullptr, nullptr);
        return benchChild(args.value(2), args.value(3) == u"video", args.value(4).toInt());
    }
    const int seconds = args.value(1) == u"--seconds" ? args.value(2).toInt() : 60;

    JanusProcess janus(QStringLiteral(VELKIN_BENCH_JANUS_LAUNCHER),
                       QStringLiteral(VELKIN_BENCH_LOOPBACK_SHIM));
    if (!benchStartJanus(janus)) return 1;
    DevServer server(benchJanusServerOptions(janus));
    server.start();
    DevHttp http(server.baseUrl());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());
    const QString ben = http.tokenFor(u"ben"_s, server.controlToken());
    qint64 janusPid = 0;
    {
        // Janus is this process's child that scripts/janus became.
        QProcess pgrep;
        pgrep.start(u"pgrep"_s, {u"-P"_s, QString::number(QCoreApplication::applicationPid()),
                                 u"-x"_s, u"janus"_s});
        pgrep.waitForFinished();
        janusPid = pgrep.readAllStandardOutput().trimmed().split('\n').value(0).toLongLong();
    }

    std::printf("%-8s %-7s %12s %8s %9s %10s %12s\n", "media", "client", "connect ms", "cpu %",
                "rss MB", "janus cpu%", "janus rss MB");
    QHash<QString, QJsonObject> results;
    for (const bool video : {false, true}) {
        for (const QString& mode : {u"bare"_s, u"product"_s}) {
            // A call of its own for each case: its room and Janus room are fresh.
            const qint64 roomId = 20;
            auto started = http.post(u"/api/mirt/rooms/%1/calls"_s.arg(roomId),
                                     {{u"kind"_s, u"video"_s}}, ana);
            const auto a = MirtCallJoinRes::fromJson(started.data());
            const auto b = MirtCallJoinRes::fromJson(
                http.post(u"/api/mirt/calls/%1/join"_s.arg(a.call.id), {}, ben).data());
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(u"VELKIN_BENCH_JANUS_PID"_s, QString::number(janusPid));
            WsClient wsA, wsB;
            if (mode == u"bare") {
                // The bare clients hold the control's admission for as long as they run.
                env.insert(u"VELKIN_BENCH_A_JANUS"_s,
                           QString::fromUtf8(
                               QJsonDocument(benchControlJoin(wsA, a.url, a.token)).toJson()));
                env.insert(u"VELKIN_BENCH_B_JANUS"_s,
                           QString::fromUtf8(
                               QJsonDocument(benchControlJoin(wsB, b.url, b.token)).toJson()));
            } else {
                env.insert(u"VELKIN_BENCH_A_URL"_s, a.url);
                env.insert(u"VELKIN_BENCH_A_TOKEN"_s, a.token);
                env.insert(u"VELKIN_BENCH_B_URL"_s, b.url);
                env.insert(u"VELKIN_BENCH_B_TOKEN"_s, b.token);
            }
            const auto r = benchRun(mode, video, seconds, env);
            results.insert(mode + (video ? u"video"_s : u"voice"_s), r);
            std::printf("%-8s %-7s %12.0f %8.2f %9.1f %10.2f %12.1f\n", video ? "720p" : "voice",
                        qPrintable(mode), r.value(u"connectMs"_s).toDouble(),
                        r.value(u"cpu"_s).toDouble(), r.value(u"rssMb"_s).toDouble(),
                        r.value(u"janusCpu"_s).toDouble(), r.value(u"janusRssMb"_s).toDouble());
            std::fflush(stdout);
            http.post(u"/api/mirt/calls/%1/leave"_s.arg(a.call.id), {}, ana);
            http.post(u"/api/mirt/calls/%1/leave"_s.arg(a.call.id), {}, ben);
            benchWait([] { return false; }, 500);
        }
    }
    {
        // The controllers start and answer their own call in the same room.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VELKIN_BENCH_JANUS_PID"_s, QString::number(janusPid));
        env.insert(u"VELKIN_BENCH_SERVER"_s, server.baseUrl().toString());
        env.insert(u"VELKIN_BENCH_CONTROL"_s, server.controlToken());
        const auto r = benchRun(u"calls"_s, false, seconds, env);
        results.insert(u"callsvoice"_s, r);
        std::printf("%-8s %-7s %12.0f %8.2f %9.1f %10.2f %12.1f\n", "voice", "calls",
                    r.value(u"connectMs"_s).toDouble(), r.value(u"cpu"_s).toDouble(),
                    r.value(u"rssMb"_s).toDouble(), r.value(u"janusCpu"_s).toDouble(),
                    r.value(u"janusRssMb"_s).toDouble());
        const double bare = results.value(u"barevoice"_s).value(u"connectMs"_s).toDouble();
        std::printf("calls: join to tone %.0f ms, bare connect to tone %.0f ms, ratio %.2f\n",
                    r.value(u"connectMs"_s).toDouble(), bare,
                    bare > 0 ? r.value(u"connectMs"_s).toDouble() / bare : 0.0);
        std::fflush(stdout);
    }
    for (const QString& media : {u"voice"_s, u"video"_s}) {
        const auto bare = results.value(u"bare"_s + media);
        const auto product = results.value(u"product"_s + media);
        auto ratio = [&](const QString& key) {
            const double b = bare.value(key).toDouble();
            return b > 0 ? product.value(key).toDouble() / b : 0.0;
        };
        std::printf("%s ratios (product / bare): connect %.2f, cpu %.2f, rss %.2f\n",
                    qPrintable(media), ratio(u"connectMs"_s), ratio(u"cpu"_s), ratio(u"rssMb"_s));
    }
    return 0;
}
