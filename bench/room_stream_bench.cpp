// A room under a steady stream of incoming messages: the development back end runs on its own
// thread (in memory); the client, a container signed in as ana with its realtime socket, has the
// conversation pane of the room open and shown. Ben then sends 1,000 messages per second for
// 10 s through the back end's send-stream control call, each fanned out to ana's socket as any
// send is. A probe timer on the UI thread (every 5 ms) measures how late the event loop serves
// it; the bare baseline is the same probe over the same open pane with no traffic. At the end,
// once the room's last message is the stream's last (or a minute has passed), the client is
// closed and the messages its repository stored for the room are counted: none may be missing.
// Two more streams run over fresh clients with the app in the background (where the open room is
// not marked read): one without the desktop toaster, one with it over an in-memory notification
// service, so every message goes through the toaster's rules and replaces the room's
// notification; the second's lateness is printed beside the first's.

#include "bench_devserver_thread.h"
#include "bench_session.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "devserver/dev_server.h"
#include "features/chat/data/db_files/mirt_database_files.h"
#include "features/chats/conversation/conversation_pane.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/toaster/mirt_desktop_toaster.h"
#include "foundation/stream/stream.h"
#include "platform/notifications/notification_service.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStreamRoom = 1;
constexpr int kStreamRate = 1000;     // messages per second
constexpr int kStreamSeconds = 10;
constexpr int kStreamCount = kStreamRate * kStreamSeconds;
constexpr int kSeeded = 3;
constexpr int kProbeMs = 5;
constexpr qint64 kDrainBoundMs = 60'000;

const QByteArray kStreamSeed = R"({
  "users": [{"handle": "ana", "name": "Ana", "email": "ana@bench.test"},
            {"handle": "ben", "name": "Ben", "email": "ben@bench.test"}],
  "rooms": [{"id": 1, "type": "group", "name": "Bench", "owner": "ana", "members": ["ana", "ben"],
             "messages": [{"from": "ben", "text": "one", "minutesAgo": 3},
                          {"from": "ana", "text": "two", "minutesAgo": 2},
                          {"from": "ben", "text": "three", "minutesAgo": 1}]}]
})";

std::map<std::string, std::vector<double>> g_loopSamples;
constexpr const char* kIdleLoop = "event-loop lateness, no traffic";
std::map<std::string, std::vector<double>> g_toasterSamples;
constexpr const char* kStreamLoop = "event-loop lateness, 1,000 msg/s incoming";
constexpr const char* kBackgroundLoop = "the same in the background, no toaster";
constexpr const char* kToasterLoop = "the same in the background, toaster on";

// In front; in the background; in the background with the toaster raising notifications.
enum class StreamMode { front, background, toaster };

// The app behind other windows for the whole run.
class BenchBackground final : public MirtAppForeground {
public:
    bool isForeground() const override { return false; }
    Stream<bool> changes() const override { return _state.stream(); }

private:
    ValueStream<bool> _state{false};
};

QJsonObject controlCall(QNetworkAccessManager& nam, const QUrl& url, const QString& controlToken,
                        const QJsonObject& body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("x-dev-token", controlToken.toLatin1());
    QNetworkReply* reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    benchSpinUntil([reply] { return reply->isFinished(); });
    const auto data = QJsonDocument::fromJson(reply->readAll()).object().value(u"data"_s).toObject();
    reply->deleteLater();
    return data;
}

// Re-arms a single-shot timer of kProbeMs and keeps how late each one fired, in milliseconds.
class LoopProbe {
public:
    LoopProbe() {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            samples.push_back(std::max(0.0, double(_armed.nsecsElapsed()) / 1e6 - kProbeMs));
            arm();
        });
    }
    void start() { arm(); }
    void stop() { _timer.stop(); }
    std::vector<double> samples;

private:
    void arm() {
        _armed.start();
        _timer.start(kProbeMs);
    }
    QTimer _timer;
    QElapsedTimer _armed;
};

// The server, the signed-in client and its open pane. With the toaster, the client raises its
// notifications on an in-memory service.
struct StreamRig {
    explicit StreamRig(StreamMode streamMode) : mode(streamMode) {
        server.start();
        server.started.acquire();
        base = QUrl(u"http://127.0.0.1:%1"_s.arg(server.port.load()));
        const auto session = controlCall(nam, base.resolved(QUrl(u"/_dev/sessions"_s)), server.controlToken,
                                         {{u"user"_s, u"ana"_s}});
        const QString token = session.value(u"token"_s).toString();
        userId = session.value(u"userId"_s).toInteger();
        auto overrides = benchOverrides(base, token, dir.path(), true);
        if (mode != StreamMode::front) {
            auto adapters = std::make_shared<MirtPlatformAdapters>(*MirtPlatformAdapters::qt());
            adapters->foreground = std::make_shared<BenchBackground>();
            overrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(adapters));
        }
        if (mode == StreamMode::toaster) {
            overrides.push_back(mirtNotificationSinkProvider.overrideWith(
                [this](Ref) -> std::shared_ptr<MirtNotificationSink> {
                    return std::make_shared<MirtLocalNotifications>([this] {
                        auto made = std::make_unique<InMemoryNotificationService>();
                        service = made.get();
                        return made;
                    });
                }));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);
        keep.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
        keep.push_back(container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));
        benchSpinUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        });
        if (mode == StreamMode::toaster) {
            keep.push_back(container->listen(mirtDesktopToasterProvider, [](const auto&, const auto&) {}));
            benchWait(container->read(mirtNotificationSinkProvider)->init({}));
        }
        pane = std::make_unique<ConversationPane>(*container, kStreamRoom, false, std::nullopt, std::nullopt);
        pane->resize(800, 720);
        pane->show();
        benchSpinUntil([&] { return pane->messageList()->isVisible(); });
        settle(500);
    }
    ~StreamRig() {
        closeClient();
        server.quit();
        server.wait();
    }
    void closeClient() {
        if (!container) return;
        if (service) raised = service->notifyCalls;
        service = nullptr;  // goes with the container's sink
        pane.reset();
        keep.clear();
        benchDispose(container);
    }

    // The text of the room's last message as the client's room list has it.
    QString lastText() const {
        for (const auto& room : container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
            if (room.id == kStreamRoom && room.lastMessage) return room.lastMessage->text;
        }
        return {};
    }
    // The room's messages in the closed client's database file.
    int storedAfterClose() const {
        sqlite3* db = nullptr;
        int n = -1;
        const QByteArray path = MirtDatabaseFiles::databasePath(userId, dir.path()).toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            const QByteArray sql = "SELECT COUNT(*) FROM messages WHERE room_id = " + QByteArray::number(kStreamRoom);
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                n = sqlite3_column_int(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return n;
    }
    // Runs the event loop for ms milliseconds.
    static void settle(qint64 ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // Runs the probe for ms milliseconds; its samples.
    static std::vector<double> probe(qint64 ms) {
        LoopProbe p;
        p.start();
        settle(ms);
        p.stop();
        return std::move(p.samples);
    }

    StreamMode mode = StreamMode::front;
    InMemoryNotificationService* service = nullptr;
    int raised = 0;  // notifications the service was asked to show, once the client is closed
    BenchDevServerThread server{kStreamSeed};
    QUrl base;
    qint64 userId = 0;
    QNetworkAccessManager nam;
    QTemporaryDir dir;
    std::unique_ptr<ProviderContainer> container;
    std::vector<Subscription> keep;
    std::unique_ptr<ConversationPane> pane;
};

std::unique_ptr<StreamRig> g_rig;

// A rig of the mode whose client is still open.
StreamRig& streamRig(StreamMode mode) {
    if (!g_rig || g_rig->mode != mode || !g_rig->container) {
        g_rig.reset();
        g_rig = std::make_unique<StreamRig>(mode);
    }
    return *g_rig;
}

void BM_LoopIdle(benchmark::State& state) {
    streamRig(StreamMode::front);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        g_loopSamples[kIdleLoop] = StreamRig::probe(kStreamSeconds * 1000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LoopIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Ben's stream into the room while the probe runs, then the drain and the count of stored
// messages; the probe's samples.
std::vector<double> runStream(benchmark::State& state, StreamMode mode) {
    auto& rig = streamRig(mode);
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto started = controlCall(
            rig.nam, rig.base.resolved(QUrl(u"/_dev/users/ben/send-stream"_s)), rig.server.controlToken,
            {{u"roomId"_s, kStreamRoom}, {u"count"_s, kStreamCount}, {u"perSecond"_s, kStreamRate},
             {u"text"_s, u"壓力測試訊息"_s}});
        if (started.value(u"count"_s).toInt() != kStreamCount) {
            state.SkipWithError("the send stream was refused");
            break;
        }
        samples = StreamRig::probe(kStreamSeconds * 1000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Then until the stream's last message reached the room, within a bound.
        const QString last = u"壓力測試訊息 #%1"_s.arg(kStreamCount);
        QElapsedTimer drain;
        drain.start();
        while (rig.lastText() != last && drain.elapsed() < kDrainBoundMs) StreamRig::settle(50);
        const qint64 drainMs = drain.elapsed();
        rig.closeClient();
        const int held = rig.storedAfterClose();
        const int expected = kSeeded + kStreamCount;
        state.counters["held"] = held;
        state.counters["missing"] = expected - held;
        std::printf("repository holds %d of %d messages (%d missing); the last arrived %lld ms after the "
                    "probe's 10 s\n",
                    held, expected, expected - held, static_cast<long long>(drainMs));
        if (mode == StreamMode::toaster) {
            state.counters["raised"] = rig.raised;
            std::printf("the toaster raised or replaced the room's notification %d times\n", rig.raised);
        }
    }
    return samples;
}

void BM_LoopUnderStream(benchmark::State& state) {
    g_loopSamples[kStreamLoop] = runStream(state, StreamMode::front);
}
BENCHMARK(BM_LoopUnderStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoopUnderStreamInTheBackground(benchmark::State& state) {
    g_toasterSamples[kBackgroundLoop] = runStream(state, StreamMode::background);
}
BENCHMARK(BM_LoopUnderStreamInTheBackground)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoopUnderStreamWithToaster(benchmark::State& state) {
    g_toasterSamples[kToasterLoop] = runStream(state, StreamMode::toaster);
}
BENCHMARK(BM_LoopUnderStreamWithToaster)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_rig.reset();
    benchPrintPercentiles(g_loopSamples, kIdleLoop, "ms", "idle loop");
    if (g_toasterSamples.size() == 2) {
        benchPrintPercentiles(g_toasterSamples, kBackgroundLoop, "ms", "background stream without it");
    }
    for (const auto& [name, samples] : g_toasterSamples) g_loopSamples[name] = samples;
    for (const auto& [name, samples] : g_loopSamples) {
        std::printf("%-52s max %8.2f ms over %zu probes\n", name.c_str(),
                    samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()), samples.size());
    }
    benchmark::Shutdown();
    return 0;
}
