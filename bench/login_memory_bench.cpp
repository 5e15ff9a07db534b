// Resident memory of the program at its login page beside a bare Qt window showing one line of
// Chinese text (velkin_bare_window_child --text --stay), both offscreen. The program starts as a
// new user's does: empty settings, data and cache, no keychain, its back end where nothing
// listens, so it stays on the login page. Each process is read once its resident set has held
// still for a second. Prints both figures and their ratio (of Rss and of Pss) and, for the
// program, its resident set by mapping (largest first), so that what holds the difference shows.
//   build/release/bench/velkin_bench_login_memory [--runs N] [--top N]

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Rollup {
    qint64 rssKib = 0;
    qint64 pssKib = 0;
    qint64 anonKib = 0;
    qint64 fileKib = 0;
};

qint64 fieldKib(const QByteArray& text, const QByteArray& name) {
    const qsizetype at = text.indexOf("\n" + name + ":");
    if (at < 0) return 0;
    const QByteArray rest = text.mid(at + name.size() + 2).trimmed();
    return rest.left(rest.indexOf(' ')).toLongLong();
}

Rollup rollupOf(qint64 pid) {
    QFile file(u"/proc/%1/smaps_rollup"_s.arg(pid));
    Rollup r;
    if (!file.open(QIODevice::ReadOnly)) return r;
    const QByteArray text = "\n" + file.readAll();
    r.rssKib = fieldKib(text, "Rss");
    r.pssKib = fieldKib(text, "Pss");
    r.anonKib = fieldKib(text, "Anonymous");
    r.fileKib = fieldKib(text, "Pss_File");
    return r;
}

// Rss by the file mapped (or the kind of anonymous mapping), in KiB.
QMap<QString, qint64> rssByMapping(qint64 pid) {
    QMap<QString, qint64> out;
    QFile file(u"/proc/%1/smaps"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return out;
    QString current;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A mapping's header: "start-end perms offset device inode [path]".
        if (parts.size() >= 5 && parts[0].contains('-') && parts[1].size() == 4) {
            current = parts.size() >= 6 ? QString::fromUtf8(parts.mid(5).join(' ')) : u"[anonymous]"_s;
            const qsizetype slash = current.lastIndexOf(u'/');
            if (slash >= 0) current = current.mid(slash + 1);
            continue;
        }
        if (line.startsWith("Rss:")) out[current] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return out;
}

// Starts the program and waits until its resident set has not moved by more than 64 KiB for a
// second (at most 20 s).
struct Measured {
    Rollup rollup;
    QMap<QString, qint64> byMapping;
};

std::optional<Measured> measure(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted(10'000)) return std::nullopt;
    QElapsedTimer total;
    total.start();
    qint64 last = -1;
    QElapsedTimer still;
    still.start();
    while (total.elapsed() < 20'000) {
        QThread::msleep(100);
        process.waitForReadyRead(0);
        process.readAllStandardOutput();
        if (process.state() != QProcess::Running) return std::nullopt;
        const qint64 now = rollupOf(process.processId()).rssKib;
        if (last < 0 || std::abs(now - last) > 64) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= 1000 && total.elapsed() >= 2000) {
            break;
        }
    }
    Measured m{rollupOf(process.processId()), rssByMapping(process.processId())};
    process.kill();
    process.waitForFinished(10'000);
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"runs"_s, u"Runs of each program."_s, u"n"_s, u"3"_s});
    parser.addOption({u"top"_s, u"Mappings listed."_s, u"n"_s, u"25"_s});
    parser.process(app);
    const int runs = std::max(1, parser.value(u"runs"_s).toInt());

    QTemporaryDir home;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"HOME"_s, home.path());
    // A program of its own, not handed over to one the user runs.
    env.insert(u"XDG_RUNTIME_DIR"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);
    env.insert(u"VELKIN_API_BASE_URL"_s, u"http://127.0.0.1:9"_s);

    std::vector<double> bareRss, barePss, appRss, appPss, appAnon;
    std::optional<Measured> last;
    for (int i = 0; i < runs; ++i) {
        const auto bare = measure(QStringLiteral(VELKIN_BARE_WINDOW_CHILD), {u"--text"_s, u"--stay"_s}, env);
        const auto login = measure(QStringLiteral(VELKIN_HOST_PROGRAM), {}, env);
        if (!bare || !login) {
            std::fprintf(stderr, "a program ended early\n");
            return 1;
        }
        bareRss.push_back(double(bare->rollup.rssKib) / 1024);
        barePss.push_back(double(bare->rollup.pssKib) / 1024);
        appRss.push_back(double(login->rollup.rssKib) / 1024);
        appPss.push_back(double(login->rollup.pssKib) / 1024);
        appAnon.push_back(double(login->rollup.anonKib) / 1024);
        last = login;
    }
    std::printf("%d runs of each, offscreen platform, medians\n", runs);
    std::printf("  bare window with one line of Chinese text  Rss %7.1f MiB  Pss %7.1f MiB\n",
                median(bareRss), median(barePss));
    std::printf("  program at its login page                  Rss %7.1f MiB  Pss %7.1f MiB  (anonymous %.1f MiB)\n",
                median(appRss), median(appPss), median(appAnon));
    std::printf("  ratio                                      Rss %7.2fx     Pss %7.2fx\n",
                median(appRss) / median(bareRss), median(appPss) / median(barePss));
    std::vector<std::pair<qint64, QString>> rows;
    for (auto it = last->byMapping.cbegin(); it != last->byMapping.cend(); ++it) rows.emplace_back(it.value(), it.key());
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::printf("program's resident set by mapping (last run):\n");
    const int top = std::max(1, parser.value(u"top"_s).toInt());
    for (int i = 0; i < std::min<int>(top, int(rows.size())); ++i)
        std::printf("  %8.1f MiB  %s\n", double(rows[i].first) / 1024, qPrintable(rows[i].second));
    return 0;
}
