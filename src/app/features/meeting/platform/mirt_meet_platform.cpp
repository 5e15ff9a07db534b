#include "features/meeting/platform/mirt_meet_platform.h"

#include "core/utils/wake_locks.h"

using namespace Qt::StringLiterals;

QCoro::Task<void> MirtMeetPlatformImpl::setWakeLock(bool on) {
    try {
        co_await MirtWakeLocks::set(u"meeting"_s, on);
    } catch (...) {
        // A meeting goes on with a display that may sleep.
    }
}
