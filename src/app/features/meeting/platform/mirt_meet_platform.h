#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

// The device services a meeting needs: the display kept awake, the ongoing-meeting notice, the
// permission to capture the screen and whether screen sharing exists here at all.
class MirtMeetPlatform {
public:
    virtual ~MirtMeetPlatform() = default;
    virtual QCoro::Task<void> setWakeLock(bool on) = 0;
    // False: the notice was not started, and no screen share may start.
    virtual QCoro::Task<bool> startOngoing(bool camOn, bool screenOn, QString title) = 0;
    virtual QCoro::Task<void> stopOngoing() = 0;
    // False: the user did not allow it; the share is given up silently.
    virtual QCoro::Task<bool> requestScreenCapture() = 0;
    virtual bool screenShareSupported() const = 0;
};

// The inert twin, the provider's default.
class MirtMeetPlatformNoop final : public MirtMeetPlatform {
public:
    QCoro::Task<void> setWakeLock(bool) override { co_return; }
    QCoro::Task<bool> startOngoing(bool, bool, QString) override { co_return true; }
    QCoro::Task<void> stopOngoing() override { co_return; }
    QCoro::Task<bool> requestScreenCapture() override { co_return true; }
    bool screenShareSupported() const override { return false; }
};

// The desktop platform: no ongoing notice to show, and no meeting screen sharing (the media
// side of it is there for a platform that offers it).
class MirtMeetPlatformImpl final : public MirtMeetPlatform {
public:
    // Holds the display awake as the owner "meeting"; a failure is ignored.
    QCoro::Task<void> setWakeLock(bool on) override;
    QCoro::Task<bool> startOngoing(bool, bool, QString) override { co_return true; }
    QCoro::Task<void> stopOngoing() override { co_return; }
    QCoro::Task<bool> requestScreenCapture() override { co_return true; }
    bool screenShareSupported() const override { return false; }
};
