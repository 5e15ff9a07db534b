// Applying a 10,000-message backlog (20 rooms) through the chat repository: the frame handed to
// the realtime socket as text, parsed, merged with the stored copies, stored, the room rows
// folded and written, the mark advanced, with one room-list watcher listening. Beside it, the
// bare cost of the same work without the layers: parsing the same frame and inserting the same
// message and room rows in one SQLite transaction on the C interface. The ratio is printed last.

#include "bench_loopback_channel.h"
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

#include <cstdio>
#include <map>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Times one backlog frame along two paths and compares them. In the first, a repository sits on a
// MirtSocket whose connector yields an in-process channel; start() leads to "ready", and only then
// is the frame delivered, with the clock running until the repository's events pass the backlog
// on. The second parses the same text and writes its rows straight through SQLite. Each iteration
// opens a database of its own and reports its time by hand, which keeps setup and teardown out of
// the figures. main() divides the two times.
constexpr int kMessages = 10000;
constexpr int kRooms = 20;
// The backlog's senders are numbered 10 to 12, so none of its messages is the user's own.
constexpr qint64 kMe = 1;

const QString kTexts[] = {
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"收到，我會準時到。"_s,
    u"Can someone bring the spare leashes? We ran out last time."_s,
    u"好的👍 我帶兩條"_s,
};

// Ids are the index plus 100, and BM_BareParseAndInsert relies on that to get from a message back
// to its room: room id 107 gives index 7. The lastReadId of 1 lies below the backlog's ids, which
// begin at 1000000.
MirtRoomView benchRoom(int i) {
    MirtRoomView r;
    r.id = 100 + i;
    r.type = MirtRoomType::group;
    r.name = u"Room %1"_s.arg(i);
    r.lastReadId = u"1"_s;
    r.hidden = false;
    return r;
}

// Message i goes to room i % 20, so each room gets 500 messages and neighbours in the frame belong
// to different rooms. Message 27, for example, has id 1000027, room 107, sender 10 and the fourth
// text. The frame is encoded once, and both benchmarks use the same text.
const QString& backlogFrame() {
    static const QString text = [] {
        MirtWsBacklog backlog;
        for (int i = 0; i < kMessages; ++i) {
            MirtMessageView m;
            m.id = QString::number(1000000 + i);
            m.roomId = benchRoom(i % kRooms).id;
            m.senderId = 10 + i % 3;
            m.senderName = u"Member %1"_s.arg(i % 3);
            m.text = kTexts[i % 4];
            m.createdAt = u"2026-03-01T10:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0'));
            backlog.messages.append(m);
        }
        return QString::fromUtf8(MirtServerMessage(backlog).encode());
    }();
    return text;
}

// Tests pred before each pass, then sleeps until the event loop has something to do. What pred
// waits for must therefore come about through an event on this thread, or the wait does not end.
template <class Pred>
void spinUntil(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The hello's answer: "ready"; the benchmark hands the channel the backlog when it starts timing.
QStringList repositoryHelloAnswers() {
    return {QString::fromUtf8(MirtServerMessage(MirtWsReady{kMe, u"2026-03-01T10:00:00Z"_s}).encode())};
}

// Finishes without waiting on anything. The address in the ticket is not dialled, because the
// benchmark's connector ignores the URL it is given.
QCoro::Task<MirtTicketRes> loopbackTicket(CancelToken) {
    MirtTicketRes ticket;
    ticket.ticket = u"bench"_s;
    ticket.wsUrl = u"ws://127.0.0.1:1/api/mirt/ws"_s;
    co_return ticket;
}

void BM_RepositoryBacklog(benchmark::State& state) {
    QTemporaryDir tmp;
    MirtClock& clock = MirtClock::system();
    // Nothing listens there: the room-list refresh after "ready" fails at once, before timing.
    auto api = std::make_shared<MirtChatApi>(
        std::make_shared<ApiClient>(ApiClientSettings{QUrl(u"http://127.0.0.1:1"_s)}, clock));
    qint64 user = 0;
    for (auto _ : state) {
        // The user number rises with each iteration, so no two iterations open the database of the
        // same user.
        auto db = MirtDatabase::forUser(++user, tmp.path());
        for (int i = 0; i < kRooms; ++i) benchWait(db.upsertRoom(benchRoom(i)));
        benchWait(db.advanceMaxSeenId(u"1"_s));
        int watched = 0;
        const auto watcher = db.watchRooms().listen([&](const QList<MirtRoomView>&) { ++watched; });

        std::shared_ptr<BenchLoopbackChannel> channel;
        std::shared_ptr<MirtChatRepository> repo;
        MirtSocket::Inputs in;
        in.fetchTicket = &loopbackTicket;
        in.connector = [&channel](const QUrl&) {
            channel = std::make_shared<BenchLoopbackChannel>(&repositoryHelloAnswers);
            return channel;
        };
        // The socket needs the repository for its hello, and the repository needs the socket to be
        // built. Capturing the pointer by reference breaks the circle: it is still null here and
        // is filled in before start() runs.
        in.since = [&repo] { return repo->sinceForHello(); };
        in.log = [](const QString&) {};
        auto socket = std::make_shared<MirtSocket>(in, clock);
        int reports = 0;
        MirtChatReports sink;
        sink.caught = [&reports](std::exception_ptr, const QString&) { ++reports; };
        // Both kinds of report raise the same counter, so the wait before timing ends whichever
        // way the failed refresh is reported.
        sink.nonFatal = sink.caught;
        MirtUserView me;
        me.id = kMe;
        repo = std::make_shared<MirtChatRepository>(api, db, me, socket, clock, sink);
        bool ready = false;
        bool applied = false;
        const auto events = repo->events().listen([&](const MirtServerMessage& m) {
            if (m.is<MirtWsReady>()) ready = true;
            if (m.is<MirtWsBacklog>()) applied = true;
        });
        benchWait(repo->start());
        // Both conditions are needed: "ready" shows that the channel is up, and a report shows
        // that the failing refresh is over and will not run into the timed part.
        spinUntil([&] { return ready && reports > 0; });

        QElapsedTimer timer;
        timer.start();
        channel->deliver(backlogFrame());
        spinUntil([&] { return applied; });
        // Manual time is given in seconds: 250,000,000 ns becomes 0.25.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);

        // The repository works on this database, so it is shut down before the database is closed.
        benchWait(repo->dispose());
        benchWait(db.close());
        benchmark::DoNotOptimize(watched);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RepositoryBacklog)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Stepping a statement answers with SQLITE_DONE or SQLITE_ROW on success, not SQLITE_OK, so all
// three pass. Anything else ends the program, since a time taken over failed inserts would mean
// nothing.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void BM_BareParseAndInsert(benchmark::State& state) {
    QTemporaryDir tmp;
    int run = 0;
    for (auto _ : state) {
        // A new file name for each iteration; the CREATE TABLE statements would fail on a file
        // that already has the tables.
        const QByteArray path = (tmp.path() + u"/bare%1.sqlite"_s.arg(++run)).toUtf8();
        sqlite3* db = nullptr;
        check(sqlite3_open(path.constData(), &db), db);
        check(sqlite3_exec(db,
                           "CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, room_id INTEGER NOT "
                           "NULL, seq INTEGER NOT NULL, client_msg_id TEXT NULL, json TEXT NOT NULL);"
                           "CREATE INDEX messages_room_seq ON messages (room_id, seq);"
                           "CREATE TABLE rooms (id INTEGER NOT NULL PRIMARY KEY, json TEXT NOT NULL);",
                           nullptr, nullptr, nullptr),
              db);
        QElapsedTimer timer;
        timer.start();
        const auto parsed = MirtServerMessage::parse(backlogFrame());
        const auto& list = parsed.as<MirtWsBacklog>()->messages;
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* stmt = nullptr;
        // Prepared once and reset after each row, so the SQL is compiled a single time for the
        // 10,000 inserts.
        check(sqlite3_prepare_v2(db,
                                 "INSERT OR REPLACE INTO messages (id, room_id, seq, client_msg_id, "
                                 "json) VALUES (?, ?, ?, ?, ?)",
                                 -1, &stmt, nullptr),
              db);
        std::map<qint64, MirtRoomView> rooms;
        for (const auto& m : list) {
            const QByteArray id = m.id.toUtf8();
            const QByteArray json = mirtJsonText(m);
            // SQLITE_TRANSIENT makes SQLite copy the bytes. The binding outlives this pass of the
            // loop, since a reset does not clear it, while id and json are freed at its end.
            sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 2, m.roomId);
            sqlite3_bind_int64(stmt, 3, mirtIdSeq(m.id));
            sqlite3_bind_null(stmt, 4);
            sqlite3_bind_text(stmt, 5, json.constData(), int(json.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
            // The first message of a room creates its entry and later ones find it. Room 107 takes
            // messages 7, 27 and so on up to 9987, ending with 500 unread and message 9987 as its
            // last.
            auto& room = rooms.try_emplace(m.roomId, benchRoom(int(m.roomId - 100))).first->second;
            room.lastMessage = m;
            room.unread += 1;
        }
        sqlite3_finalize(stmt);
        check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO rooms (id, json) VALUES (?, ?)", -1, &stmt,
                                 nullptr),
              db);
        for (const auto& [id, room] : rooms) {
            const QByteArray json = mirtJsonText(room);
            sqlite3_bind_int64(stmt, 1, id);
            sqlite3_bind_text(stmt, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        // The commit belongs to the timed work, as this is where the transaction is made durable.
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Both statements are finalized by now; sqlite3_close refuses to close a connection that
        // still has open ones.
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareParseAndInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double layer = reporter.time("BM_RepositoryBacklog");
    const double bare = reporter.time("BM_BareParseAndInsert");
    // Needs both times above zero, which also keeps the division valid. With 12 ms against 4 ms it
    // prints 3.00x.
    if (layer > 0 && bare > 0) std::printf("repository backlog / bare parse and insert: %.2fx\n", layer / bare);
    benchmark::Shutdown();
    return 0;
}
