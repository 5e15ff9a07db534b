// Process-level cold start of the chat list: seeds a cache of 500 rooms and 50,000 messages once,
// then starts, in turn, the bare baseline (a Qt widgets program showing a plain 400×720 window,
// exiting at its first paint) and the measured process (container, sign-in from a stored token
// answered by this driver on loopback, the repository over the cache, the chat list pane shown,
// exiting at the room list's first painted rows), both on the offscreen platform, timing each
// from its start to its exit. The first run of each warms the page cache and is not counted.
// Beside them, the floor: a program linked like the measured one that installs the app's fonts
// and paints one line in each face and size of the list's first frame, with no data and no
// views; what it costs over the bare window is the libraries' and the fonts' share.
// Prints p50/p99 of each, the ratios, and each child's own points (milliseconds since its start).
//   build/release/bench/velkin_bench_chat_list_process_start [--runs N] [--wrap "perf record -g"]
// --wrap runs the measured process under a profiler (its figures then measure the profiler too).

#include "chat_list_cold_start.h"
#include "chat_list_cold_start_setup.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kBare = "bare window process to first paint";
constexpr const char* kFloor = "app libraries and fonts: text window to first paint";
constexpr const char* kMeasured = "process start to painted room list";

using Samples = std::map<std::string, std::vector<double>>;

// The processor time of the children reaped so far, in milliseconds.
double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs program to its exit; its wall time in milliseconds, its phase lines and its processor
// time added to phases.
std::optional<double> timeProcess(const QString& program, const QStringList& args, Samples& phases) {
    const double cpuBefore = childrenCpuMs();
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"VELKIN_BENCH_START_NS"_s,
               QString::number(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()));
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    // The driver's loop keeps running meanwhile: it answers the measured process's account request.
    while (process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    phases["processor time (user + system)"].push_back(childrenCpuMs() - cpuBefore);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    const auto lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const auto& line : lines) {
        const auto cut = line.lastIndexOf(u' ');
        if (!line.startsWith(u"phase "_s) || cut < 0) continue;
        phases[line.mid(6, cut - 6).toStdString()].push_back(line.mid(cut + 1).toDouble());
    }
    return ms;
}

// In the order they were reached.
void printPhases(const char* title, const Samples& phases) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, samples] : phases) rows.emplace_back(benchPercentile(samples, 0.50), name);
    std::sort(rows.begin(), rows.end());
    std::printf("%s, since its start:\n", title);
    for (const auto& [p50, name] : rows) std::printf("  %-50s p50 %8.2f ms\n", name.c_str(), p50);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"runs"_s, u"Counted runs of each program."_s, u"n"_s, u"30"_s});
    parser.addOption({u"wrap"_s, u"A command the measured process runs under."_s, u"command"_s});
    parser.process(app);
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir dir;
    coldstart::fillCache(dir.path());
    coldstart::QuietBackEnd backEnd;
    QStringList measuredCommand = QProcess::splitCommand(parser.value(u"wrap"_s));
    measuredCommand << QStringLiteral(VELKIN_COLD_START_CHILD) << backEnd.url().toString() << dir.path();
    const QString measuredProgram = measuredCommand.takeFirst();

    Samples totals;
    Samples measuredPhases;
    Samples barePhases;
    Samples floorPhases;
    for (int i = 0; i <= runs; ++i) {
        Samples bareSeen;
        Samples floorSeen;
        Samples measuredSeen;
        const auto bare = timeProcess(QStringLiteral(VELKIN_BARE_WINDOW_CHILD), {}, bareSeen);
        const auto floor = timeProcess(QStringLiteral(VELKIN_TEXT_WINDOW_CHILD), {}, floorSeen);
        const auto measured = timeProcess(measuredProgram, measuredCommand, measuredSeen);
        if (!bare || !floor || !measured) return 1;
        if (i == 0) continue;
        totals[kBare].push_back(*bare);
        totals[kFloor].push_back(*floor);
        totals[kMeasured].push_back(*measured);
        for (const auto& [name, values] : bareSeen) barePhases[name].push_back(values.front());
        for (const auto& [name, values] : floorSeen) floorPhases[name].push_back(values.front());
        for (const auto& [name, values] : measuredSeen) measuredPhases[name].push_back(values.front());
    }
    std::printf("%d runs of each, offscreen platform\n", runs);
    benchPrintPercentiles(totals, kBare, "ms", "bare window process");
    const double floorOverBare = benchPercentile(totals[kFloor], 0.50) - benchPercentile(totals[kBare], 0.50);
    const double measuredOverFloor =
        benchPercentile(totals[kMeasured], 0.50) - benchPercentile(totals[kFloor], 0.50);
    std::printf("p50 over the bare window: libraries and fonts %.2f ms, the chat list's own work %.2f ms\n",
                floorOverBare, measuredOverFloor);
    printPhases("bare window process", barePhases);
    printPhases("text window process", floorPhases);
    printPhases("measured process", measuredPhases);
    return 0;
}
