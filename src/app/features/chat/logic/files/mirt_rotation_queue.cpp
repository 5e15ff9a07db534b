/*
 * Delays and orders the saving of image rotations while showing the chosen one at once. rotate
 * records a target and starts a timer; when it fires, enqueue chains a send behind the file's
 * previous one, and runSend reports errors and settles the target. Timers, targets and chains live
 * in a shared State, so a running send can finish after the queue is gone.
 */
#include "features/chat/logic/files/mirt_rotation_queue.h"

#include "features/chat/logic/files/mirt_rotation.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <map>
#include <optional>

using namespace Qt::StringLiterals;

struct MirtRotationQueue::State {
    // Keeps the callback beside its timer so that dispose can run it early.
    struct PendingTimer {
        std::function<void()> fire;
        MirtTimer timer;
    };

    MirtClock* clock = nullptr;
    Send send;
    ChangeListener onChange;
    ErrorListener onError;

    QHash<QString, int> pendingTargets;
    std::map<QString, PendingTimer> pendingTimers;
    // The completion of the latest send queued per file; present while a send is in flight.
    QHash<QString, Completer<void>> chains;
    // The rotation of the latest send queued per file, kept exactly as long as its entry in
    // chains.
    QHash<QString, int> lastQueued;
    // Set by both dispose and cancelAll: further turns are ignored and change notices end.
    bool stopped = false;
    // Set by cancelAll alone, and also silences errors; after a plain dispose, a failed send is
    // still reported.
    bool cancelled = false;
    // Ids are not taken out again, so a cancelled file ignores turns for the rest of the queue's
    // life.
    QSet<QString> cancelledIds;

    void changed() const {
        if (!stopped && onChange) onChange();
    }
};

namespace {

// One queued send: waits for the file's previous send, sends, then settles the pending target.
QCoro::Task<void> runSend(std::shared_ptr<MirtRotationQueue::State> s, QString fileId,
                          int rotation, std::optional<Completer<void>> previous,
                          Completer<void> done);

}  // namespace

MirtRotationQueue::MirtRotationQueue(MirtClock& clock, Send send, ChangeListener onChange,
                                     ErrorListener onError)
    : _s(std::make_shared<State>()) {
    _s->clock = &clock;
    _s->send = std::move(send);
    _s->onChange = std::move(onChange);
    _s->onError = std::move(onError);
}

MirtRotationQueue::~MirtRotationQueue() {
    dispose();
    // Sends may outlive this object, so the listener is let go here.
    _s->onChange = nullptr;
}

int MirtRotationQueue::displayRotation(const MirtFileRef& file) const {
    const auto it = _s->pendingTargets.constFind(file.id);
    // The waiting target wins over the stored rotation, so the image turns before the server has
    // answered.
    if (it != _s->pendingTargets.cend()) return *it;
    return MirtFileRefRotation::displayRotation(file);
}

void MirtRotationQueue::rotate(const QString& fileId, int target, int stored) {
    const auto& s = _s;
    if (s->stopped || s->cancelledIds.contains(fileId)) return;
    const int t = mirtNormalRotation(target);
    // Each turn replaces the one still waiting: quick turns to 90, 180 and 270 leave only 270 to
    // send.
    s->pendingTimers.erase(fileId);
    const bool inFlight = s->chains.contains(fileId);
    // The stored value counts only while no send is in flight; otherwise the server's copy is
    // about to change, and turning back needs a send of its own.
    if (!inFlight && t == mirtNormalRotation(stored)) {
        // Turned back to where the server has it: nothing to send.
        s->pendingTargets.remove(fileId);
        s->changed();
        return;
    }
    s->pendingTargets.insert(fileId, t);
    // A send of exactly t already in flight needs no follow-up.
    if (!inFlight || t != s->lastQueued.value(fileId)) {
        // The state owns the timer and the timer owns this callback, so a strong pointer would
        // form a cycle and keep the state alive.
        std::weak_ptr<State> weak = s;
        auto fire = [weak, fileId, t] {
            const auto state = weak.lock();
            if (!state) return;
            state->pendingTimers.erase(fileId);
            enqueue(state, fileId, t);
        };
        auto timer = s->clock->timer(kDebounceMs, fire);
        s->pendingTimers.insert_or_assign(fileId, State::PendingTimer{fire, std::move(timer)});
    }
    s->changed();
}

// Sends already queued still go out, but their errors are not reported.
void MirtRotationQueue::cancelFile(const QString& fileId) {
    _s->pendingTimers.erase(fileId);
    _s->pendingTargets.remove(fileId);
    _s->cancelledIds.insert(fileId);
}

void MirtRotationQueue::cancelAll() {
    _s->pendingTimers.clear();
    _s->pendingTargets.clear();
    _s->cancelled = true;
    _s->stopped = true;
}

void MirtRotationQueue::dispose() {
    // Each callback erases its entry from pendingTimers, so the map is emptied first and the loop
    // walks a separate one. Waiting turns are sent now instead of being lost; after cancelAll
    // there are none.
    auto timers = std::exchange(_s->pendingTimers, {});
    for (auto& [fileId, pending] : timers) {
        pending.timer.cancel();
        pending.fire();
    }
    _s->stopped = true;
}

void MirtRotationQueue::enqueue(const std::shared_ptr<State>& s, const QString& fileId,
                                int rotation) {
    s->lastQueued.insert(fileId, rotation);
    const auto it = s->chains.constFind(fileId);
    std::optional<Completer<void>> previous;
    // The previous completion is read before done replaces it, so a third send waits for the
    // second, not the first.
    if (it != s->chains.cend()) previous = *it;
    Completer<void> done;
    // Stored before the send starts, because runSend looks for its own entry when it ends.
    s->chains.insert(fileId, done);
    mirtSpawn(runSend(s, fileId, rotation, std::move(previous), done), u"rotation send"_s);
}

namespace {

QCoro::Task<void> runSend(std::shared_ptr<MirtRotationQueue::State> s, QString fileId,
                          int rotation, std::optional<Completer<void>> previous,
                          Completer<void> done) {
    // Named before awaiting: GCC 12 destroys temporaries built inside a co_await twice.
    if (previous) {
        Completer<void> before = *previous;
        co_await before;
    }
    std::exception_ptr error;
    try {
        // Called inside the try, so an exception thrown before a task is returned is caught as
        // well.
        auto sending = s->send(fileId, rotation);
        co_await std::move(sending);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !s->cancelled && !s->cancelledIds.contains(fileId) && s->onError) {
        s->onError(error, QString());
    }
    // After a success the server's copy carries the rotation; after a failure the image falls
    // back to the stored one. Either way this target is settled.
    if (s->pendingTimers.count(fileId) == 0 && s->pendingTargets.contains(fileId) &&
        s->pendingTargets.value(fileId) == rotation) {
        // Reached only if no newer turn has come in. When a send of 90 ends while 180 is waiting
        // or queued, the target stays 180 and the image does not jump back.
        s->pendingTargets.remove(fileId);
        s->changed();
    }
    // Only the latest send clears the entries; an earlier one would remove those of its successor
    // and let the next turn skip the line.
    if (s->chains.value(fileId) == done) {
        s->chains.remove(fileId);
        s->lastQueued.remove(fileId);
    }
    // Completed after failures too, or the sends queued behind this one would wait forever.
    done.complete();
}

}  // namespace
