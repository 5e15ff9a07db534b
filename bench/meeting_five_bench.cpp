// CPU and resident memory of one client in a five-person audio meeting (four peers), beside a
// bare webrtcbin client subscribed to the same four streams and publishing the same tone, through
// the same Janus in the same run (a driver, not a Google Benchmark):
//   - the peers: a child process of their own (so their CPU is not the client's) with four
//     signed-in sessions of the app live in the meeting, ben, cleo, dan and ben's second device
//     (a fifth identity), each playing its own tone;
//   - meeting: a signed-in session of the app (the call peer) joins through the meeting controller,
//     publishes its tone and hears the four;
//   - bare: one publisher with the same tone and one subscriber for the four feeds, each decoded
//     into a meter, signalled straight to Janus with the admission the room control gave.
// Each case runs in a child process of its own with a fresh meeting and fresh peers; once the
// client hears all four it settles for 2 s, then CPU (share of one core) over the window and the
// resident memory at its end are taken, with the resident memory before the meeting (for the
// app, signed in; for the bare client, the process as started) beside it. Run from the release preset:
//   cmake --preset release && cmake --build --preset release --target velkin_bench_meeting_five
//   build/release/bench/velkin_bench_meeting_five [--seconds 30]
#include "bench_bare_janus.h"
#include "bench_janus_server.h"
#include "core/media/mirt_media_module.h"
#include "devserver/dev_server.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/clock/mirt_clock.h"
#include "support/call_peer.h"
#include "support/janus_process.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace bench_janus;

namespace {

struct FivePeerSpec {
    QString user;
    double hz;
};
const FivePeerSpec kFivePeers[] = {{u"ben"_s, 550}, {u"cleo"_s, 660}, {u"dan"_s, 770}, {u"ben"_s, 880}};

CallPeer::Options fiveOptions(const QProcessEnvironment& env, const QString& user, double hz) {
    CallPeer::Options o;
    o.baseUrl = QUrl(env.value(u"VELKIN_BENCH_SERVER"_s));
    o.controlToken = env.value(u"VELKIN_BENCH_CONTROL"_s);
    o.user = user;
    o.clock = &MirtClock::system();
    o.toneHz = hz;
    return o;
}

QString fiveLoad() {
    QFile f(u"/proc/loadavg"_s);
    if (!f.open(QIODevice::ReadOnly)) return u"?"_s;
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

// The four peers: live, each hearing the other three, then "ready" until the meeting ends.
int fivePeersChild() {
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString code = env.value(u"VELKIN_BENCH_CODE"_s);
    std::vector<std::unique_ptr<CallPeer>> peers;
    for (const auto& spec : kFivePeers) {
        peers.push_back(std::make_unique<CallPeer>(fiveOptions(env, spec.user, spec.hz)));
        if (!peers.back()->signIn()) return 2;
    }
    QStringList ids;
    for (auto& p : peers) {
        p->joinMeeting(code);
        if (p->meetPhase(code) != MirtMeetPhase::live) return 3;
        ids.append(p->meetState(code).identity);
    }
    const bool heard = benchWait([&] {
        for (size_t i = 0; i < peers.size(); ++i) {
            for (size_t j = 0; j < peers.size(); ++j) {
                if (i != j && !peers[i]->hears(ids[qsizetype(j)], kFivePeers[j].hz)) return false;
            }
        }
        return true;
    }, 60000);
    if (!heard) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    benchWait([&] {
        for (auto& p : peers) {
            if (p->meetPhase(code) != MirtMeetPhase::ended) return false;
        }
        return true;
    }, 600000);
    peers.clear();
    benchSpin(300);
    mirtMediaModule()->waitForMediaWorker();
    return 0;
}

// The client's case: joined, hearing the four, then the measured window.
int fiveClientChild(const QString& mode, int seconds) {
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString code = env.value(u"VELKIN_BENCH_CODE"_s);
    std::unique_ptr<CallPeer> ana;
    std::unique_ptr<BareSide> bare;
    double rssBefore = benchRssMb();
    if (mode == u"meeting") {
        ana = std::make_unique<CallPeer>(fiveOptions(env, u"ana"_s, 440));
        if (!ana->signIn()) return 2;
        rssBefore = benchRssMb();
        ana->joinMeeting(code);
        if (ana->meetPhase(code) != MirtMeetPhase::live) return 3;
        const bool heard = benchWait([&] {
            const auto state = ana->meetState(code);
            int loud = 0;
            for (const auto& p : state.participants) {
                if (p.identity != state.identity && ana->heardFrom(p.identity).dbfs > -30.0) ++loud;
            }
            return loud == 4;
        }, 60000);
        if (!heard) return 4;
    } else {
        const auto janus = QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_JANUS"_s).toUtf8()).object();
        bare = std::make_unique<BareSide>();
        bareStart(*bare, janus, 440, false);
        if (!benchWait([&] { return bare->published; }, 20000)) return 2;
        if (bare->feedsAtJoin.size() != 4) {
            std::fprintf(stderr, "bare: Janus listed %d publishers\n", int(bare->feedsAtJoin.size()));
            return 3;
        }
        bareSubscribe(*bare, janus, bare->feedsAtJoin);
        const bool heard = benchWait([&] {
            for (const auto& r : bare->heard) {
                if (r.dbfs <= -30.0) return false;
            }
            return true;
        }, 60000);
        if (!heard) return 4;
    }
    benchSpin(2000);  // settle
    const double cpu0 = benchCpuSeconds();
    QElapsedTimer window;
    window.start();
    benchSpin(seconds * 1000);
    const double wall = double(window.elapsed()) / 1000.0;
    const double cpu = (benchCpuSeconds() - cpu0) / wall * 100.0;
    std::printf("{\"cpu\":%.2f,\"rssMb\":%.1f,\"rssBeforeMb\":%.1f}\n", cpu, benchRssMb(), rssBefore);
    std::fflush(stdout);
    if (ana) {
        ana->leaveMeeting(code);
        ana.reset();
        benchSpin(300);
        mirtMediaModule()->waitForMediaWorker();
    } else {
        bare.reset();
        benchSpin(300);
        gstWaitForWorker();
    }
    return 0;
}

QProcess* fiveSpawn(QObject* owner, const QStringList& args, const QProcessEnvironment& env) {
    auto* child = new QProcess(owner);
    child->setProcessEnvironment(env);
    child->setProgram(QCoreApplication::applicationFilePath());
    child->setArguments(args);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start();
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--peers") {
        gst_init(nullptr, nullptr);
        return fivePeersChild();
    }
    if (args.value(1) == u"--child") {
        gst_init(nullptr, nullptr);
        return fiveClientChild(args.value(2), args.value(3).toInt());
    }
    const int seconds = args.value(1) == u"--seconds" ? args.value(2).toInt() : 30;

    JanusProcess janus(QStringLiteral(VELKIN_BENCH_JANUS_LAUNCHER), QStringLiteral(VELKIN_BENCH_LOOPBACK_SHIM));
    if (!benchStartJanus(janus)) return 1;
    DevServer server(benchJanusServerOptions(janus));
    server.start();
    DevHttp http(server.baseUrl());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());

    std::printf("load average at start: %s\n", qPrintable(fiveLoad()));
    std::printf("%-8s %8s %9s %16s\n", "client", "cpu %", "rss MB", "rss before MB");
    std::fflush(stdout);
    QHash<QString, QJsonObject> results;
    for (const QString& mode : {u"bare"_s, u"meeting"_s}) {
        const QString code = http.post(u"/api/mirt/meetings"_s,
                                       {{u"title"_s, u"週會"_s}, {u"lobby"_s, false}, {u"allowGuest"_s, true}}, ana)
                                 .dataObject()
                                 .value(u"code"_s)
                                 .toString();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VELKIN_BENCH_SERVER"_s, server.baseUrl().toString());
        env.insert(u"VELKIN_BENCH_CONTROL"_s, server.controlToken());
        env.insert(u"VELKIN_BENCH_CODE"_s, code);
        QObject owner;
        QProcess* peers = fiveSpawn(&owner, {u"--peers"_s}, env);
        QByteArray said;
        const bool ready = benchWait([&] {
            said += peers->readAllStandardOutput();
            return peers->state() == QProcess::NotRunning || said.contains("ready");
        }, 180000);
        if (!ready || peers->state() == QProcess::NotRunning) {
            std::fprintf(stderr, "%s: the peers did not get ready (%d)\n", qPrintable(mode), peers->exitCode());
            return 1;
        }
        // The bare client holds the control's admission for as long as it runs.
        WsClient ws;
        if (mode == u"bare") {
            const auto joined = MirtMeetingJoinRes::fromJson(
                http.post(u"/api/mirt/meetings/%1/join"_s.arg(code), {}, ana).data());
            env.insert(u"VELKIN_BENCH_JANUS"_s,
                       QString::fromUtf8(QJsonDocument(benchControlJoin(ws, joined.url, joined.token)).toJson()));
        }
        QProcess* client = fiveSpawn(&owner, {u"--child"_s, mode, QString::number(seconds)}, env);
        benchWait([&] { return client->state() == QProcess::NotRunning; }, (seconds + 180) * 1000);
        const auto line = client->readAllStandardOutput().trimmed().split('\n').last();
        if (client->exitCode() != 0) std::fprintf(stderr, "%s: child failed (%d)\n", qPrintable(mode), client->exitCode());
        const auto r = QJsonDocument::fromJson(line).object();
        results.insert(mode, r);
        std::printf("%-8s %8.2f %9.1f %16.1f\n", qPrintable(mode), r.value(u"cpu"_s).toDouble(), r.value(u"rssMb"_s).toDouble(),
                    r.value(u"rssBeforeMb"_s).toDouble());
        std::fflush(stdout);
        http.post(u"/api/mirt/meetings/%1/end"_s.arg(code), {}, ana);
        if (!benchWait([&] { return peers->state() == QProcess::NotRunning; }, 60000)) peers->kill();
        benchWait([&] { return peers->state() == QProcess::NotRunning; }, 10000);
    }
    const auto ratio = [&](const QString& key) {
        const double b = results.value(u"bare"_s).value(key).toDouble();
        return b > 0 ? results.value(u"meeting"_s).value(key).toDouble() / b : 0.0;
    };
    std::printf("five-person audio meeting, meeting / bare: cpu %.2f, rss %.2f (goal within 1.5)\n", ratio(u"cpu"_s),
                ratio(u"rssMb"_s));
    std::printf("load average at end: %s\n", qPrintable(fiveLoad()));
    return 0;
}
