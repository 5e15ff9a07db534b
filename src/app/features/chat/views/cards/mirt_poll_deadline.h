#pragma once

#include "features/chat/models/mirt_todo_poll.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QDateTime>

#include <functional>
#include <optional>

// Redraws a poll card when its voting deadline passes, so that it shows the poll as ended without
// waiting for the server. Time left is measured on the server's clock (the caller's now); the
// timers run on the injected clock. A far deadline is approached a day at a time, so a clock that
// is corrected meanwhile still ends the poll on time.
class MirtPollDeadline {
public:
    using NowFn = std::function<QDateTime()>;

    // redraw runs when the deadline has passed; the owner cancels by destroying this object.
    MirtPollDeadline(MirtClock& clock, NowFn now, std::function<void()> redraw);

    // The card's poll: re-armed when created and when the deadline text or the closed flag changed.
    void setPoll(const MirtPollView& poll);
    bool isArmed() const { return _timer.isActive(); }

    static constexpr qint64 kDayMs = 86'400'000;
    static constexpr qint64 kGraceMs = 200;  // so the redraw finds the deadline behind it

private:
    void schedule();

    MirtClockHandle _clock;
    NowFn _now;
    std::function<void()> _redraw;
    std::optional<QString> _deadline;
    bool _closed = false;
    bool _seen = false;
    MirtTimer _timer;
};
