// Sends 10,000 messages through the development back end's REST path and reports messages per
// second. The server runs on its own thread (in memory, as tests run it); the client keeps six
// requests in flight, as many as QNetworkAccessManager opens to one host. The second run has
// another member listening on the realtime socket, so every send is also fanned out.

#include "bench_devserver_thread.h"
#include "devserver/dev_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebSockets/QWebSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Measures how fast the development server takes in chat messages over HTTP, with and without a
// second member connected. Setup signs the users in through blocking calls and, for the listener
// run, opens a WebSocket with a ticket and says hello. The timed part starts six chains of
// requests, in which each finished reply posts the next message until all are sent. Client
// callbacks run on the main thread's event loop and share plain counters, so these need no lock;
// the server thread hands over its port through a semaphore.
constexpr int kMessages = 10000;
constexpr int kInFlight = 6;

const QByteArray kSeed = R"({
  "users": [{"handle": "ana", "name": "Ana", "email": "ana@bench.test"},
            {"handle": "ben", "name": "Ben", "email": "ben@bench.test"}],
  "rooms": [{"id": 1, "type": "group", "name": "Bench", "owner": "ana", "members": ["ana", "ben"]}]
})";

// Turns the event loop in passes limited to 5 ms and tests done before each one. There is no
// overall time limit, so it returns only once done is true.
void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Posts and blocks until the reply is finished, while events go on being handled. The HTTP status
// is not looked at: an answer without a "data" object gives an empty object, and so an empty token
// or address further on.
QJsonObject call(QNetworkAccessManager& nam, const QUrl& url, const QJsonObject& body,
                 const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitFor([reply] { return reply->isFinished(); });
    const auto data = QJsonDocument::fromJson(reply->readAll()).object().value(u"data"_s).toObject();
    reply->deleteLater();
    return data;
}

void BM_SendViaRest(benchmark::State& state) {
    const bool listener = state.range(0) != 0;
    BenchDevServerThread server(kSeed);
    server.start();
    // Waits until the server thread signals that it has started; the port is read only after that.
    server.started.acquire();
    const QUrl base(u"http://127.0.0.1:%1"_s.arg(server.port.load()));
    QNetworkAccessManager nam;
    const auto tokenOf = [&](const QString& user) {
        return call(nam, base.resolved(QUrl(u"/_dev/sessions"_s)), {{u"user"_s, user}},
                    {{"x-dev-token", server.controlToken.toLatin1()}})
            .value(u"token"_s).toString().toLatin1();
    };
    const QByteArray bearer = "Bearer " + tokenOf(u"ana"_s);

    QWebSocket socket;
    int received = 0;
    if (listener) {
        const QByteArray ben = "Bearer " + tokenOf(u"ben"_s);
        const auto ticket = call(nam, base.resolved(QUrl(u"/api/mirt/ws-ticket"_s)), {}, {{"Authorization", ben}});
        // Connected before the socket opens, so no early frame goes uncounted. Frames of other
        // types, such as the answer to the hello, are left out.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
            if (text.contains(u"\"type\":\"msg\""_s)) ++received;
        });
        socket.open(QUrl(ticket.value(u"wsUrl"_s).toString()));
        waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
        socket.sendTextMessage(u"{\"type\":\"hello\",\"since\":null,\"visible\":true,\"platform\":\"macos\"}"_s);
    }

    const QUrl sendUrl = base.resolved(QUrl(u"/api/mirt/rooms/1/messages"_s));
    int run = 0;
    for (auto _ : state) {
        int sent = 0;
        int done = 0;
        int failed = 0;
        QEventLoop loop;
        // Takes its number before posting, so each message gets its own clientMsgId, from
        // bench-0-0 to bench-0-9999 in the first pass. The function and the counters are captured
        // by reference; they stay alive because the loop ends only after the last reply.
        std::function<void()> sendNext = [&] {
            const int n = sent++;
            QNetworkRequest request(sendUrl);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            request.setRawHeader("Authorization", bearer);
            const QJsonObject body{{u"clientMsgId"_s, u"bench-%1-%2"_s.arg(run).arg(n)},
                                   {u"kind"_s, u"text"_s},
                                   {u"text"_s, u"第 %1 則測試訊息 with some text"_s.arg(n)}};
            QNetworkReply* reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
            QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) ++failed;
                // Refused sends count as done too, so the loop still comes to its end. Once all
                // messages are posted, the requests still in flight finish without starting new
                // ones.
                ++done;
                reply->deleteLater();
                if (sent < kMessages) sendNext();
                if (done == kMessages) loop.quit();
            });
        };
        // After these calls sent is 6, and the first reply to finish posts message 6.
        for (int i = 0; i < kInFlight; ++i) sendNext();
        loop.exec();
        // Puts the delivery to the listener inside the measured time. The count is not reset
        // between passes, hence the target of (run + 1) * 10,000.
        if (listener) waitFor([&] { return received >= (run + 1) * kMessages; });
        if (failed > 0) state.SkipWithError("some sends were refused");
        ++run;
    }
    // A rate counter is divided by the elapsed time: 10,000 messages in 4 s show as 2,500 per
    // second.
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * run, benchmark::Counter::kIsRate);

    socket.close();
    // The thread is told to stop and then joined, both before the server object goes out of scope.
    server.quit();
    server.wait();
}
// Real time is used because the server works on another thread, which this thread's processor time
// would not show.
BENCHMARK(BM_SendViaRest)->Arg(0)->Arg(1)->ArgName("listener")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
