// Durability soak of the outbox: runs velkin-devserver on a database file, then for each round
// starts the soak child with a new message (every third with a file), SIGKILLs it at a random
// moment (before or after it reported the row durable, while it uploads or posts), starts it
// again to deliver what is left, and finally counts, on the server, the messages each client id
// produced. Lost: a row the child reported queued that never reached the server. Duplicated: a
// client id with more than one message. Every 40 rounds the server itself is killed and
// restarted on its file. Run from the release build:
//   build/release/bench/velkin_send_soak [--rounds 200] [--seed N]
#include "core/network/api_client.h"
#include "features/chat/data/mirt_chat_api.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <cstdio>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

class SoakServer {
public:
    SoakServer(QString db) : _db(std::move(db)) {}
    ~SoakServer() { kill(); }

    bool start() {
        _process.setProgram(QStringLiteral(VELKIN_SOAK_DEVSERVER));
        _process.setArguments({u"--port"_s, u"0"_s, u"--db"_s, _db, u"--seed"_s, QStringLiteral(VELKIN_SOAK_SEED)});
        _process.start();
        if (!_process.waitForStarted(10000)) return false;
        _port = 0;
        _control.clear();
        const QDeadlineTimer deadline(15000);
        while ((_port == 0 || _control.isEmpty()) && !deadline.hasExpired()) {
            if (!_process.canReadLine()) _process.waitForReadyRead(100);
            while (_process.canReadLine()) {
                const auto parts = QString::fromUtf8(_process.readLine()).trimmed().split(u' ');
                if (parts.size() != 3) continue;
                if (parts[1] == u"port"_s) _port = parts[2].toUShort();
                if (parts[1] == u"control-token"_s) _control = parts[2];
            }
        }
        return _port != 0;
    }
    void kill() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.kill();
        _process.waitForFinished(5000);
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(_port)); }
    const QString& control() const { return _control; }

private:
    QString _db;
    QProcess _process;
    quint16 _port = 0;
    QString _control;
};

struct Session {
    QString token;
    qint64 userId = 0;
};

Session openSession(const SoakServer& server) {
    ApiClient client(ApiClientSettings{server.url()}, MirtClock::system());
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, server.control());
    const auto answer = QCoro::waitFor(client.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, u"ana"_s}}), options));
    const auto data = answer.data[u"data"_s];
    return {data[u"token"_s].toString(), data[u"userId"_s].toInteger()};
}

// The child's run: its exit code, or -1 when it was killed; whether it said "queued" first.
struct ChildRun {
    int exitCode = -1;
    bool queued = false;
};

ChildRun runChild(const QStringList& args, std::optional<qint64> killAfterStartMs,
                  std::optional<qint64> killAfterQueuedMs) {
    QProcess child;
    child.setProgram(QStringLiteral(VELKIN_SOAK_CHILD));
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    ChildRun run;
    if (!child.waitForStarted(10000)) return run;
    QDeadlineTimer started(killAfterStartMs.value_or(60000));
    std::optional<QDeadlineTimer> afterQueued;
    const QDeadlineTimer limit(60000);
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(1);
        while (child.canReadLine()) {
            const auto line = child.readLine().trimmed();
            if (line == "queued") {
                run.queued = true;
                if (killAfterQueuedMs) afterQueued = QDeadlineTimer(*killAfterQueuedMs);
            } else if (!line.isEmpty()) {
                std::printf("child: %s\n", line.constData());
            }
        }
        const bool due = (killAfterStartMs && started.hasExpired()) ||
                         (afterQueued && afterQueued->hasExpired()) || limit.hasExpired();
        if (due && child.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished(5000);
            while (child.canReadLine()) run.queued |= child.readLine().trimmed() == "queued";
            return run;
        }
    }
    child.waitForFinished(5000);
    while (child.canReadLine()) run.queued |= child.readLine().trimmed() == "queued";
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

// Posts of messages and uploads the server answered 200 since it started.
std::pair<int, int> acceptedRequests(const SoakServer& server) {
    ApiClient client(ApiClientSettings{server.url()}, MirtClock::system());
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, server.control());
    const auto answer = QCoro::waitFor(client.get(u"/_dev/requests"_s, options));
    int posts = 0, uploads = 0;
    for (const auto& entry : answer.data[u"data"_s].toArray()) {
        const auto e = entry.toObject();
        if (e[u"method"_s].toString() != u"POST"_s || e[u"status"_s].toInt() != 200) continue;
        const auto path = e[u"path"_s].toString();
        if (path == u"/api/mirt/rooms/10/messages"_s) ++posts;
        if (path == u"/api/mirt/files"_s) ++uploads;
    }
    return {posts, uploads};
}

// client id -> number of messages the server holds for it.
QHash<QString, int> serverCounts(const SoakServer& server, const Session& session) {
    ApiClientSettings settings{server.url()};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + session.token);
    MirtChatApi api(std::make_shared<ApiClient>(settings, MirtClock::system()));
    QHash<QString, int> counts;
    std::optional<QString> before;
    for (;;) {
        const auto page = QCoro::waitFor(api.messages(10, 100, before));
        for (const auto& m : page.messages) {
            if (m.clientMsgId && m.clientMsgId->startsWith(u"soak-"_s)) ++counts[*m.clientMsgId];
        }
        if (!page.hasMore || page.messages.isEmpty()) break;
        before = page.messages.first().id;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(u"rounds"_s, u"Rounds."_s, u"n"_s, u"200"_s);
    const QCommandLineOption seedOption(u"seed"_s, u"Random seed."_s, u"n"_s, u"1"_s);
    parser.addOptions({roundsOption, seedOption});
    parser.process(app);
    const int rounds = parser.value(roundsOption).toInt();
    QRandomGenerator random(parser.value(seedOption).toUInt());

    QTemporaryDir dir;
    SoakServer server(dir.filePath(u"server.sqlite"_s));
    if (!server.start()) {
        std::fprintf(stderr, "the devserver did not start\n");
        return 1;
    }
    const Session session = openSession(server);
    const QString clientDir = dir.filePath(u"client"_s);
    const QString file = dir.filePath(u"note.txt"_s);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QByteArray(64 * 1024, 'n'));
    }

    QStringList acknowledged;  // reported durable before the kill, or drained
    int killedBeforeQueued = 0, killedAfterQueued = 0, failedRuns = 0, serverRestarts = 0;
    int acceptedPosts = 0, acceptedUploads = 0;
    const auto tally = [&] {
        const auto [posts, uploads] = acceptedRequests(server);
        acceptedPosts += posts;
        acceptedUploads += uploads;
    };
    for (int round = 1; round <= rounds; ++round) {
        if (round % 40 == 0) {
            tally();
            server.kill();
            if (!server.start()) {
                std::fprintf(stderr, "the devserver did not restart\n");
                return 1;
            }
            ++serverRestarts;
        }
        const QString id = u"soak-%1"_s.arg(round);
        const QStringList base = {u"--url"_s, server.url().toString(), u"--token"_s, session.token,
                                  u"--dir"_s, clientDir};
        QStringList first = base + QStringList{u"--queue"_s, id};
        if (round % 3 == 0) first += {u"--file"_s, file};
        // One kill in four lands anywhere from the start; the rest while the row is being sent.
        const bool early = random.bounded(4) == 0;
        const auto run = early ? runChild(first, random.bounded(150), std::nullopt)
                               : runChild(first, std::nullopt, random.bounded(40));
        if (run.queued) acknowledged.append(id);
        if (run.exitCode == -1) {
            ++(run.queued ? killedAfterQueued : killedBeforeQueued);
        }
        const auto again = runChild(base, std::nullopt, std::nullopt);
        if (again.exitCode != 0) ++failedRuns;
    }

    tally();
    const auto counts = serverCounts(server, session);
    int lost = 0, duplicated = 0;
    for (const auto& id : acknowledged) lost += counts.value(id) == 0 ? 1 : 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) duplicated += it.value() > 1 ? it.value() - 1 : 0;
    std::printf("rounds %d, killed before the row was durable %d, killed after %d, server restarts %d\n",
                rounds, killedBeforeQueued, killedAfterQueued, serverRestarts);
    std::printf("acknowledged %lld, delivered %lld, lost %d, duplicated %d, drain runs not clean %d\n",
                static_cast<long long>(acknowledged.size()), static_cast<long long>(counts.size()), lost,
                duplicated, failedRuns);
    // A post accepted twice was sent again after a kill that came after the server stored it;
    // the server answered the repeat with the stored message.
    std::printf("posts accepted %d (repeats answered as duplicates %lld), uploads accepted %d for %d files\n",
                acceptedPosts, static_cast<long long>(acceptedPosts - counts.size()), acceptedUploads,
                rounds / 3);
    return lost == 0 && duplicated == 0 && failedRuns == 0 ? 0 : 2;
}
