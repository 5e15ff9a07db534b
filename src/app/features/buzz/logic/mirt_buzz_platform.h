#pragma once

#include "features/call/platform/mirt_ringer.h"

#include <memory>

class MirtLocalNotifications;

// The operating-system services of buzz alerts; the buzz subsystem gives it its operations.
class MirtBuzzPlatform {
public:
    virtual ~MirtBuzzPlatform() = default;
};

// The inert twin, the provider's default.
class MirtBuzzPlatformNoop final : public MirtBuzzPlatform {};

// The desktop platform: a ringer and the notification sink.
class MirtBuzzPlatformImpl final : public MirtBuzzPlatform {
public:
    MirtBuzzPlatformImpl(std::shared_ptr<MirtRinger> ringer,
                         std::shared_ptr<MirtLocalNotifications> notifications)
        : _ringer(std::move(ringer)), _notifications(std::move(notifications)) {}
    const std::shared_ptr<MirtRinger>& ringer() const { return _ringer; }
    const std::shared_ptr<MirtLocalNotifications>& notifications() const { return _notifications; }

private:
    std::shared_ptr<MirtRinger> _ringer;
    std::shared_ptr<MirtLocalNotifications> _notifications;
};
