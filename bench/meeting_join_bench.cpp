// From join to the first audible tone of the other participant in a meeting without a lobby,
// beside the bare webrtcbin pair through the same Janus in the same run (a driver, not a Google
// Benchmark; each case runs in a child process of its own):
//   - meeting: two signed-in sessions of the app (the call peer); ana is live in the meeting and
//     ben's page has loaded it; from ben's join (the meeting controller: the REST join, the room control, Janus, the microphone)
//     until ana's tone at ben's output above -30 dBFS;
//   - bare: ana's bare client publishes; from ben's bare publisher's start until ana's tone at his
//     bare subscriber, with the admissions the room control gave for the same meeting's joins.
// Each round uses a fresh meeting; the figures are per round and the medians' ratio. Run from the
// release preset:
//   cmake --preset release && cmake --build --preset release --target velkin_bench_meeting_join
//   build/release/bench/velkin_bench_meeting_join [--rounds 5]
#include "bench_bare_janus.h"
#include "core/media/mirt_media_module.h"
#include "bench_janus_server.h"
#include "devserver/dev_server.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/clock/mirt_clock.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "support/call_peer.h"
#include "support/janus_process.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using namespace bench_janus;

namespace {

double meetJoinChild(const QString& mode) {
    const auto env = QProcessEnvironment::systemEnvironment();
    QElapsedTimer clock;
    if (mode == u"meeting") {
        const QString code = env.value(u"VELKIN_BENCH_CODE"_s);
        const auto options = [&env](const QString& user, double hz) {
            CallPeer::Options o;
            o.baseUrl = QUrl(env.value(u"VELKIN_BENCH_SERVER"_s));
            o.controlToken = env.value(u"VELKIN_BENCH_CONTROL"_s);
            o.user = user;
            o.clock = &MirtClock::system();
            o.toneHz = hz;
            return o;
        };
        CallPeer ana(options(u"ana"_s, 440));
        CallPeer ben(options(u"ben"_s, 660));
        if (!ana.signIn() || !ben.signIn()) return -2;
        ana.joinMeeting(code);
        if (ana.meetPhase(code) != MirtMeetPhase::live) return -3;
        const QString anaId = ana.meetState(code).identity;
        // Ben's page has loaded the meeting; the clock starts at his join.
        auto benMeeting = ben.meeting(code);
        if (!benchWait([&] { return benMeeting->state().phase == MirtMeetPhase::prejoin; }, 20000)) return -5;
        benchSpin(500);  // ana's microphone is published
        clock.start();
        ben.joinMeeting(code);
        if (!benchWait([&] { return ben.hears(anaId, 440); }, 20000)) return -4;
        const double ms = double(clock.elapsed());
        ben.leaveMeeting(code);
        ana.leaveMeeting(code);
        benchSpin(300);
        mirtMediaModule()->waitForMediaWorker();
        return ms;
    }
    const auto ja = QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_A_JANUS"_s).toUtf8()).object();
    const auto jb = QJsonDocument::fromJson(env.value(u"VELKIN_BENCH_B_JANUS"_s).toUtf8()).object();
    double ms = -1;
    {
        BareSide ba;
        BareSide bb;
        bareStart(ba, ja, 440, false);
        if (!benchWait([&] { return ba.published; }, 20000)) return -2;
        benchSpin(500);
        clock.start();
        bareStart(bb, jb, 660, false);
        if (!benchWait([&] { return bb.published; }, 20000)) return -3;
        bareSubscribe(bb, jb, ja.value(u"feed"_s).toInteger());
        if (!benchWait([&] { return benchHears(bb.last, 440); }, 20000)) return -4;
        ms = double(clock.elapsed());
    }
    benchSpin(300);
    gstWaitForWorker();
    return ms;
}

double meetJoinRun(const QString& mode, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({u"--child"_s, mode});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    benchWait([&] { return child.state() == QProcess::NotRunning; }, 90000);
    const auto line = child.readAllStandardOutput().trimmed().split('\n').last();
    if (child.exitCode() != 0) std::fprintf(stderr, "%s: child failed (%d)\n", qPrintable(mode), child.exitCode());
    return line.toDouble();
}

double meetJoinMedian(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x <= 0; }), v.end());
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--child") {
        gst_init(nullptr, nullptr);
        const double ms = meetJoinChild(args.value(2));
        std::printf("%.0f\n", ms);
        return ms > 0 ? 0 : 1;
    }
    const int rounds = args.value(1) == u"--rounds" ? args.value(2).toInt() : 5;

    JanusProcess janus(QStringLiteral(VELKIN_BENCH_JANUS_LAUNCHER), QStringLiteral(VELKIN_BENCH_LOOPBACK_SHIM));
    if (!benchStartJanus(janus)) return 1;
    DevServer server(benchJanusServerOptions(janus));
    server.start();
    DevHttp http(server.baseUrl());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());
    const QString ben = http.tokenFor(u"ben"_s, server.controlToken());
    const auto newMeeting = [&] {
        const auto reply = http.post(u"/api/mirt/meetings"_s,
                                     {{u"title"_s, u"週會"_s}, {u"lobby"_s, false}, {u"allowGuest"_s, true}}, ana);
        return reply.dataObject().value(u"code"_s).toString();
    };

    std::printf("%-6s %12s %12s\n", "round", "bare ms", "meeting ms");
    std::vector<double> bare, meeting;
    for (int round = 0; round < rounds; ++round) {
        double b = 0;
        {
            const QString code = newMeeting();
            const auto a = MirtMeetingJoinRes::fromJson(http.post(u"/api/mirt/meetings/%1/join"_s.arg(code), {}, ana).data());
            const auto bj = MirtMeetingJoinRes::fromJson(http.post(u"/api/mirt/meetings/%1/join"_s.arg(code), {}, ben).data());
            auto env = QProcessEnvironment::systemEnvironment();
            // The bare clients hold the control's admissions for as long as they run.
            WsClient wsA, wsB;
            env.insert(u"VELKIN_BENCH_A_JANUS"_s,
                       QString::fromUtf8(QJsonDocument(benchControlJoin(wsA, a.url, a.token)).toJson()));
            env.insert(u"VELKIN_BENCH_B_JANUS"_s,
                       QString::fromUtf8(QJsonDocument(benchControlJoin(wsB, bj.url, bj.token)).toJson()));
            b = meetJoinRun(u"bare"_s, env);
            http.post(u"/api/mirt/meetings/%1/end"_s.arg(code), {}, ana);
        }
        double m = 0;
        {
            const QString code = newMeeting();
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(u"VELKIN_BENCH_SERVER"_s, server.baseUrl().toString());
            env.insert(u"VELKIN_BENCH_CONTROL"_s, server.controlToken());
            env.insert(u"VELKIN_BENCH_CODE"_s, code);
            m = meetJoinRun(u"meeting"_s, env);
            http.post(u"/api/mirt/meetings/%1/end"_s.arg(code), {}, ana);
        }
        bare.push_back(b);
        meeting.push_back(m);
        std::printf("%-6d %12.0f %12.0f\n", round + 1, b, m);
        std::fflush(stdout);
    }
    const double mb = meetJoinMedian(bare);
    const double mm = meetJoinMedian(meeting);
    std::printf("join to first tone, medians: bare %.0f ms, meeting %.0f ms, ratio %.2f (goal within 1.5)\n", mb, mm,
                mb > 0 ? mm / mb : 0.0);
    return 0;
}
