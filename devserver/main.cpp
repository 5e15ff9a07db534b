// velkin-devserver: the development back end. Prints its port and the control token as its
// first two lines on standard output, then serves until stopped (or until --watch-pid exits).
#include "devserver/dev_server.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>

#include <cerrno>
#include <cstdio>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

bool processAlive(qint64 pid) {
    // Signal 0 checks that the process exists without touching it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"velkin-devserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Velkin development back end"_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Port on 127.0.0.1; 0 picks a free one."_s, u"port"_s, u"0"_s);
    const QCommandLineOption db(u"db"_s, u"SQLite database file (default: in memory)."_s, u"path"_s);
    const QCommandLineOption seed(u"seed"_s, u"Seed file for a new database."_s, u"file"_s);
    const QCommandLineOption autoApprove(u"auto-approve"_s,
                                         u"Handle or e-mail of the account that approves every QR login."_s,
                                         u"user"_s);
    const QCommandLineOption backlog(u"backlog-limit"_s,
                                     u"Most missed messages sent as a backlog; beyond it, resync."_s,
                                     u"count"_s, u"500"_s);
    const QCommandLineOption watchPid(u"watch-pid"_s, u"Exit when this process has ended."_s, u"pid"_s);
    const QCommandLineOption verbose(u"verbose"_s, u"Log every request (method, path, status)."_s);
    const QCommandLineOption cloudIdentity(
        u"cloud-identity"_s,
        u"Also act as the cloud identity service and crash-report collector for builds configured "
        "with this API key (VELKIN_CLOUD_API_KEY)."_s,
        u"api-key"_s);
    const QCommandLineOption cloudPassword(
        u"cloud-password"_s, u"With --cloud-identity: the password every account signs in with."_s,
        u"password"_s);
    const QCommandLineOption stickerHost(
        u"sticker-import-host"_s,
        u"A host whose sticker store links an import takes; repeat for more "
        "(default: store.line.me)."_s,
        u"host"_s);
    parser.addOptions({port, db, seed, autoApprove, backlog, watchPid, verbose, cloudIdentity,
                       cloudPassword, stickerHost});
    parser.process(app);

    if (parser.isSet(verbose)) QLoggingCategory::setFilterRules(u"velkin.devserver.debug=true"_s);

    DevServerOptions options;
    bool ok = false;
    options.port = parser.value(port).toUShort(&ok);
    if (!ok) {
        std::fprintf(stderr, "velkin-devserver: --port must be a port number\n");
        return 2;
    }
    options.backlogLimit = parser.value(backlog).toInt(&ok);
    if (!ok || options.backlogLimit < 0) {
        std::fprintf(stderr, "velkin-devserver: --backlog-limit must be a count\n");
        return 2;
    }
    options.dbPath = parser.value(db);
    options.seedPath = parser.value(seed);
    options.autoApprove = parser.value(autoApprove);
    options.cloudApiKey = parser.value(cloudIdentity);
    options.cloudPassword = parser.value(cloudPassword);
    if (parser.isSet(stickerHost)) options.stickerImportHosts = parser.values(stickerHost);
    if (parser.isSet(cloudIdentity) && (options.cloudApiKey.isEmpty() || options.cloudPassword.isEmpty())) {
        std::fprintf(stderr, "velkin-devserver: --cloud-identity needs an API key and --cloud-password\n");
        return 2;
    }

    DevServer server(options);
    try {
        server.start();
    } catch (const DevServerError& e) {
        std::fprintf(stderr, "velkin-devserver: %s\n", e.what());
        return 1;
    }

    // The two lines the test helper and scripts/run read; the token is for the control
    // interface of this run only.
    std::printf("velkin-devserver control-token %s\n", qPrintable(server.controlToken()));
    std::printf("velkin-devserver port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    // SIGTERM and SIGINT end the process as they are: every accepted write is already committed.
    QTimer watcher;
    if (parser.isSet(watchPid)) {
        const qint64 pid = parser.value(watchPid).toLongLong(&ok);
        if (!ok || pid <= 0) {
            std::fprintf(stderr, "velkin-devserver: --watch-pid must be a process id\n");
            return 2;
        }
        QObject::connect(&watcher, &QTimer::timeout, &app, [pid] {
            if (!processAlive(pid)) QCoreApplication::quit();
        });
        watcher.start(500);
    }
    return QCoreApplication::exec();
}
