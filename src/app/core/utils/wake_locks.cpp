/*
 * Keeps a set of owners and calls the platform switch only when it becomes empty or stops being
 * so. With "call" held, adding "meeting" switches nothing, and only removing both switches off.
 */
#include "core/utils/wake_locks.h"

#include "platform/keep_awake/keep_awake.h"

QCoro::Task<void> MirtWakeLockSet::set(QString owner, bool on) {
    const bool wasHeld = isHeld();
    if (on) {
        _owners.insert(owner);
    } else {
        _owners.remove(owner);
    }
    // The set changes before the switch is awaited, so quick calls see a consistent set.
    if (isHeld() == wasHeld) co_return;
    // The copy keeps the function alive across the await, even if setApply replaces the member
    // meanwhile.
    auto apply = _apply;
    co_await apply(isHeld());
}

namespace {
MirtWakeLockSet::Apply platformApply() {
    return [](bool on) -> QCoro::Task<void> {
        static FreedesktopKeepAwake keepAwake;
        return keepAwake.setKeepAwake(on);
    };
}

MirtWakeLockSet& processSet() {
    static MirtWakeLockSet set(platformApply());
    return set;
}
}  // namespace

QCoro::Task<void> MirtWakeLocks::set(QString owner, bool on) {
    return processSet().set(std::move(owner), on);
}

void MirtWakeLocks::setApply(MirtWakeLockSet::Apply apply) {
    processSet().setApply(apply ? std::move(apply) : platformApply());
}
