// Upserting 10,000 messages of one room through the local database (worker thread, one
// transaction, SQLite's own statement, JSON written beside the inserts on a helper thread),
// beside a bare SQLite insert of the same rows in one transaction on the C interface: with the
// JSON texts made beforehand, and with the JSON written inside the timing (the same work the
// database does). Each run starts on a new file of the same schema; only the inserts are
// timed. The ratios are printed at the end. Run it on cores kept free (taskset -c 0,1): the
// database uses two threads.

#include "bench_ratio.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/models/mirt_id.h"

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

// Sets the length of the message list, the bound of the bare insert loop and the items count of
// each benchmark, so all three stay in step when it changes.
constexpr int kRows = 10000;

const QString kTexts[] = {
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"收到，我會準時到。"_s,
    u"Can someone bring the spare leashes? We ran out last time."_s,
    u"好的👍 我帶兩條"_s,
};

// Built on the first call and kept for the life of the process, so later calls return a reference
// to the same rows and both sides insert identical data.
const QList<MirtMessageView>& messages() {
    static const QList<MirtMessageView> list = [] {
        QList<MirtMessageView> out;
        for (int i = 0; i < kRows; ++i) {
            MirtMessageView m;
            // Ids run from 1000000000000 to 1000000009999, all distinct and of equal length, so on
            // an empty table no insert replaces an earlier row.
            m.id = QString::number(1000000000000LL + i);
            m.roomId = 7;
            // Sender id and name both follow i % 3, which keeps each id paired with one name: row
            // 4 is sender 11, "Member 1", with the first text.
            m.senderId = 10 + i % 3;
            m.senderName = u"Member %1"_s.arg(i % 3);
            m.text = kTexts[i % 4];
            m.clientMsgId = u"c-%1"_s.arg(i);
            // The minute is padded to two digits and wraps after 59, so row 65 gets 10:05 and
            // timestamps repeat while ids do not.
            m.createdAt = u"2026-03-01T10:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0'));
            out.append(m);
        }
        return out;
    }();
    return list;
}

// Accepts SQLITE_DONE as well as SQLITE_OK because a finished insert step reports the former; any
// other code prints the connection's message and aborts the process.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void BM_DatabaseUpsert(benchmark::State& state) {
    QTemporaryDir tmp;
    qint64 user = 0;
    for (auto _ : state) {
        // The folder outlives the iterations, so a new user number each time is what keeps one
        // iteration from meeting the rows of the last.
        auto db = MirtDatabase::forUser(++user, tmp.path());
        benchWait(db.maxSeenId());  // opens the file and creates the schema
        QElapsedTimer timer;
        timer.start();
        benchWait(db.upsertMessages(messages(), 1));
        // The framework expects seconds: 25,000,000 ns becomes 0.025. The time is read before the
        // close, which stays out of the result.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchWait(db.close());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DatabaseUpsert)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Owns the bytes that the insert loop binds by pointer, so the rows must stay alive and unchanged
// while the statement runs.
struct BareRow {
    QByteArray id;
    qint64 roomId;
    qint64 seq;
    QByteArray clientMsgId;
    QByteArray json;
};

void bareInsert(benchmark::State& state, bool encodeInside) {
    QTemporaryDir tmp;
    std::vector<BareRow> prepared;
    for (const auto& m : messages()) {
        // The optional client id can be dereferenced unchecked because messages() sets it on every
        // row.
        prepared.push_back({m.id.toUtf8(), m.roomId, mirtIdSeq(m.id), m.clientMsgId->toUtf8(),
                            mirtJsonText(m)});
    }
    int run = 0;
    for (auto _ : state) {
        const QByteArray path = (tmp.path() + u"/bare%1.sqlite"_s.arg(++run)).toUtf8();
        sqlite3* db = nullptr;
        check(sqlite3_open(path.constData(), &db), db);
        check(sqlite3_exec(db,
                           "CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, room_id INTEGER NOT "
                           "NULL, seq INTEGER NOT NULL, client_msg_id TEXT NULL, json TEXT NOT NULL);"
                           "CREATE INDEX messages_room_seq ON messages (room_id, seq);",
                           nullptr, nullptr, nullptr),
              db);
        // From here to the commit everything counts, including preparing the statement; opening
        // the file and creating the schema do not.
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        check(sqlite3_prepare_v2(db,
                                 "INSERT OR REPLACE INTO messages (id, room_id, seq, client_msg_id, "
                                 "json) VALUES (?, ?, ?, ?, ?)",
                                 -1, &stmt, nullptr),
              db);
        const auto& list = messages();
        for (int i = 0; i < kRows; ++i) {
            const BareRow& row = prepared[size_t(i)];
            // Kept in a local because SQLITE_STATIC tells SQLite not to copy the text: it must
            // live through the step below. The next pass binds a new pointer before stepping
            // again.
            QByteArray json = encodeInside ? mirtJsonText(list[i]) : row.json;
            sqlite3_bind_text(stmt, 1, row.id.constData(), int(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 2, row.roomId);
            sqlite3_bind_int64(stmt, 3, row.seq);
            sqlite3_bind_text(stmt, 4, row.clientMsgId.constData(), int(row.clientMsgId.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(stmt, 5, json.constData(), int(json.size()), SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            // A stepped statement must be reset before its parameters can be bound again.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BareSqliteInsert(benchmark::State& state) {
    bareInsert(state, false);
}
BENCHMARK(BM_BareSqliteInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareSqliteInsertWritingJson(benchmark::State& state) {
    bareInsert(state, true);
}
BENCHMARK(BM_BareSqliteInsertWritingJson)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double layer = reporter.time("BM_DatabaseUpsert");
    // The slash separates the name from the options the framework appends; without it the text
    // would also be the start of BM_BareSqliteInsertWritingJson.
    const double bare = reporter.time("BM_BareSqliteInsert/");
    const double bareJson = reporter.time("BM_BareSqliteInsertWritingJson");
    // Needs all three times, which also rules out dividing by zero. Times of 30, 20 and 25 would
    // print 1.50x and 1.20x.
    if (layer > 0 && bare > 0 && bareJson > 0) {
        std::printf("database layer / bare insert: %.2fx; / bare insert writing the JSON: %.2fx\n",
                    layer / bare, layer / bareJson);
    }
    benchmark::Shutdown();
    return 0;
}
