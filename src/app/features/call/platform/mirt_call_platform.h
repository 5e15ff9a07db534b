#pragma once

#include <QCoro/QCoroTask>

#include <memory>

class MirtLocalNotifications;

// The operating-system services around a call. Only the display keep-awake switch exists yet;
// the calls subsystem adds the rest.
class MirtCallPlatform {
public:
    virtual ~MirtCallPlatform() = default;
    virtual QCoro::Task<void> setWakeLock(bool on) = 0;
};

// The inert twin, the provider's default.
class MirtCallPlatformNoop final : public MirtCallPlatform {
public:
    QCoro::Task<void> setWakeLock(bool) override { co_return; }
};

// The desktop platform, over the notification sink.
class MirtCallPlatformImpl final : public MirtCallPlatform {
public:
    explicit MirtCallPlatformImpl(std::shared_ptr<MirtLocalNotifications> notifications);
    // Holds the display awake as the owner "call"; a failure is printed, not raised.
    QCoro::Task<void> setWakeLock(bool on) override;
    const std::shared_ptr<MirtLocalNotifications>& notifications() const { return _notifications; }

private:
    std::shared_ptr<MirtLocalNotifications> _notifications;
};
