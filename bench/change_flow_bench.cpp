// The client under a steady stream of incoming messages: 1,000 a second spread over 500 rooms,
// with the chat list and one room's conversation shown side by side (offscreen). A fresh
// container signs in (its account and socket ticket answered on loopback, every other request
// left open) over a database of 500 rooms with 20 messages each; its socket connects to a
// channel inside the process, which answers the hello and then hands over the load's "msg"
// frames as a WebSocket hands over text frames: in arrival order, all frames due when the loop
// gets to them in one go. The frames are made up front from a fixed seed.
//
// Measured over the window after a 1 s warm-up of the same load:
//   busy   wall time the UI thread spent handling events (outermost QApplication::notify)
//   ui cpu the UI thread's processor time; all cpu: every thread's (the database worker too)
//   loop   how late a 5 ms probe timer fires (p50/p99/max)
//   drain  once the load stops, until every room shows its last message
// The bare baseline, in the same run: the same frames at the same pace parsed and written, with
// the same room rows folded, into a copy of the same database on SQLite's C interface (16 ms
// transactions, no syncs); no container, no widgets, no watchers.
//
// A plain program, not a Google Benchmark:
//   velkin_bench_change_flow [seconds] [flow|bare]
// seconds: the measured window (default 5); flow or bare runs only that half (for a profiler).

#include "bench_loopback_channel.h"
#include "bench_session.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chat/data/db_files/mirt_database_files.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/chats/conversation/conversation_pane.h"
#include "features/chats/list/chat_list_pane.h"
#include "foundation/records/json_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kFlowMe = 1;
constexpr int kFlowRooms = 500;
constexpr qint64 kFirstRoom = 100;
constexpr qint64 kOpenRoomId = kFirstRoom;
constexpr int kStoredPerRoom = 20;
constexpr int kRate = 1000;  // messages per second
constexpr int kWarmupMs = 1000;
constexpr int kDefaultSeconds = 5;
constexpr int kFlowProbeMs = 5;
constexpr qint64 kSettleMs = 1000;
constexpr qint64 kFlowDrainBoundMs = 60'000;
constexpr std::uint64_t kTrafficSeed = 20261217;
constexpr qint64 kFirstLiveId = 5'000'000;
constexpr qint64 kBareCommitMs = 16;

const QString kFlowTexts[] = {
    u"好"_s,
    u"收到，我會準時到。"_s,
    u"Can someone bring the spare leashes? We ran out last time."_s,
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"我剛剛把這週的排班表更新了，請大家確認自己的時段；如果有衝突請在週五前告訴我，"
    u"我會再調整。另外，新來的志工需要有人帶，有空的請舉手。"_s,
    u"OK, see you there 👍"_s,
};

qint64 monoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 cpuNs(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Wall time inside the outermost event deliveries of the UI thread, by second of the window.
struct BusyMeter {
    void begin(int seconds) {
        perSecond.assign(size_t(seconds) + 1, 0);
        t0 = monoNs();
        on = true;
    }
    void end() { on = false; }
    void add(qint64 start, qint64 stop) {
        const auto second = std::min(size_t((start - t0) / 1'000'000'000), perSecond.size() - 1);
        perSecond[second] += stop - start;
    }
    bool on = false;
    qint64 t0 = 0;
    std::vector<qint64> perSecond;
};

class LoadApp final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (_depth > 0 || !meter.on) {
            ++_depth;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{_depth};
            return QApplication::notify(receiver, event);
        }
        ++_depth;
        const qint64 start = monoNs();
        struct Leave {
            LoadApp& app;
            qint64 start;
            ~Leave() {
                --app._depth;
                if (app.meter.on) app.meter.add(start, monoNs());
            }
        } leave{*this, start};
        return QApplication::notify(receiver, event);
    }
    BusyMeter meter;

private:
    int _depth = 0;
};

LoadApp* loadApp() { return static_cast<LoadApp*>(QCoreApplication::instance()); }

QString flowStamp(qint64 msAfterBase) {
    static const QDateTime base = QDateTime::fromString(u"2026-03-01T08:00:00.000Z"_s, Qt::ISODateWithMs);
    return base.addMSecs(msAfterBase).toString(Qt::ISODateWithMs);
}

QString storedId(int room, int i) { return QString::number(1'000'000 + room * kStoredPerRoom + i); }

// The stored copy of room r as the cache holds it before the load.
MirtRoomView storedRoom(int r, const MirtMessageView& last) {
    MirtRoomView room;
    room.id = kFirstRoom + r;
    room.type = r % 3 ? MirtRoomType::group : MirtRoomType::direct;
    room.name = u"志工小組 %1"_s.arg(r);
    room.memberCount = r % 3 ? 12 : 2;
    room.lastMessage = last;
    room.lastMessageAt = last.createdAt;
    room.lastReadId = last.id;
    room.hidden = false;
    return room;
}

// 500 rooms of 20 read messages each and the catch-up mark past them, through the app's storage.
QList<MirtRoomView> fillFlowCache(const QString& dir) {
    auto db = MirtDatabase::forUser(kFlowMe, dir);
    QList<MirtRoomView> rooms;
    for (int r = 0; r < kFlowRooms; ++r) {
        QList<MirtMessageView> messages;
        for (int i = 0; i < kStoredPerRoom; ++i) {
            MirtMessageView m;
            m.id = storedId(r, i);
            m.roomId = kFirstRoom + r;
            m.senderId = i % 4 ? 10 + i % 3 : kFlowMe;
            m.senderName = i % 4 ? u"志工 %1"_s.arg(i % 3) : u"林小美"_s;
            m.text = kFlowTexts[(r + i) % 6];
            m.createdAt = flowStamp(qint64(r * kStoredPerRoom + i) * 1000);
            messages.append(m);
        }
        rooms.append(storedRoom(r, messages.last()));
        benchWait(db.upsertRoom(rooms.last()));
        benchWait(db.upsertMessages(messages, kFlowMe));
    }
    benchWait(db.advanceMaxSeenId(storedId(kFlowRooms - 1, kStoredPerRoom - 1)));
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
    return rooms;
}

// The load's frames in arrival order, as the server writes them, and each room's last message.
struct Traffic {
    std::vector<QString> frames;
    QHash<qint64, QString> lastIdOfRoom;
};

Traffic makeTraffic(int count) {
    Traffic t;
    t.frames.reserve(size_t(count));
    std::mt19937_64 random(kTrafficSeed);  // its sequence is fixed by the standard
    const qint64 startMs = qint64(kFlowRooms) * kStoredPerRoom * 1000;
    for (int i = 0; i < count; ++i) {
        MirtMessageView m;
        m.id = QString::number(kFirstLiveId + i);
        m.roomId = kFirstRoom + qint64(random() % kFlowRooms);
        const int sender = int(random() % 3);
        m.senderId = 10 + sender;
        m.senderName = u"志工 %1"_s.arg(sender);
        m.text = kFlowTexts[random() % 6];
        m.createdAt = flowStamp(startMs + i);
        t.lastIdOfRoom[m.roomId] = m.id;
        t.frames.push_back(QString::fromUtf8(MirtServerMessage(MirtWsMsg{m}).encode()));
    }
    return t;
}

// Answers the account and the socket ticket; every other request stays open.
class FlowBackEnd final : public QAbstractHttpServer {
public:
    FlowBackEnd() { _port = listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(_port)); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const QString path = request.url().path();
        QJsonObject data;
        if (path == u"/api/mirt/me"_s) {
            const QJsonObject user{{u"id"_s, kFlowMe}, {u"name"_s, u"林小美"_s}, {u"email"_s, u"mei@example.com"_s}};
            data = QJsonObject{{u"user"_s, user}, {u"access"_s, u"staff"_s}};
        } else if (path == u"/api/mirt/ws-ticket"_s) {
            data = QJsonObject{{u"ticket"_s, u"load"_s}, {u"wsUrl"_s, u"ws://127.0.0.1:1/api/mirt/ws"_s}};
        } else {
            return true;
        }
        makeResponder(request, socket).write(QJsonDocument(QJsonObject{{u"data"_s, data}}));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    quint16 _port = 0;
};

// The hello's answers: "ready" and an empty backlog, so the client counts as caught up.
QStringList flowHelloAnswers() {
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return {QString::fromUtf8(MirtServerMessage(MirtWsReady{kFlowMe, now}).encode()),
            QString::fromUtf8(MirtServerMessage(MirtWsBacklog{}).encode())};
}

struct RunResult {
    std::vector<qint64> busyPerSecond;  // ns
    double uiCpuMs = 0;
    double allCpuMs = 0;
    double seconds = 0;
    std::vector<double> lateness;  // ms
    double drainMs = 0;
    bool drained = true;
};

// Hands the frames over at kRate a second on a 1 ms timer (all that are due at each turn),
// probes the loop's lateness and meters the window after the warm-up.
RunResult runLoad(int seconds, int count, const std::function<void(int from, int to)>& deliver) {
    RunResult out;
    QEventLoop loop;
    QElapsedTimer since;
    int next = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const int due = int(std::min<qint64>(count, since.nsecsElapsed() * kRate / 1'000'000'000));
        if (due <= next) return;
        const int from = std::exchange(next, due);
        deliver(from, due);
    });

    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer armed;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (loadApp()->meter.on)
            out.lateness.push_back(std::max(0.0, double(armed.nsecsElapsed()) / 1e6 - kFlowProbeMs));
        armed.start();
        probe.start(kFlowProbeMs);
    });

    qint64 ui0 = 0, all0 = 0, wall0 = 0;
    QTimer::singleShot(kWarmupMs, Qt::PreciseTimer, &loop, [&] {
        ui0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        all0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        wall0 = monoNs();
        loadApp()->meter.begin(seconds);
    });
    QTimer::singleShot(kWarmupMs + seconds * 1000, Qt::PreciseTimer, &loop, [&] {
        loadApp()->meter.end();
        out.uiCpuMs = double(cpuNs(CLOCK_THREAD_CPUTIME_ID) - ui0) / 1e6;
        out.allCpuMs = double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - all0) / 1e6;
        out.seconds = double(monoNs() - wall0) / 1e9;
        loop.quit();
    });
    since.start();
    feeder.start();
    armed.start();
    probe.start(kFlowProbeMs);
    loop.exec();
    feeder.stop();
    probe.stop();
    if (next < count) deliver(next, count);  // the window's last millisecond
    out.busyPerSecond = loadApp()->meter.perSecond;
    out.busyPerSecond.resize(size_t(seconds));  // the tail bucket holds the last event's overrun
    return out;
}

void runFor(qint64 ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- the client ----

RunResult runFlow(int seconds, const Traffic& traffic) {
    QTemporaryDir dir;
    fillFlowCache(dir.path());
    FlowBackEnd backEnd;
    auto channel = std::make_shared<std::shared_ptr<BenchLoopbackChannel>>();
    auto overrides = benchOverrides(backEnd.url(), u"tok"_s, dir.path(), true);
    overrides.push_back(mirtChannelConnectorProvider.overrideWithValue(
        MirtChannelConnector([channel](const QUrl&) -> std::shared_ptr<MirtSocketChannel> {
            *channel = std::make_shared<BenchLoopbackChannel>(&flowHelloAnswers);
            return *channel;
        })));
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    container->notifier(authProvider);
    std::vector<Subscription> keep;
    keep.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
    keep.push_back(container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));

    // The wide window: the room list beside the open room, as the chats screen lays them out.
    auto window = std::make_unique<QWidget>();
    window->setObjectName(u"changeFlowWindow"_s);
    auto* row = new QHBoxLayout(window.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* list = new ChatListPane(*container, kOpenRoomId, ChatListNavigation{}, MirtClock::system());
    list->setFixedWidth(360);
    auto* pane = new ConversationPane(*container, kOpenRoomId, false, std::nullopt, std::nullopt);
    row->addWidget(list);
    row->addWidget(pane, 1);
    window->resize(1160, 720);
    window->show();

    auto* rows = list->findChild<MirtKeyedListView*>(u"chatList"_s);
    if (!rows) {
        std::fprintf(stderr, "the chat list has no \"chatList\"\n");
        std::exit(1);
    }
    benchSpinUntil([&] {
        return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected && *channel &&
               rows->model() && rows->model()->rowCount() >= kFlowRooms && pane->messageList()->isVisible() &&
               pane->messageList()->model() && pane->messageList()->model()->rowCount() > 0;
    });
    runFor(kSettleMs);

    const int count = int(traffic.frames.size());
    auto result = runLoad(seconds, count, [&](int from, int to) {
        for (int i = from; i < to; ++i) (*channel)->deliver(traffic.frames[size_t(i)]);
    });

    // Then until every room's row shows its last message, within a bound.
    const auto current = [&] {
        int n = 0;
        for (const auto& room : container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
            const auto want = traffic.lastIdOfRoom.constFind(room.id);
            if (want == traffic.lastIdOfRoom.cend() || (room.lastMessage && room.lastMessage->id == *want)) ++n;
        }
        return n == kFlowRooms;
    };
    QElapsedTimer drain;
    drain.start();
    while (!current() && drain.elapsed() < kFlowDrainBoundMs) runFor(10);
    result.drainMs = double(drain.nsecsElapsed()) / 1e6;
    result.drained = current();

    window.reset();
    keep.clear();
    benchDispose(container);
    return result;
}

// ---- the bare baseline ----

void sqliteCheck(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Parses each frame as it is handed over and writes its message and its room's folded row; a
// transaction stays open for kBareCommitMs. The file is not synced: the client syncs on its
// database thread, so waits on the disk are no part of the UI thread's floor.
class BareSink {
public:
    BareSink(const QString& path, const QList<MirtRoomView>& rooms) {
        const QByteArray file = path.toUtf8();
        sqliteCheck(sqlite3_open(file.constData(), &_db), _db);
        sqliteCheck(sqlite3_exec(_db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr), _db);
        sqliteCheck(sqlite3_prepare_v2(_db,
                                       "INSERT OR REPLACE INTO messages (id, room_id, seq, client_msg_id, json) "
                                       "VALUES (?, ?, ?, ?, ?)",
                                       -1, &_message, nullptr),
                    _db);
        sqliteCheck(sqlite3_prepare_v2(_db,
                                       "INSERT OR REPLACE INTO rooms (id, json, pinned_at, last_message_at) "
                                       "VALUES (?, ?, ?, ?)",
                                       -1, &_room, nullptr),
                    _db);
        for (const auto& room : rooms) _rooms.insert(room.id, room);
    }
    ~BareSink() {
        commit();
        sqlite3_finalize(_message);
        sqlite3_finalize(_room);
        sqlite3_close(_db);
    }
    void apply(const std::vector<QString>& frames, int from, int to) {
        if (!_open) {
            sqliteCheck(sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr), _db);
            _open = true;
            _openedAt.start();
        }
        for (int i = from; i < to; ++i) {
            const auto parsed = MirtServerMessage::parse(frames[size_t(i)]);
            const auto& m = parsed.as<MirtWsMsg>()->message;
            const QByteArray id = m.id.toUtf8();
            const QByteArray json = mirtJsonText(m);
            sqlite3_bind_text(_message, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(_message, 2, m.roomId);
            sqlite3_bind_int64(_message, 3, mirtIdSeq(m.id));
            sqlite3_bind_null(_message, 4);
            sqlite3_bind_text(_message, 5, json.constData(), int(json.size()), SQLITE_TRANSIENT);
            sqliteCheck(sqlite3_step(_message), _db);
            sqlite3_reset(_message);
            auto& room = _rooms[m.roomId];
            room.lastMessage = m;
            room.lastMessageAt = m.createdAt;
            room.unread += 1;
            if (!_touched.contains(m.roomId)) _touched.append(m.roomId);
        }
        if (_openedAt.elapsed() >= kBareCommitMs) commit();
    }
    void commit() {
        if (!_open) return;
        for (const qint64 roomId : std::as_const(_touched)) {
            const auto& room = _rooms[roomId];
            const QByteArray json = mirtJsonText(room);
            const QByteArray at = room.lastMessageAt.value_or(QString()).toUtf8();
            sqlite3_bind_int64(_room, 1, roomId);
            sqlite3_bind_text(_room, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
            sqlite3_bind_null(_room, 3);
            sqlite3_bind_text(_room, 4, at.constData(), int(at.size()), SQLITE_TRANSIENT);
            sqliteCheck(sqlite3_step(_room), _db);
            sqlite3_reset(_room);
        }
        _touched.clear();
        sqliteCheck(sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr), _db);
        _open = false;
    }

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _message = nullptr;
    sqlite3_stmt* _room = nullptr;
    QHash<qint64, MirtRoomView> _rooms;
    QList<qint64> _touched;
    bool _open = false;
    QElapsedTimer _openedAt;
};

RunResult runBare(int seconds, const Traffic& traffic) {
    QTemporaryDir dir;
    // The same file the client starts from, written by the app's storage and then closed.
    const auto rooms = fillFlowCache(dir.path());
    BareSink sink(MirtDatabaseFiles::databasePath(kFlowMe, dir.path()), rooms);
    runFor(kSettleMs);
    return runLoad(seconds, int(traffic.frames.size()),
                   [&](int from, int to) { sink.apply(traffic.frames, from, to); });
}

// ---- the table ----

struct Row {
    double busy = 0;  // ms per second
    double worst = 0;
    double uiCpu = 0;
    double allCpu = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Row rowOf(const RunResult& r) {
    Row row;
    qint64 total = 0;
    for (const qint64 ns : r.busyPerSecond) {
        total += ns;
        row.worst = std::max(row.worst, double(ns) / 1e6);
    }
    row.busy = double(total) / 1e6 / r.seconds;
    row.uiCpu = r.uiCpuMs / r.seconds;
    row.allCpu = r.allCpuMs / r.seconds;
    row.p50 = benchPercentile(r.lateness, 0.50);
    row.p99 = benchPercentile(r.lateness, 0.99);
    row.max = r.lateness.empty() ? 0 : *std::max_element(r.lateness.begin(), r.lateness.end());
    return row;
}

void printRow(const char* name, const Row& row, const char* drain) {
    std::printf("%-5s %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f %9.2f  %s\n", name, row.busy, row.worst, row.uiCpu,
                row.allCpu, row.p50, row.p99, row.max, drain);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = kDefaultSeconds;
    bool flow = true;
    bool bare = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "flow") == 0) {
            bare = false;
        } else if (std::strcmp(argv[i], "bare") == 0) {
            flow = false;
        } else if (const int n = std::atoi(argv[i]); n > 0 && n <= 600) {
            seconds = n;
        } else {
            std::fprintf(stderr, "usage: %s [seconds (1-600)] [flow|bare]\n", argv[0]);
            return 2;
        }
    }
    LoadApp app(argc, argv);
    // In the app's look, as its root view gives every view: its fonts and palette.
    AppTheme::installFonts();
    QApplication::setPalette(AppTheme::light().palette());

    const int count = kRate * (kWarmupMs / 1000 + seconds);
    const Traffic traffic = makeTraffic(count);
    std::optional<Row> flowRow, bareRow;
    QString flowDrain;
    if (flow) {
        const auto r = runFlow(seconds, traffic);
        flowRow = rowOf(r);
        flowDrain = r.drained ? u"%1 ms"_s.arg(r.drainMs, 0, 'f', 0)
                              : u"not drained after %1 ms"_s.arg(kFlowDrainBoundMs);
    }
    if (bare) bareRow = rowOf(runBare(seconds, traffic));

    std::printf("%d msg/s over %d rooms, chat list + room %lld open; %d s measured after a %d ms warm-up; "
                "seed %llu\n",
                kRate, kFlowRooms, static_cast<long long>(kOpenRoomId), seconds, kWarmupMs,
                static_cast<unsigned long long>(kTrafficSeed));
    std::printf("%-5s %9s %9s %9s %9s %9s %9s %9s  %s\n", "", "busy", "worst s", "ui cpu", "all cpu", "loop p50",
                "loop p99", "loop max", "drain");
    std::printf("%-5s %9s %9s %9s %9s %9s %9s %9s\n", "", "ms/s", "ms", "ms/s", "ms/s", "ms", "ms", "ms");
    if (flowRow) printRow("flow", *flowRow, flowDrain.toUtf8().constData());
    if (bareRow) printRow("bare", *bareRow, "");
    if (flowRow && bareRow) {
        std::printf("flow: busy %.0f ms/s, loop p99 %.1f ms; bare: busy %.0f ms/s; ratio %.1fx "
                    "(aim: within 2x, p99 under 16 ms)\n",
                    flowRow->busy, flowRow->p99, bareRow->busy, flowRow->busy / bareRow->busy);
    }
    return 0;
}
