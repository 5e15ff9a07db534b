#pragma once

#include "foundation/async/cancel_token.h"
#include "foundation/async/handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <functional>
#include <memory>

// A pending single-shot or periodic timer. Cancels on destruction; move-only.
class MirtTimer {
public:
    struct Control {
        virtual ~Control() = default;
        virtual void cancel() = 0;
        virtual bool isActive() const = 0;
    };

    MirtTimer() = default;
    explicit MirtTimer(std::shared_ptr<Control> control) : _control(std::move(control)) {}
    MirtTimer(MirtTimer&&) noexcept = default;
    MirtTimer& operator=(MirtTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            _control = std::move(other._control);
        }
        return *this;
    }
    ~MirtTimer() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(_control, nullptr)) c->cancel();
    }
    bool isActive() const { return _control && _control->isActive(); }

private:
    std::shared_ptr<Control> _control;
};

// The one source of "now", delays and timers. Product code never reads the system time directly,
// so tests can drive every wait with FakeClock.
class MirtClock {
public:
    MirtClock() : _slot(this) {}
    virtual ~MirtClock() = default;
    MirtClock(const MirtClock&) = delete;
    MirtClock& operator=(const MirtClock&) = delete;

    // Wall time in UTC.
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    [[nodiscard]] virtual MirtTimer timer(qint64 ms, std::function<void()> fn) = 0;
    [[nodiscard]] virtual MirtTimer periodic(qint64 ms, std::function<void()> fn) = 0;

    QCoro::Task<void> sleep(qint64 ms);
    // Throws MirtCancelledError with the token's reason when cancelled first.
    QCoro::Task<void> sleep(qint64 ms, CancelToken token);

    // What a widget or a late callback keeps: null once this clock is gone.
    MirtHandle<MirtClock> handle() const { return _slot.handle(); }

    // The process's real clock, driven by the Qt event loop.
    static MirtClock& system();

private:
    MirtHandleSlot<MirtClock> _slot;
};

using MirtClockHandle = MirtHandle<MirtClock>;

// The clock a handle names, or the system clock once it has gone: for a widget that renders or
// paints late in a teardown, where any "now" will do and a dangling clock would crash.
inline MirtClock& mirtClockOrSystem(const MirtClockHandle& clock) {
    auto* target = clock.get();
    return target ? *target : MirtClock::system();
}
