#pragma once

#include <QCoro/QCoroTask>

// The device services a meeting needs. Only the display keep-awake switch exists yet; the
// meeting subsystem adds the rest.
class MirtMeetPlatform {
public:
    virtual ~MirtMeetPlatform() = default;
    virtual QCoro::Task<void> setWakeLock(bool on) = 0;
};

// The inert twin, the provider's default.
class MirtMeetPlatformNoop final : public MirtMeetPlatform {
public:
    QCoro::Task<void> setWakeLock(bool) override { co_return; }
};

// The desktop platform.
class MirtMeetPlatformImpl final : public MirtMeetPlatform {
public:
    // Holds the display awake as the owner "meeting"; a failure is ignored.
    QCoro::Task<void> setWakeLock(bool on) override;
};
