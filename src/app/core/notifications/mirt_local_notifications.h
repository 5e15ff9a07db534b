#pragma once

// The notification sink: local notifications with actions. The notifications subsystem gives it
// its operations; the call and buzz platforms are built with it.
class MirtLocalNotifications {
public:
    virtual ~MirtLocalNotifications() = default;
};

// Raises nothing.
class MirtInertLocalNotifications final : public MirtLocalNotifications {};
