// Send latency: from the call that sends a text to the moment its outbox row is committed and the
// pending message stands in the room's watched conversation, with 10,000 messages stored in the
// room. Two watch shapes: the pane's window (floor at the 50th newest message) and the whole room
// (no floor). The back end refuses connections, so the send queue pauses after its first attempt
// and every timed send is the local path alone; each row is discarded after its sample.
// Beside it, the bare cost: one row inserted by SQLite's C interface in its own transaction, with
// the same file settings (rollback journal, full sync). p50 and p99 of each are printed last.

#include "bench_ratio.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStored = 10000;
constexpr qint64 kRoom = 100;
constexpr qint64 kMe = 1;
constexpr int kSamples = 1000;

std::map<std::string, std::vector<double>> g_samples;
constexpr const char* kBare = "bare SQLite single-row insert";  // microseconds, by benchmark name

template <class Pred>
void spinUntil(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

MirtRoomView benchRoom() {
    MirtRoomView r;
    r.id = kRoom;
    r.type = MirtRoomType::group;
    r.name = u"收容所志工"_s;
    r.lastReadId = u"1"_s;
    r.hidden = false;
    return r;
}

QList<MirtMessageView> storedMessages() {
    QList<MirtMessageView> list;
    for (int i = 0; i < kStored; ++i) {
        MirtMessageView m;
        m.id = QString::number(1000000 + i);
        m.roomId = kRoom;
        m.senderId = 10 + i % 3;
        m.senderName = u"Member %1"_s.arg(i % 3);
        m.text = i % 2 ? u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s
                       : u"Can someone bring the spare leashes?"_s;
        m.createdAt = u"2026-03-01T10:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0'));
        list.append(m);
    }
    return list;
}

// A socket whose ticket request never answers: the repository stays offline, as while the
// network is gone, without reconnect attempts in between.
QCoro::Task<MirtTicketRes> silentTicket(CancelToken cancel) {
    co_await cancel.whenCancelled();
    throw std::runtime_error("offline");
}

void runSends(benchmark::State& state, bool windowed, const char* key) {
    QTemporaryDir tmp;
    MirtClock& clock = MirtClock::system();
    auto api = std::make_shared<MirtChatApi>(
        std::make_shared<ApiClient>(ApiClientSettings{QUrl(u"http://127.0.0.1:1"_s)}, clock));
    auto db = MirtDatabase::forUser(kMe, tmp.path());
    benchWait(db.upsertRoom(benchRoom()));
    benchWait(db.upsertMessages(storedMessages(), kMe));

    MirtSocket::Inputs in;
    in.fetchTicket = &silentTicket;
    in.connector = [](const QUrl&) -> std::shared_ptr<MirtSocketChannel> { return nullptr; };
    std::shared_ptr<MirtChatRepository> repo;
    in.since = [&repo] { return repo->sinceForHello(); };
    in.log = [](const QString&) {};
    auto socket = std::make_shared<MirtSocket>(in, clock);
    MirtChatReports quiet;
    quiet.caught = [](std::exception_ptr, const QString&) {};
    quiet.nonFatal = quiet.caught;
    MirtUserView me;
    me.id = kMe;
    me.name = u"我"_s;
    repo = std::make_shared<MirtChatRepository>(api, db, me, socket, clock, quiet);
    benchWait(repo->start());

    std::optional<QString> floor;
    if (windowed) floor = benchWait(db.latestFloorId(kRoom));
    QString awaited;
    bool seen = false;
    int lists = 0;
    const auto watch = repo->watchMessages(kRoom, floor).listen([&](const QList<ChatMessage>& list) {
        ++lists;
        if (awaited.isEmpty()) return;
        for (auto it = list.crbegin(); it != list.crend(); ++it) {
            if (it->message.clientMsgId == awaited) {
                seen = true;
                return;
            }
        }
    });
    spinUntil([&] { return lists > 0; });

    // Warm up: the first sends meet the queue's first refused attempt and its pause.
    for (int i = 0; i < 20; ++i) {
        const auto id = benchWait(repo->send(kRoom, MirtSendRequest{.text = u"warm"_s}));
        benchWait(repo->discard(id));
    }

    auto& samples = g_samples[key];
    int n = 0;
    for (auto _ : state) {
        seen = false;
        awaited = u"bench-%1"_s.arg(++n);
        MirtSendRequest request;
        request.text = u"今天下午三點開會，請準時。"_s;
        request.clientMsgId = awaited;
        QElapsedTimer timer;
        timer.start();
        const auto id = benchWait(repo->send(kRoom, request));
        spinUntil([&] { return seen; });
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        state.PauseTiming();
        benchWait(repo->discard(id));
        state.ResumeTiming();
    }
    benchWait(repo->dispose());
    benchWait(db.close());
}

void BM_SendToPendingWindow(benchmark::State& state) { runSends(state, true, "send to pending, pane window"); }
void BM_SendToPendingWholeRoom(benchmark::State& state) { runSends(state, false, "send to pending, whole room"); }
BENCHMARK(BM_SendToPendingWindow)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendToPendingWholeRoom)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// One outbox-sized row per transaction (autocommit), prepared once.
void BM_BareSingleInsert(benchmark::State& state) {
    QTemporaryDir tmp;
    const QByteArray path = (tmp.path() + u"/bare.sqlite"_s).toUtf8();
    sqlite3* db = nullptr;
    check(sqlite3_open(path.constData(), &db), db);
    check(sqlite3_exec(db,
                       "CREATE TABLE pending (client_msg_id TEXT NOT NULL PRIMARY KEY, room_id "
                       "INTEGER NOT NULL, status TEXT NOT NULL, json TEXT NOT NULL)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO pending (client_msg_id, room_id, status, json) VALUES (?, ?, ?, ?)",
                             -1, &stmt, nullptr),
          db);
    const QByteArray json = R"({"text":"今天下午三點開會，請準時。","attachments":[]})";
    auto& samples = g_samples[kBare];
    int n = 0;
    for (auto _ : state) {
        const QByteArray id = "bare-" + QByteArray::number(++n);
        QElapsedTimer timer;
        timer.start();
        sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, kRoom);
        sqlite3_bind_text(stmt, 3, "queued", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, json.constData(), int(json.size()), SQLITE_STATIC);
        check(sqlite3_step(stmt), db);
        sqlite3_reset(stmt);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSingleInsert)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_samples, kBare, "us", "bare insert");
    benchmark::Shutdown();
    return 0;
}
