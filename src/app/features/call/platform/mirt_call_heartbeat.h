#pragma once

#include "features/call/prefs/mirt_call_prefs.h"
#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QSet>

#include <functional>

// Keeps "mirt_call_heartbeat" fresh while calls registered with a system call screen run.
// The desktop registers none, so only stop() and the removal are ever used here.
class MirtCallHeartbeat {
public:
    using Writer = std::function<QCoro::Task<void>(std::optional<MirtCallTime>)>;
    static constexpr qint64 intervalMs = 20'000;

    MirtCallHeartbeat(Writer writer, MirtClock& clock);
    ~MirtCallHeartbeat();

    // Forgets the id; when it was the last, the timer stops and the preference is removed.
    void stop(qint64 callId);
    bool running() const { return !_ids.isEmpty(); }

private:
    // Writes run one after another; a failing one does not stop the next.
    void queueWrite(std::optional<MirtCallTime> time);

    Writer _writer;
    MirtClockHandle _clock;
    MirtTimer _timer;
    QSet<qint64> _ids;
    Completer<void> _chain;
};
