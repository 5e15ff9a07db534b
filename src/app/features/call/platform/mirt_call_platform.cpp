#include "features/call/platform/mirt_call_platform.h"

#include "core/utils/error_reporter.h"
#include "core/utils/wake_locks.h"
#include "foundation/console/console.h"

using namespace Qt::StringLiterals;

MirtCallPlatformImpl::MirtCallPlatformImpl(std::shared_ptr<MirtLocalNotifications> notifications)
    : _notifications(std::move(notifications)) {}

QCoro::Task<void> MirtCallPlatformImpl::setWakeLock(bool on) {
    try {
        co_await MirtWakeLocks::set(u"call"_s, on);
    } catch (...) {
        mirtPrint(u"[Call] 螢幕常亮設定失敗："_s + ErrorReporter::errorText(std::current_exception()));
    }
}
