/*
 * Checks the coroutine helpers, mostly on a fake clock so that the test decides when a sleep ends.
 * The usual pattern is to start the tasks, advance the clock past their due times and only then
 * await the results. Small coroutines that sleep and then return or throw stand in for real work.
 * Sinks and handlers installed for a test are process-wide state, so they are put back before it
 * ends.
 */
#include "foundation/async/async_utils.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/serial_executor.h"
#include "foundation/async/spawn.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The coroutine keeps a reference to the clock, so the clock must outlive the task.
QCoro::Task<int> sleepThen(MirtClock& clock, qint64 ms, int value) {
    co_await clock.sleep(ms);
    co_return value;
}

// The co_await makes this a coroutine, so the exception is kept in the task and comes out where
// the task is awaited, not at the call.
QCoro::Task<int> failAfter(MirtClock& clock, qint64 ms) {
    co_await clock.sleep(ms);
    throw MirtError(QStringLiteral("boom"));
}

// Records what reaches the error sink as "label:message" for as long as it lives. The installed
// lambda holds this object's address, so the object must stay where it was built.
struct SinkCapture {
    QStringList seen;
    MirtErrorSink previous;
    SinkCapture() {
        previous = mirtSetErrorSink([this](std::exception_ptr e, const QString& label) {
            seen.append(label + u':' + mirtDescribeError(e));
        });
    }
    // Puts the earlier sink back, so later tests don't call into a dead object.
    ~SinkCapture() { mirtSetErrorSink(previous); }
};

TEST(Spawn, SendsEscapedFailuresToTheSink) {
    SinkCapture sink;
    FakeClock clock;
    mirtSpawn(failAfter(clock, 10), QStringLiteral("job"));
    // The task is still asleep until 10 ms have passed, so nothing can have failed yet.
    EXPECT_TRUE(sink.seen.isEmpty());
    clock.advance(10);
    EXPECT_EQ(sink.seen, QStringList{QStringLiteral("job:boom")});
}

TEST(Spawn, HandledFailuresGoToTheirOwnSink) {
    QStringList seen;
    const auto previous = mirtSetCaughtErrorSink(
        [&](std::exception_ptr e, const QString& stack, const QString& reason) {
            seen.append(reason + u'|' + stack + u'|' + mirtDescribeError(e));
        });
    mirtReportCaught(std::make_exception_ptr(MirtError(u"boom"_s)), u"#0"_s, u"傳送失敗"_s);
    // The lambda refers to the local list, so the earlier sink goes back before that list leaves
    // scope.
    mirtSetCaughtErrorSink(previous);
    EXPECT_EQ(seen, QStringList{u"傳送失敗|#0|boom"_s});
}

TEST(Capture, GivesTheValueOrTheErrorAndNeverThrows) {
    FakeClock clock;
    auto good = mirtCapture(sleepThen(clock, 5, 7));
    auto bad = mirtCapture(failAfter(clock, 5));
    // Both tasks are already asleep, so one step of 5 ms ends the two of them.
    clock.advance(5);
    const auto value = await(std::move(good));
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value.value, 7);
    const auto error = await(std::move(bad));
    EXPECT_FALSE(error.ok());
    EXPECT_FALSE(error.value.has_value());
    EXPECT_EQ(mirtDescribeError(error.error), u"boom"_s);
}

TEST(CancelToken, EitherIsCancelledByTheFirstOfTwoAndLetsGoOfThem) {
    CancelToken a;
    CancelToken b;
    std::optional<CancelToken> joined = CancelToken::either(a, b);
    QStringList heard;
    auto sub = joined->onCancel([&](const QString& reason) { heard.append(reason); });
    // The second source is cancelled first, so its reason wins; the later cancel of the first
    // source must not be heard.
    b.cancel(u"second"_s);
    a.cancel(u"first"_s);
    EXPECT_TRUE(joined->isCancelled());
    EXPECT_EQ(heard, QStringList{u"second"_s});

    CancelToken done;
    done.cancel(u"early"_s);
    // A source cancelled before the join passes its reason on at once.
    EXPECT_EQ(CancelToken::either(CancelToken(), done).reason(), u"early"_s);

    // Once the joined token is gone, cancelling its sources reaches nothing.
    CancelToken c;
    // Declared outside the block, so a late callback would still have a live counter to raise.
    int reached = 0;
    {
        auto gone = CancelToken::either(c, CancelToken());
        auto s = gone.onCancel([&](const QString&) { ++reached; });
        s.release();
    }
    c.cancel();
    EXPECT_EQ(reached, 0);
}

TEST(Spawn, PlatformErrorsGoToTheHandlerWhichDecidesWhetherTheyAreHandled) {
    // With no handler installed an error counts as unhandled.
    EXPECT_FALSE(mirtHandlePlatformError(std::make_exception_ptr(MirtError(u"none"_s))));
    QStringList seen;
    auto previous = mirtSetPlatformErrorHandler([&](std::exception_ptr e) {
        seen.append(mirtDescribeError(e));
        // The handler accepts the first error and throws on the second. The throw must not escape
        // to the caller; it reads as "not handled", hence false for "b".
        if (seen.size() == 2) throw MirtError(u"handler broke"_s);
        return seen.size() == 1;
    });
    EXPECT_TRUE(mirtHandlePlatformError(std::make_exception_ptr(MirtError(u"a"_s))));
    EXPECT_FALSE(mirtHandlePlatformError(std::make_exception_ptr(MirtError(u"b"_s))));
    EXPECT_EQ(seen, (QStringList{u"a"_s, u"b"_s}));
    mirtSetPlatformErrorHandler(previous);
}

TEST(RunBlocking, RunsOffTheUiThreadAndResumesOnIt) {
    QThread* worker = nullptr;
    // Capturing a local by reference is fine here because await holds the test until the worker
    // has finished.
    const int value = await(mirtRunBlocking([&worker] {
        worker = QThread::currentThread();
        return 42;
    }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, QThread::currentThread());
    // An exception thrown on the worker thread is carried back and rethrown to the one who awaits.
    EXPECT_THROW(await(mirtRunBlocking([]() -> void { throw MirtError(u"disk"_s); })), MirtError);
}

TEST(Completer, ResumesEveryWaiterWithTheFirstOutcome) {
    Completer<int> c;
    auto a = c.future();
    auto b = c.future();
    EXPECT_TRUE(c.complete(7));
    // The second outcome is refused and does not replace the 7 that both waiters receive.
    EXPECT_FALSE(c.complete(8));
    EXPECT_EQ(await(std::move(a)), 7);
    EXPECT_EQ(await(std::move(b)), 7);
}

TEST(SharedTask, JoinsOneOperation) {
    FakeClock clock;
    int started = 0;
    // The lambda is called on the spot, so op is the shared task itself and not a factory; the
    // counter shows that one operation serves both waiters.
    auto op = [&]() -> SharedTask<int> {
        ++started;
        return SharedTask<int>(sleepThen(clock, 5, 42));
    }();
    auto first = op.get();
    auto second = op.get();
    clock.advance(5);
    EXPECT_EQ(await(std::move(first)), 42);
    EXPECT_EQ(await(std::move(second)), 42);
    EXPECT_EQ(started, 1);
}

TEST(Timeout, FailsWhenTheBoundPassesFirst) {
    FakeClock clock;
    // The task needs 100 ms and the bound is 50, so the advance to 50 fires the bound alone.
    auto slow = mirtWithTimeout(sleepThen(clock, 100, 1), 50, clock, QStringLiteral("late"));
    clock.advance(50);
    try {
        await(std::move(slow));
        FAIL() << "expected a time-out";
    } catch (const MirtTimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("late"));
    }
    auto quick = mirtWithTimeout(sleepThen(clock, 10, 2), 50, clock);
    clock.advance(10);
    EXPECT_EQ(await(std::move(quick)), 2);
    // The clock stands at 60 here. The first sleep is due at 100 and the second bound at 50 + 50 =
    // 100, so going on to 160 passes both.
    clock.advance(100);  // the abandoned timer and task end quietly
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(CancelToken, CancelsASleepWithItsReason) {
    FakeClock clock;
    CancelToken token;
    auto sleeping = clock.sleep(1000, token);
    token.cancel(QStringLiteral("user left"));
    // The first reason is kept; a second cancel changes nothing.
    token.cancel(QStringLiteral("ignored"));
    try {
        await(std::move(sleeping));
        FAIL() << "expected cancellation";
    } catch (const MirtCancelledError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("user left"));
    }
    EXPECT_EQ(token.reason(), QStringLiteral("user left"));
    // The token is already cancelled, so this sleep fails without the clock being advanced.
    EXPECT_THROW(await(clock.sleep(5, token)), MirtCancelledError);
}

TEST(SerialExecutor, RunsInOrderAndIsolatesFailures) {
    FakeClock clock;
    SerialExecutor executor;
    QStringList log;
    // Builds a factory rather than a task, since a task would start running at once. The executor
    // calls the factory when its turn comes, and the log shows that moment.
    auto step = [&](QString name, qint64 ms, bool fail) -> std::function<QCoro::Task<int>()> {
        return [&clock, &log, name, ms, fail]() -> QCoro::Task<int> {
            // The inner lambda captures nothing and takes its data as parameters, which the
            // coroutine frame keeps. Captures would live in the closure, which may be gone by the
            // time the sleep ends.
            return [](MirtClock& clock, QStringList& log, QString name, qint64 ms,
                      bool fail) -> QCoro::Task<int> {
                log.append(name + u"+"_s);
                co_await clock.sleep(ms);
                log.append(name + u"-"_s);
                if (fail) throw MirtError(name);
                co_return static_cast<int>(ms);
            }(clock, log, name, ms, fail);
        };
    };
    auto a = executor.run(step(QStringLiteral("a"), 30, false));
    auto b = executor.run(step(QStringLiteral("b"), 10, true));
    auto c = executor.run(step(QStringLiteral("c"), 5, false));
    EXPECT_EQ(executor.pending(), 3);
    // The steps run one after another and end at 30, 40 and 45 ms, so a single advance of 100
    // covers them. The failure of "b" reaches its own waiter and "c" still runs.
    clock.advance(100);
    EXPECT_EQ(await(std::move(a)), 30);
    EXPECT_THROW(await(std::move(b)), MirtError);
    EXPECT_EQ(await(std::move(c)), 5);
    EXPECT_EQ(log.join(u' '), QStringLiteral("a+ a- b+ b- c+ c-"));
}

TEST(SerialExecutor, CloseFailsQueuedAndNewActionsButLetsTheRunningOneFinish) {
    FakeClock clock;
    SerialExecutor executor(QStringLiteral("gone"));
    auto running = executor.run<int>([&] { return sleepThen(clock, 10, 1); });
    auto queued = executor.run<int>([&] { return sleepThen(clock, 10, 2); });
    // At this point the first action is asleep and the second is waiting. The first still returns
    // 1, while the second fails with the message given to the constructor.
    executor.close();
    auto late = executor.run<int>([&] { return sleepThen(clock, 10, 3); });
    clock.advance(10);
    EXPECT_EQ(await(std::move(running)), 1);
    try {
        await(std::move(queued));
        FAIL();
    } catch (const MirtDisposedError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("gone"));
    }
    EXPECT_THROW(await(std::move(late)), MirtDisposedError);
}

TEST(FakeClock, FiresTimersInDueOrderWithNowAtTheirDueTime) {
    FakeClock clock;
    const auto start = clock.nowMs();
    QList<qint64> at;
    auto late = clock.timer(30, [&] { at.append(clock.nowMs() - start); });
    auto early = clock.timer(10, [&] { at.append(clock.nowMs() - start); });
    // Ticks are logged as negative numbers to tell them from the one-shot timers.
    auto tick = clock.periodic(20, [&] { at.append(-(clock.nowMs() - start)); });
    auto cancelled = clock.timer(15, [&] { at.append(999); });
    cancelled.cancel();
    clock.advance(45);
    // Within 45 ms the timers fire at 10, 20, 30 and 40. The next tick is due at 60, and the
    // cancelled timer would have left 999 between 10 and -20.
    EXPECT_EQ(at, (QList<qint64>{10, -20, 30, -40}));
    EXPECT_EQ(clock.nowMs() - start, 45);
    EXPECT_FALSE(late.isActive());
    EXPECT_TRUE(tick.isActive());
}

TEST(SystemClock, SleepsOnTheEventLoop) {
    auto& clock = MirtClock::system();
    const auto before = clock.nowMs();
    await(clock.sleep(20));
    // This one runs in real time. The lower limit of 15 leaves room for a timer that fires
    // slightly early, and there is no upper limit, so a slow machine does not fail it.
    EXPECT_GE(clock.nowMs() - before, 15);
}

}  // namespace
