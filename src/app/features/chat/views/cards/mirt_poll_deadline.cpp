/*
 * Measures the time left to a poll's deadline and holds at most one timer for it: setPoll skips
 * unchanged polls, and schedule cancels the old timer before it decides on a new one.
 */
#include "features/chat/views/cards/mirt_poll_deadline.h"

#include "foundation/records/wire_values.h"

MirtPollDeadline::MirtPollDeadline(MirtClock& clock, NowFn now, std::function<void()> redraw)
    : _clock(clock.handle()), _now(std::move(now)), _redraw(std::move(redraw)) {}

void MirtPollDeadline::setPoll(const MirtPollView& poll) {
    if (_seen && poll.deadline == _deadline && poll.closed == _closed) return;
    _seen = true;
    _deadline = poll.deadline;
    _closed = poll.closed;
    schedule();
}

void MirtPollDeadline::schedule() {
    _timer.cancel();
    auto* clock = _clock.get();
    if (_closed || !_deadline || !clock) return;
    const auto deadline = mirtParseTime(*_deadline);
    if (!deadline) return;
    const qint64 left = _now().msecsTo(*deadline);
    if (left <= 0) return;
    // With 36 hours left, this waits 24 and measures again, then arms the redraw for 12.
    if (left > kDayMs) {
        _timer = clock->timer(kDayMs, [this] { schedule(); });
        return;
    }
    _timer = clock->timer(left + kGraceMs, [this] {
        if (_redraw) _redraw();
    });
}
