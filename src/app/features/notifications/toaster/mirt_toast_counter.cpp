/*
 * Chains notifications per room: at 0, 15 and 30 seconds they count 1, 2 and 3, as each gap runs
 * from the previous one; at 50 seconds the count is 1 again.
 */
#include "features/notifications/toaster/mirt_toast_counter.h"

int MirtToastCounter::add(qint64 roomId, const QDateTime& at) {
    const auto last = _last.constFind(roomId);
    const bool within = last != _last.cend() && last->msecsTo(at) < windowMs;
    const int count = within ? _counts.value(roomId, 0) + 1 : 1;
    _counts.insert(roomId, count);
    _last.insert(roomId, at);
    return count;
}

void MirtToastCounter::reset(qint64 roomId) {
    _counts.remove(roomId);
    _last.remove(roomId);
}
