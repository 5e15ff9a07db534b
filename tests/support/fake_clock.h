#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QTimeZone>

#include <map>
#include <memory>
#include <optional>

// A clock whose time moves only when a test advances it. Due timers fire in time order, each
// with now() set to its due time; coroutines waiting on sleep() resume inside advance().
class FakeClock final : public MirtClock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromString(QStringLiteral("2026-01-01T00:00:00Z"),
                                                               Qt::ISODate));
    ~FakeClock() override;

    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(_nowMs, Qt::UTC); }
    MirtTimer timer(qint64 ms, std::function<void()> fn) override;
    MirtTimer periodic(qint64 ms, std::function<void()> fn) override;

    void advance(qint64 ms);
    // Moves the wall time without firing anything (a clock change).
    void setNow(const QDateTime& time) { _nowMs = time.toMSecsSinceEpoch(); }
    int pendingTimers() const;
    // How long until the earliest active timer is due; none without one.
    std::optional<qint64> nextDueInMs() const;

private:
    struct Entry;
    class Control;
    MirtTimer add(qint64 ms, qint64 period, std::function<void()> fn);

    qint64 _nowMs;
    quint64 _seq = 0;
    std::shared_ptr<std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>>> _queue;
};
