/*
 * Serialises heartbeat writes by chaining completers: each write waits for the one queued before
 * it, then releases the next. The chain's tail is the only link between writes, so a write that
 * never completed its own completer would block all later ones.
 */
#include "features/call/platform/mirt_call_heartbeat.h"

#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// Takes everything by value, so a write already queued can finish after the heartbeat object is
// gone.
QCoro::Task<void> chainedHeartbeatWrite(Completer<void> previous, Completer<void> mine,
                                        MirtCallHeartbeat::Writer writer,
                                        std::optional<MirtCallTime> time) {
    auto waiting = previous.future();
    co_await std::move(waiting);
    try {
        auto writing = writer(time);
        co_await std::move(writing);
    } catch (const std::exception&) {
        // The writer ignores its own failures; one that still escapes must not stall the chain.
    }
    mine.complete();
}

}  // namespace

MirtCallHeartbeat::MirtCallHeartbeat(Writer writer, MirtClock& clock)
    : _writer(std::move(writer)), _clock(clock.handle()) {
    // Completed at once, so the first write has nothing to wait for.
    _chain.complete();
}

MirtCallHeartbeat::~MirtCallHeartbeat() { _timer.cancel(); }

void MirtCallHeartbeat::stop(qint64 callId) {
    // With ids 7 and 9 held, stop(7) returns here and stop(9) goes on; a repeated stop(9) finds
    // nothing to remove and queues no second removal.
    if (!_ids.remove(callId) || !_ids.isEmpty()) return;
    _timer.cancel();
    queueWrite(std::nullopt);
}

void MirtCallHeartbeat::queueWrite(std::optional<MirtCallTime> time) {
    Completer<void> mine;
    // The new completer becomes the tail before the write is spawned, so a later call queues
    // behind this one even if it has not started.
    auto previous = std::exchange(_chain, mine);
    mirtSpawn(chainedHeartbeatWrite(previous, mine, _writer, time), u"call heartbeat"_s);
}
