/*
 * Runs database jobs one at a time on a thread that owns the connection and hands their results
 * back to the UI loop. submit either posts a job to the thread or parks it in _waiting while the
 * gate is shut, a transaction is open or others are parked; flush later drains that queue in
 * order. The result returns with the committed changes, which delivered passes to the watches.
 * _waiting, _activeTxn and _watches have no lock and belong to the UI loop; the two sides meet at
 * the thread's locked queue.
 */
#include "features/chat/data/local/mirt_db_worker.h"

#include "core/utils/error_reporter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

// The worker thread: takes jobs in order and runs them on its connection. No event loop.
class MirtDbThread final : public QThread {
public:
    using Work = std::function<void(MirtDbConnection&)>;

    MirtDbThread(QString path, MirtDbConnection::SetUp setUp)
        : _path(std::move(path)), _setUp(std::move(setUp)) {
        setObjectName(u"MirtDb"_s);
    }

    void push(Work work) {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(std::move(work));
        }
        _ready.notify_one();
    }
    // Ends the loop after the jobs pushed before.
    void pushStop() {
        {
            std::lock_guard lock(_mutex);
            // An empty function is the stop mark, so push must not be given one.
            _queue.push_back({});
        }
        _ready.notify_one();
    }

protected:
    void run() override {
        static std::atomic<quint64> serial = 0;
        MirtDbConnection connection(_path, u"mirt_db_%1"_s.arg(++serial), std::move(_setUp));
        for (;;) {
            Work work;
            {
                std::unique_lock lock(_mutex);
                _ready.wait(lock, [this] { return !_queue.empty(); });
                // Taken out under the lock but run after it, so a long statement does not block
                // push on the UI loop.
                work = std::move(_queue.front());
                _queue.pop_front();
            }
            if (!work) break;
            work(connection);
        }
        connection.shutDown();
    }

private:
    QString _path;
    MirtDbConnection::SetUp _setUp;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<Work> _queue;
};

namespace {

// Back to the UI event loop, in the order posted.
void toUiLoop(std::function<void()> fn) {
    // Aimed at the application object and not the worker, so results still arrive after the worker
    // is gone.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

MirtDatabaseError closedError() {
    return MirtDatabaseError(u"the database is closed"_s);
}

}  // namespace

MirtDbWorker::MirtDbWorker(QString path, MirtDbConnection::SetUp setUp)
    : _path(std::move(path)), _thread(std::make_unique<MirtDbThread>(_path, std::move(setUp))) {}

std::shared_ptr<MirtDbWorker> MirtDbWorker::start(QString path, MirtDbConnection::SetUp setUp,
                                                  Gate gate) {
    std::shared_ptr<MirtDbWorker> worker(new MirtDbWorker(std::move(path), std::move(setUp)));
    worker->_thread->start();
    if (gate) {
        mirtSpawn(openGate(worker, std::move(gate)), u"database gate"_s);
    } else {
        worker->_gated = false;
    }
    return worker;
}

MirtDbWorker::~MirtDbWorker() {
    for (auto& weak : _watches) {
        if (auto watch = weak.lock()) watch->shutDown();
    }
    // Statements still waiting on this side never ran: their callers learn it on a later turn
    // (not from inside this destructor).
    for (auto& waiting : _waiting) {
        if (waiting.job) {
            toUiLoop([fail = waiting.job->fail] { fail(std::make_exception_ptr(closedError())); });
        } else if (waiting.slot) {
            toUiLoop([slot = *waiting.slot]() mutable {
                slot.completeError(std::make_exception_ptr(closedError()));
            });
        }
    }
    _waiting.clear();
    if (_thread->isRunning()) {
        // Jobs already on the thread still run before the stop mark, and the wait blocks the UI
        // loop until they have.
        _thread->pushStop();
        _thread->wait();
    }
    // stopped cannot run once the worker is gone, so a pending close is completed here.
    if (_closed && !_closed->isCompleted()) {
        toUiLoop([closed = *_closed]() mutable { closed.complete(); });
    }
}

// Holds the worker weakly, so waiting for the gate does not keep it alive; if it is destroyed
// meanwhile, its destructor has already dealt with the parked statements.
QCoro::Task<void> MirtDbWorker::openGate(std::weak_ptr<MirtDbWorker> weak, Gate gate) {
    try {
        auto wait = gate();
        co_await std::move(wait);
    } catch (...) {
        // The gate only orders this file's opening after an earlier closing; its failure was
        // that closing's, so the file opens all the same.
    }
    auto self = weak.lock();
    if (!self) co_return;
    self->_gated = false;
    self->flush();
}

void MirtDbWorker::submit(MirtDbLane lane, Job job) {
    if (lane.txn != 0) {
        // Inside a transaction only while it is the one running: a stale lane would otherwise
        // write into a later transaction, or outside any.
        if (lane.txn != _activeTxn) {
            throw MirtDatabaseError(u"the transaction has already ended"_s);
        }
        post(std::move(job));
        return;
    }
    // Checked after the lane branch, so a transaction already open can still finish once close was
    // called.
    if (_closing) throw closedError();
    // A non-empty queue parks the job even when nothing else blocks it, or it would overtake
    // earlier ones.
    if (_gated || _activeTxn != 0 || !_waiting.empty()) {
        _waiting.push_back(Waiting{std::move(job), std::nullopt, false});
        return;
    }
    post(std::move(job));
}

void MirtDbWorker::post(Job job) {
    std::weak_ptr<MirtDbWorker> weak = weak_from_this();
    _thread->push([work = std::move(job.work), weak](MirtDbConnection& c) {
        Finisher finish = work(c);
        MirtDbChange changes = c.takeCommittedChanges();
        auto reports = c.takeReports();
        toUiLoop([finish = std::move(finish), changes = std::move(changes),
                  reports = std::move(reports), weak] {
            if (auto self = weak.lock()) {
                // Watches learn of the commit before finish completes the caller's task.
                self->delivered(changes, reports);
            } else {
                for (const auto& [error, reason] : reports) {
                    mirtSpawn(ErrorReporter::nonFatal(error, {}, reason));
                }
            }
            finish();
        });
    });
}

void MirtDbWorker::delivered(const MirtDbChange& changes,
                             QList<std::pair<std::exception_ptr, QString>> reports) {
    for (const auto& [error, reason] : reports) {
        mirtSpawn(ErrorReporter::nonFatal(error, {}, reason));
    }
    if (changes.tables == 0) return;
    // The loop walks a copy, because a watch that starts a run can lead to code that adds to
    // _watches meanwhile.
    auto watches = _watches;
    std::erase_if(_watches, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : watches) {
        auto watch = weak.lock();
        if (!watch) continue;
        if (watch->isListened()) {
            watch->changed(changes);
        } else {
            // A watch that lost its listeners is let go here, at the next committed change, and
            // not at the moment they leave.
            watch->release();
        }
    }
}

void MirtDbWorker::addWatch(std::shared_ptr<mirt::detail::MirtDbWatchBase> watch) {
    if (_closing) {
        watch->shutDown();
        return;
    }
    std::erase_if(_watches, [](const auto& weak) { return weak.expired(); });
    _watches.push_back(watch);
}

// With statement A, a transaction and statement B parked, A is posted, the transaction gets its
// number and the loop ends; B goes out when releaseTransaction calls this again.
void MirtDbWorker::flush() {
    while (!_gated && _activeTxn == 0 && !_waiting.empty()) {
        Waiting next = std::move(_waiting.front());
        _waiting.pop_front();
        if (next.job) {
            post(std::move(*next.job));
        } else if (next.slot) {
            _activeTxn = ++_nextTxn;
            // Resumes the transaction's coroutine, which hands in its BEGIN before we go on.
            next.slot->complete(_activeTxn);
        } else if (next.stop) {
            postStop();
        }
    }
}

QCoro::Task<quint64> MirtDbWorker::acquireTransaction() {
    if (_closing) throw closedError();
    if (!_gated && _activeTxn == 0 && _waiting.empty()) {
        // Numbers start at 1, as 0 means no transaction.
        _activeTxn = ++_nextTxn;
        co_return quint64(_activeTxn);
    }
    Completer<quint64> slot;
    _waiting.push_back(Waiting{std::nullopt, slot, false});
    co_return co_await slot;
}

void MirtDbWorker::releaseTransaction(quint64 txn) {
    if (_activeTxn != txn) return;
    _activeTxn = 0;
    flush();
}

// As a coroutine parameter, body stays in this frame until its task is done, and with it the
// captures of a lambda coroutine.
QCoro::Task<void> MirtDbWorker::storeVoid(std::function<QCoro::Task<void>(MirtDbLane)> body,
                                          MirtDbLane lane) {
    auto task = body(lane);
    co_await std::move(task);
}

QCoro::Task<void> MirtDbWorker::runTransaction(MirtDbLane lane,
                                               std::function<QCoro::Task<void>(MirtDbLane)> body) {
    auto self = shared_from_this();
    const bool outermost = lane.txn == 0;
    if (outermost) {
        auto turn = self->acquireTransaction();
        lane.txn = co_await std::move(turn);
    }
    // Failures are kept here because C++ allows no co_await inside a catch block, and the rollback
    // has to be awaited.
    std::exception_ptr failure;
    try {
        auto begin = self->run<void>(lane, [](MirtDbConnection& c) { c.begin(); });
        co_await std::move(begin);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A nested call leaves the turn alone: it belongs to the outermost transaction, whose
        // later statements still need it.
        if (outermost) self->releaseTransaction(lane.txn);
        std::rethrow_exception(failure);
    }
    try {
        auto work = storeVoid(body, lane);
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto undo = self->run<void>(lane, [](MirtDbConnection& c) { c.rollback(); });
            co_await std::move(undo);
        } catch (...) {
            // The body's failure is the one the caller needs; the rollback never throws on the
            // worker, only when the database closed under it.
        }
        if (outermost) self->releaseTransaction(lane.txn);
        std::rethrow_exception(failure);
    }
    try {
        auto commit = self->run<void>(lane, [](MirtDbConnection& c) { c.commit(); });
        co_await std::move(commit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (outermost) self->releaseTransaction(lane.txn);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> MirtDbWorker::close() {
    if (!_closed) {
        _closed.emplace();
        _closing = true;
        for (auto& weak : _watches) {
            if (auto watch = weak.lock()) watch->shutDown();
        }
        _watches.clear();
        if (_gated || _activeTxn != 0 || !_waiting.empty()) {
            // Nothing is parked behind this entry, since submit and acquireTransaction refuse once
            // _closing is set.
            _waiting.push_back(Waiting{std::nullopt, std::nullopt, true});
        } else {
            postStop();
        }
    }
    // A copy of its own, so a caller can wait on even if the worker is destroyed meanwhile.
    const Completer<void> closed = *_closed;
    co_await closed;
}

void MirtDbWorker::postStop() {
    std::weak_ptr<MirtDbWorker> weak = weak_from_this();
    _thread->push([weak](MirtDbConnection& c) {
        // The connection shuts down before the UI loop is told, so close does not complete ahead
        // of it. The thread's run calls shutDown again as it ends, so it must bear a second call.
        c.shutDown();
        toUiLoop([weak] {
            if (auto self = weak.lock()) self->stopped();
        });
    });
    _thread->pushStop();
}

void MirtDbWorker::stopped() {
    // The stop mark was queued before this could run, so the wait covers just the loop's last
    // steps.
    _thread->wait();
    if (_closed) _closed->complete();
}
