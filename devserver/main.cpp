// velkin-devserver: the development back end. Prints its port and the control token as its
// first two lines on standard output, then serves until stopped (or until --watch-pid exits).
#include "devserver/dev_server.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cerrno>
#include <cstdio>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// EPERM means the process exists but may not be signalled, so it counts as alive. The pid must be
// positive: kill() takes 0 and negative numbers as process groups.
bool processAlive(qint64 pid) {
    // Signal 0 checks that the process exists without touching it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// Exit status 2 stands for an unusable option value or combination found here, 1 for a server that
// could not start; otherwise the event loop's own result is returned.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"velkin-devserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Velkin development back end"_s);
    parser.addHelpOption();
    // The default is text and goes through the same conversion below as a value typed by the user.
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
        "(default: store.line.me and line.me)."_s,
        u"host"_s);
    const QCommandLineOption janus(
        u"janus"_s,
        u"Janus's API address (ws://127.0.0.1:N), handed to the media rooms' participants; with "
        "--janus-admin, and the secrets in VELKIN_JANUS_ADMIN_SECRET and VELKIN_JANUS_ROOM_KEY."_s,
        u"url"_s);
    const QCommandLineOption janusAdmin(u"janus-admin"_s, u"Janus's admin API address (ws://127.0.0.1:N)."_s,
                                        u"url"_s);
    const QCommandLineOption releaseVersion(
        u"release-version"_s, u"The newest release the release endpoint offers (default: none)."_s, u"version"_s);
    const QCommandLineOption releaseUrl(u"release-url"_s, u"Its download address, absolute or on the site."_s,
                                        u"url"_s);
    // An option must be in this list to be recognised; one that is only constructed above would be
    // refused as unknown when the parser runs.
    parser.addOptions({port, db, seed, autoApprove, backlog, watchPid, verbose, cloudIdentity,
                       cloudPassword, stickerHost, janus, janusAdmin, releaseVersion, releaseUrl});
    // Prints the help or a parse error and ends the process by itself, so the code below runs only
    // with options the parser accepted.
    parser.process(app);

    // The category starts at info level, so its debug lines need this rule. It is set before the
    // server is built, which lets it cover the start as well.
    if (parser.isSet(verbose)) QLoggingCategory::setFilterRules(u"velkin.devserver.debug=true"_s);

    DevServerOptions options;
    bool ok = false;
    // toUShort() fails outside 0 to 65535, so 70000 or -1 is refused rather than wrapped to
    // another port.
    options.port = parser.value(port).toUShort(&ok);
    if (!ok) {
        std::fprintf(stderr, "velkin-devserver: --port must be a port number\n");
        return 2;
    }
    // A negative number converts without error and needs its own test; 0 is accepted.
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
    // Assigned only when given, so that the list DevServerOptions starts with stays in place
    // otherwise. Given hosts replace that list, they do not extend it; values() returns every
    // repetition.
    if (parser.isSet(stickerHost)) options.stickerImportHosts = parser.values(stickerHost);
    options.releaseVersion = parser.value(releaseVersion);
    options.releaseUrl = parser.value(releaseUrl);
    // The bug-report interface's key comes from the environment like the other secrets: a
    // command line is readable by every user of the machine.
    options.bugReportKey = qEnvironmentVariable("VELKIN_BUG_REPORT_API_KEY");
    // Tests isSet() as well as the values, because an explicitly empty key would otherwise look
    // the same as an option left out.
    if (parser.isSet(cloudIdentity) && (options.cloudApiKey.isEmpty() || options.cloudPassword.isEmpty())) {
        std::fprintf(stderr, "velkin-devserver: --cloud-identity needs an API key and --cloud-password\n");
        return 2;
    }

    // Unequal means exactly one of the two was given; both or neither pass, so the block below may
    // rely on having both.
    if (parser.isSet(janus) != parser.isSet(janusAdmin)) {
        std::fprintf(stderr, "velkin-devserver: --janus and --janus-admin go together\n");
        return 2;
    }
    if (parser.isSet(janus)) {
        options.janusUrl = QUrl(parser.value(janus));
        options.janusAdminUrl = QUrl(parser.value(janusAdmin));
        // Secrets come from the environment, never the command line (which others can read).
        options.janusAdminSecret = qgetenv("VELKIN_JANUS_ADMIN_SECRET");
        options.janusRoomKey = qgetenv("VELKIN_JANUS_ROOM_KEY");
        // The host is compared as text, so "localhost" is refused although it usually names the
        // same machine. An empty value fails too, having no scheme.
        const auto local = [](const QUrl& url) { return url.scheme() == u"ws"_s && url.host() == u"127.0.0.1"_s; };
        if (!local(options.janusUrl) || !local(options.janusAdminUrl)) {
            std::fprintf(stderr, "velkin-devserver: the Janus addresses must be ws://127.0.0.1:N\n");
            return 2;
        }
        // qgetenv() returns an empty array for an unset variable, so unset and empty are refused
        // alike, before a server exists.
        if (options.janusAdminSecret.isEmpty() || options.janusRoomKey.isEmpty()) {
            std::fprintf(stderr, "velkin-devserver: --janus needs VELKIN_JANUS_ADMIN_SECRET and VELKIN_JANUS_ROOM_KEY\n");
            return 2;
        }
    }

    // Declared after app, so it is destroyed before it: Qt's sockets and timers need the
    // application object while they live.
    DevServer server(options);
    // Only DevServerError becomes a message and status 1; an exception of another type would leave
    // main() and terminate the process.
    try {
        server.start();
    } catch (const DevServerError& e) {
        std::fprintf(stderr, "velkin-devserver: %s\n", e.what());
        return 1;
    }

    // The two lines the test helper and scripts/run read; the token is for the control
    // interface of this run only.
    std::printf("velkin-devserver control-token %s\n", qPrintable(server.controlToken()));
    // Asked of the server, not of the options: with --port 0 the number is known only once start()
    // has succeeded.
    std::printf("velkin-devserver port %u\n", static_cast<unsigned>(server.port()));
    // Standard output is fully buffered when it goes to a pipe; without the flush a reader could
    // wait for these lines as long as the event loop runs.
    std::fflush(stdout);

    // SIGTERM and SIGINT end the process as they are: every accepted write is already committed.
    QTimer watcher;
    // Read only after the two lines are out, so a bad process id ends with status 2 although the
    // port has already been printed.
    if (parser.isSet(watchPid)) {
        const qint64 pid = parser.value(watchPid).toLongLong(&ok);
        if (!ok || pid <= 0) {
            std::fprintf(stderr, "velkin-devserver: --watch-pid must be a process id\n");
            return 2;
        }
        // quit() makes exec() return, so main() ends normally and the server's destructor runs.
        QObject::connect(&watcher, &QTimer::timeout, &app, [pid] {
            if (!processAlive(pid)) QCoreApplication::quit();
        });
        // Polls twice a second, so the exit follows the watched process by about half a second at
        // most while the event loop is free.
        watcher.start(500);
    }
    return QCoreApplication::exec();
}
