#pragma once

#include "features/chat/data/local/mirt_db_connection.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class MirtDbThread;

namespace mirt::detail {
template <class T>
struct MirtDbWatch;
}  // namespace mirt::detail

// Which chain of calls a statement belongs to: the open transaction it runs in (0: none).
struct MirtDbLane {
    quint64 txn = 0;
};

// Brings the last result of a watched query up to date with the given rooms: runs on the worker
// and gives the change to make, which the UI loop applies to the last result.
template <class T>
using MirtDbPatch =
    std::function<std::function<void(T&)>(MirtDbConnection&, const QSet<qint64>& rooms)>;

// How patched watches (the room list) read, for the tests of what a change costs.
struct MirtDbWatchRuns {
    quint64 whole = 0;    // their whole query
    quint64 patches = 0;  // a re-read of some rooms
    quint64 patchedRooms = 0;
};

namespace mirt::detail {
struct MirtDbWatchBase {
    virtual ~MirtDbWatchBase() = default;
    virtual void changed(const MirtDbChange& change) = 0;
    virtual void release() = 0;
    virtual void shutDown() = 0;
    virtual bool isListened() const = 0;
};
}  // namespace mirt::detail

// The background worker of one database file. Its thread owns the only connection to the file;
// every statement runs there, one after another in the order the UI loop handed them in, and
// each result comes back to the UI loop as the completion of a task. No other code runs there.
//
// Transactions are chains of UI-side work: while one is open, statements of other chains wait
// (on the UI side, in order) until it commits or rolls back; the chain's own statements, given
// its lane, go straight in. A transaction started inside one (same lane) is a savepoint of it.
// A chain must use its lane for everything it awaits inside its transaction: awaiting a
// statement of another chain there would wait for itself.
//
// After each commit (or single write outside a transaction) the watched queries over the
// changed tables run again and emit their new result: a watch of one room only when the commit
// touched that room; a patched watch re-reads only the touched rooms when they are few.
//
// Everything but the thread runs on the UI event loop; owners hold it by shared pointer.
class MirtDbWorker : public std::enable_shared_from_this<MirtDbWorker> {
public:
    using Finisher = std::function<void()>;
    using Gate = std::function<QCoro::Task<void>()>;

    // Starts the thread. The file is opened (and `setUp` run on the worker thread) before the
    // first statement, after `gate` (when given) has completed.
    static std::shared_ptr<MirtDbWorker> start(QString path, MirtDbConnection::SetUp setUp,
                                               Gate gate = {});
    ~MirtDbWorker();
    MirtDbWorker(const MirtDbWorker&) = delete;
    MirtDbWorker& operator=(const MirtDbWorker&) = delete;

    const QString& path() const { return _path; }

    // Runs job with the connection on the worker thread; its value or failure completes the
    // task on the UI loop. job must not touch objects of the UI thread.
    template <class T>
    QCoro::Task<T> run(MirtDbLane lane, std::function<T(MirtDbConnection&)> job);

    // Runs body inside a transaction in `lane` (a savepoint when lane is already in one).
    // body's failure rolls back and is rethrown; its value is given after the commit.
    template <class T>
    QCoro::Task<T> transaction(MirtDbLane lane, std::function<QCoro::Task<T>(MirtDbLane)> body);

    // A watched query: each listener gets the current result, and every listener a new full
    // result after each commit that changed one of `tables`. A failed run is an error event.
    template <class T>
    Stream<T> watch(unsigned tables, std::function<T(MirtDbConnection&)> query);
    // The same over one room's rows: runs again only after commits that touched the room.
    template <class T>
    Stream<T> watchRoom(unsigned tables, qint64 roomId, std::function<T(MirtDbConnection&)> query);
    // The same over many rooms, brought up to date by `patch` after a commit that touched up to
    // kMaxPatchRooms known rooms, by `query` after any other.
    template <class T>
    Stream<T> watchPatched(unsigned tables, std::function<T(MirtDbConnection&)> query,
                           MirtDbPatch<T> patch);
    static constexpr qsizetype kMaxPatchRooms = 16;

    const MirtDbWatchRuns& watchRuns() const { return _watchRuns; }

    // Runs the statements handed in before, then closes the connection and ends the thread.
    // Later calls give the same completion. Statements handed in afterwards fail.
    QCoro::Task<void> close();
    bool isClosing() const { return _closing; }

private:
    struct Job {
        std::function<Finisher(MirtDbConnection&)> work;
        std::function<void(std::exception_ptr)> fail;
    };
    struct Waiting {
        std::optional<Job> job;                 // a statement
        std::optional<Completer<quint64>> slot;  // or a transaction waiting for its turn
        bool stop = false;                       // or the close
    };

    MirtDbWorker(QString path, MirtDbConnection::SetUp setUp);
    void submit(MirtDbLane lane, Job job);
    void post(Job job);
    void postStop();
    void flush();
    QCoro::Task<quint64> acquireTransaction();
    void releaseTransaction(quint64 txn);
    QCoro::Task<void> runTransaction(MirtDbLane lane,
                                     std::function<QCoro::Task<void>(MirtDbLane)> body);
    void delivered(const MirtDbChange& changes,
                   QList<std::pair<std::exception_ptr, QString>> reports);
    template <class T>
    Stream<T> makeWatch(unsigned tables, std::optional<qint64> room,
                        std::function<T(MirtDbConnection&)> query, MirtDbPatch<T> patch);
    void addWatch(std::shared_ptr<mirt::detail::MirtDbWatchBase> watch);
    void stopped();
    static QCoro::Task<void> openGate(std::weak_ptr<MirtDbWorker> weak, Gate gate);
    static QCoro::Task<void> storeVoid(std::function<QCoro::Task<void>(MirtDbLane)> body,
                                       MirtDbLane lane);

    template <class T>
    static QCoro::Task<void> storeInto(std::function<QCoro::Task<T>(MirtDbLane)> body,
                                       std::shared_ptr<std::optional<T>> out, MirtDbLane lane) {
        auto task = body(lane);
        out->emplace(co_await std::move(task));
    }

    QString _path;
    std::unique_ptr<MirtDbThread> _thread;
    bool _gated = true;
    bool _closing = false;
    quint64 _activeTxn = 0;
    quint64 _nextTxn = 0;
    std::deque<Waiting> _waiting;
    std::optional<Completer<void>> _closed;
    std::vector<std::weak_ptr<mirt::detail::MirtDbWatchBase>> _watches;
    MirtDbWatchRuns _watchRuns;

    template <class T>
    friend struct mirt::detail::MirtDbWatch;
};

namespace mirt::detail {

template <class T>
struct MirtDbWatch final : MirtDbWatchBase, std::enable_shared_from_this<MirtDbWatch<T>> {
    std::weak_ptr<MirtDbWorker> worker;
    std::function<T(MirtDbConnection&)> query;
    MirtDbPatch<T> patch;  // none: every run is the whole query
    unsigned tables = 0;
    std::optional<qint64> room;  // a watch of one room's rows
    StreamSink<T> sink;
    // Set while listened: the stream (and so this watch) lives as long as someone listens,
    // even when nobody keeps the stream itself.
    Stream<T> keepAlive;
    bool running = false;
    bool dirty = false;
    // Patched watches: the last result, and what changed since the run under way read.
    std::optional<T> last;
    MirtDbChange missed{0, true, {}};

    void listened() {
        keepAlive = sink.stream();
        // A run already under way reads what is committed now; its result reaches the new
        // listener too, unless changes went unseen while nobody listened.
        if (!running) {
            start();
        } else if (missed.allRooms) {
            dirty = true;
        }
    }
    void changed(const MirtDbChange& change) override {
        if (!(change.tables & tables)) return;
        const bool anyRoom = change.tables & tables & ~MirtDbTable::roomScoped;
        if (room && !anyRoom && !change.touches(*room)) return;
        missed.merge(change);
        if (anyRoom) missed.addAllRooms(MirtDbTable::roomScoped);
        if (running) {
            dirty = true;
        } else {
            start();
        }
    }
    // Changes are not followed while nobody listens: the next run reads everything.
    void release() override {
        keepAlive = {};
        missed.addAllRooms(MirtDbTable::roomScoped);
    }
    void shutDown() override {
        sink.close();
        keepAlive = {};
    }
    bool isListened() const override { return sink.hasListeners(); }

    void start() {
        running = true;
        mirtSpawn(runLoop(this->shared_from_this()), QStringLiteral("database watch"));
    }

    static QCoro::Task<void> runLoop(std::shared_ptr<MirtDbWatch> self) {
        do {
            self->dirty = false;
            auto owner = self->worker.lock();
            if (!owner || owner->isClosing()) break;
            const MirtDbChange seen = std::exchange(self->missed, {});
            const bool whole = !self->patch || !self->last || seen.allRooms ||
                               seen.rooms.size() > MirtDbWorker::kMaxPatchRooms;
            std::exception_ptr error;
            if (whole) {
                if (self->patch) ++owner->_watchRuns.whole;
                auto task = owner->template run<T>(MirtDbLane{}, self->query);
                owner.reset();
                std::optional<T> value;
                try {
                    value.emplace(co_await std::move(task));
                } catch (...) {
                    error = std::current_exception();
                }
                if (!error) {
                    if (self->patch) self->last = *value;
                    self->sink.add(std::move(*value));
                }
            } else {
                ++owner->_watchRuns.patches;
                owner->_watchRuns.patchedRooms += quint64(seen.rooms.size());
                using Apply = std::function<void(T&)>;
                auto task = owner->template run<Apply>(
                    MirtDbLane{}, [patch = self->patch, rooms = seen.rooms](MirtDbConnection& c) {
                        return patch(c, rooms);
                    });
                owner.reset();
                Apply apply;
                try {
                    apply = co_await std::move(task);
                } catch (...) {
                    error = std::current_exception();
                }
                if (!error) {
                    apply(*self->last);
                    self->sink.add(*self->last);
                }
            }
            if (error) {
                // Whatever the failed run would have changed is unknown now.
                self->last.reset();
                self->sink.addError(error);
            }
        } while (self->dirty);
        self->running = false;
    }
};

}  // namespace mirt::detail

template <class T>
QCoro::Task<T> MirtDbWorker::run(MirtDbLane lane, std::function<T(MirtDbConnection&)> job) {
    Completer<T> done;
    Job item;
    item.work = [job = std::move(job), done](MirtDbConnection& c) -> Finisher {
        try {
            c.ensureOpen();
            if constexpr (std::is_void_v<T>) {
                job(c);
                return [done]() mutable { done.complete(); };
            } else {
                return [done, value = job(c)]() mutable { done.complete(std::move(value)); };
            }
        } catch (...) {
            auto error = std::current_exception();
            c.noteFailure(error);
            return [done, error]() mutable { done.completeError(error); };
        }
    };
    item.fail = [done](std::exception_ptr error) mutable { done.completeError(error); };
    submit(lane, std::move(item));
    if constexpr (std::is_void_v<T>) {
        co_await done;
    } else {
        co_return co_await done;
    }
}

template <class T>
QCoro::Task<T> MirtDbWorker::transaction(MirtDbLane lane,
                                         std::function<QCoro::Task<T>(MirtDbLane)> body) {
    if constexpr (std::is_void_v<T>) {
        auto task = runTransaction(lane, std::move(body));
        co_await std::move(task);
    } else {
        auto out = std::make_shared<std::optional<T>>();
        std::function<QCoro::Task<void>(MirtDbLane)> wrapped =
            [body = std::move(body), out](MirtDbLane inner) { return storeInto<T>(body, out, inner); };
        auto task = runTransaction(lane, std::move(wrapped));
        co_await std::move(task);
        T value = std::move(**out);
        co_return value;
    }
}

template <class T>
Stream<T> MirtDbWorker::watch(unsigned tables, std::function<T(MirtDbConnection&)> query) {
    return makeWatch<T>(tables, std::nullopt, std::move(query), {});
}

template <class T>
Stream<T> MirtDbWorker::watchRoom(unsigned tables, qint64 roomId,
                                  std::function<T(MirtDbConnection&)> query) {
    return makeWatch<T>(tables, roomId, std::move(query), {});
}

template <class T>
Stream<T> MirtDbWorker::watchPatched(unsigned tables, std::function<T(MirtDbConnection&)> query,
                                     MirtDbPatch<T> patch) {
    return makeWatch<T>(tables, std::nullopt, std::move(query), std::move(patch));
}

template <class T>
Stream<T> MirtDbWorker::makeWatch(unsigned tables, std::optional<qint64> room,
                                  std::function<T(MirtDbConnection&)> query, MirtDbPatch<T> patch) {
    StreamController<T> controller;
    auto state = std::make_shared<mirt::detail::MirtDbWatch<T>>();
    state->worker = weak_from_this();
    state->query = std::move(query);
    state->patch = std::move(patch);
    state->tables = tables;
    state->room = room;
    state->sink = controller.sink();
    controller.setOnListen([state](auto) { state->listened(); });
    addWatch(state);
    return controller.stream();
}
