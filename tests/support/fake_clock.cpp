/*
 * Runs timers from a queue sorted by due time and then by a rising sequence number, so timers due
 * in the same millisecond fire in the order they were added. Only advance takes entries out and
 * calls them. Cancelling just marks the shared entry inactive; it stays queued until advance
 * reaches and drops it, and the counting methods skip it.
 */
#include "support/fake_clock.h"

#include "foundation/async/spawn.h"

#include <QtCore/QTimeZone>

struct FakeClock::Entry {
    // Zero marks a one-shot timer.
    qint64 period = 0;
    std::function<void()> fn;
    bool active = true;
};

class FakeClock::Control final : public MirtTimer::Control {
public:
    explicit Control(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    void cancel() override { _entry->active = false; }
    bool isActive() const override { return _entry->active; }

private:
    std::shared_ptr<Entry> _entry;
};

FakeClock::FakeClock(QDateTime start)
    : _nowMs(start.toMSecsSinceEpoch())
    , _queue(std::make_shared<std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>>>()) {}

FakeClock::~FakeClock() = default;

MirtTimer FakeClock::timer(qint64 ms, std::function<void()> fn) {
    return add(ms, 0, std::move(fn));
}

MirtTimer FakeClock::periodic(qint64 ms, std::function<void()> fn) {
    // At least 1, since a period of zero would turn the timer into a one-shot.
    return add(ms, std::max<qint64>(ms, 1), std::move(fn));
}

MirtTimer FakeClock::add(qint64 ms, qint64 period, std::function<void()> fn) {
    auto entry = std::make_shared<Entry>();
    entry->period = period;
    entry->fn = std::move(fn);
    // A negative delay counts as zero: the timer is due now but fires only in the next advance,
    // even advance(0).
    _queue->emplace(std::make_pair(_nowMs + std::max<qint64>(ms, 0), _seq++), entry);
    return MirtTimer(std::make_shared<Control>(entry));
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = _nowMs + std::max<qint64>(ms, 0);
    auto queue = _queue;
    while (!queue->empty()) {
        auto it = queue->begin();
        if (it->first.first > target) break;
        auto entry = it->second;
        // Never moves time back: if setNow jumped past a due time, the overdue timer fires at the
        // later time.
        _nowMs = std::max(_nowMs, it->first.first);
        queue->erase(it);
        if (!entry->active) continue;
        if (entry->period > 0) {
            // Queued again before the callback, which can therefore cancel it. With a period of
            // 100, advance(250) from the start fires at 100 and 200 and leaves 300 queued.
            queue->emplace(std::make_pair(_nowMs + entry->period, _seq++), entry);
        } else {
            entry->active = false;
        }
        auto fn = entry->fn;
        mirtGuard(fn, QStringLiteral("fake timer"));
    }
    _nowMs = target;
}

std::optional<qint64> FakeClock::nextDueInMs() const {
    for (auto& [key, entry] : *_queue) {
        // Negative when setNow has moved past the due time.
        if (entry->active) return key.first - _nowMs;
    }
    return std::nullopt;
}

int FakeClock::pendingTimers() const {
    int n = 0;
    for (auto& [key, entry] : *_queue) n += entry->active ? 1 : 0;
    return n;
}
