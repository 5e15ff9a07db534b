#pragma once

#include "platform/notifications/notification_service.h"

#include <memory>

// The session bus's org.freedesktop.Notifications. Notifications go out as "Velkin" with the
// desktop entry "velkin", a click on the body as the action "default" ("開啟") and the server's
// own time-out. Every call is bounded by callTimeoutMs. What the server sends back (replies and
// signals) is checked for its types before it is used; anything else is dropped.
class FreedesktopNotificationService final : public MirtNotificationService {
public:
    static constexpr int defaultCallTimeoutMs = 2000;

    explicit FreedesktopNotificationService(int callTimeoutMs = defaultCallTimeoutMs);
    ~FreedesktopNotificationService() override;

    QCoro::Task<bool> start() override;
    QStringList capabilities() const override;
    QCoro::Task<quint32> notify(quint32 replacesId, QString title, QString body) override;
    QCoro::Task<void> close(quint32 id) override;

    struct State;

private:
    std::shared_ptr<State> _s;
};
