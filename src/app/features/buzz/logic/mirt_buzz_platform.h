#pragma once

#include "features/call/platform/mirt_ringer.h"

#include <QCoro/QCoroTask>

#include <memory>

class MirtNotificationSink;
struct MirtBuzzAlert;
struct MirtPushPayload;

// The operating-system services of buzz alerts. The controller starts the operations without
// waiting for them; none reports a failure back to it.
class MirtBuzzPlatform {
public:
    virtual ~MirtBuzzPlatform() = default;
    virtual QCoro::Task<void> startRinger() = 0;
    virtual QCoro::Task<void> stopRinger() = 0;
    // Whether the app may ring and notify while its window is hidden.
    virtual bool ringsInBackground() const = 0;
    // remainingMs: how long the alert still rings.
    virtual QCoro::Task<void> showNotification(MirtBuzzAlert alert, qint64 remainingMs) = 0;
    virtual QCoro::Task<void> cancelNotification(qint64 buzzId) = 0;
    // Releases what the platform put over a locked screen; the desktop puts nothing there.
    virtual QCoro::Task<void> clearLock() = 0;
};

// The inert twin, the provider's default.
class MirtBuzzPlatformNoop final : public MirtBuzzPlatform {
public:
    QCoro::Task<void> startRinger() override { co_return; }
    QCoro::Task<void> stopRinger() override { co_return; }
    bool ringsInBackground() const override { return false; }
    QCoro::Task<void> showNotification(MirtBuzzAlert, qint64) override;
    QCoro::Task<void> cancelNotification(qint64) override { co_return; }
    QCoro::Task<void> clearLock() override { co_return; }
};

// The desktop platform: a ringer of its own (the call's ringtone, looped) and the notification sink.
class MirtBuzzPlatformImpl final : public MirtBuzzPlatform {
public:
    MirtBuzzPlatformImpl(std::shared_ptr<MirtRinger> ringer,
                         std::shared_ptr<MirtNotificationSink> notifications)
        : _ringer(std::move(ringer)), _notifications(std::move(notifications)) {}
    const std::shared_ptr<MirtRinger>& ringer() const { return _ringer; }
    const std::shared_ptr<MirtNotificationSink>& notifications() const { return _notifications; }

    QCoro::Task<void> startRinger() override;
    QCoro::Task<void> stopRinger() override;
    bool ringsInBackground() const override { return true; }
    QCoro::Task<void> showNotification(MirtBuzzAlert alert, qint64 remainingMs) override;
    QCoro::Task<void> cancelNotification(qint64 buzzId) override;
    QCoro::Task<void> clearLock() override { co_return; }

private:
    std::shared_ptr<MirtRinger> _ringer;
    std::shared_ptr<MirtNotificationSink> _notifications;
};

// The notification's payload of an alert: the alert's ids, times, names and preview; no image.
MirtPushPayload mirtBuzzPayloadOf(const MirtBuzzAlert& alert);
