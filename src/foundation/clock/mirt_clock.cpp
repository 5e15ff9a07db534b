/*
 * Delays are built from timers: sleep() waits on a completer that a timer callback completes, and
 * the system clock makes its timers from QTimer objects driven by the event loop.
 */
#include "foundation/clock/mirt_clock.h"

#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <limits>

QCoro::Task<void> MirtClock::sleep(qint64 ms) {
    Completer<void> done;
    // t has to live until the wait ends, since its destructor cancels the timer and done would
    // stay incomplete.
    auto t = timer(ms, [done]() mutable { done.complete(); });
    co_await done;
}

QCoro::Task<void> MirtClock::sleep(qint64 ms, CancelToken token) {
    // An already cancelled token throws here, before a timer is started.
    token.throwIfCancelled();
    Completer<void> done;
    auto t = timer(ms, [done]() mutable { done.complete(); });
    // Timer and token race for the same completer, which keeps the first outcome; both
    // registrations end with this frame.
    auto sub = token.onCancel([done](const QString& reason) mutable {
        done.completeError(std::make_exception_ptr(MirtCancelledError(reason)));
    });
    co_await done;
}

namespace {

class QtTimerControl final : public MirtTimer::Control {
public:
    QtTimerControl(qint64 ms, bool repeat, std::function<void()> fn) : _timer(new QTimer) {
        _timer->setSingleShot(!repeat);
        _timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int, so the range is limited before the cast: -5 becomes 0 and
        // 3000000000 becomes 2147483647, about 24.8 days.
        const auto bounded = std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max());
        _timer->setInterval(static_cast<int>(bounded));
        QObject::connect(_timer.data(), &QTimer::timeout, [fn = std::move(fn)] {
            mirtGuard(fn, QStringLiteral("timer"));
        });
        _timer->start();
    }
    ~QtTimerControl() override { cancel(); }

    void cancel() override {
        // The timer may be cancelled from inside its own callback.
        if (_timer) {
            _timer->stop();
            // Deletion waits for the event loop, so the running callback is not destroyed under
            // itself. Clearing the pointer makes a second cancel(), such as the destructor's, do
            // nothing.
            _timer->deleteLater();
            _timer.clear();
        }
    }
    bool isActive() const override { return _timer && _timer->isActive(); }

private:
    QPointer<QTimer> _timer;
};

class SystemClock final : public MirtClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    MirtTimer timer(qint64 ms, std::function<void()> fn) override {
        return MirtTimer(std::make_shared<QtTimerControl>(ms, false, std::move(fn)));
    }
    MirtTimer periodic(qint64 ms, std::function<void()> fn) override {
        return MirtTimer(std::make_shared<QtTimerControl>(ms, true, std::move(fn)));
    }
};

}  // namespace

MirtClock& MirtClock::system() {
    static SystemClock clock;
    return clock;
}
