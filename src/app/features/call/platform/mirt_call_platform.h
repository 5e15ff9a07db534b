#pragma once

#include "features/call/models/mirt_call_view.h"
#include "features/call/platform/mirt_ringer.h"
#include "foundation/records/enum_table.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtAppLifecycle;
class MirtClock;
class PreferencesStore;
class MirtCallHeartbeat;
class MirtNotificationSink;

// An offered call as the platform shows it (the system call screen or the notification).
struct MirtIncomingCallInfo {
    MirtCallView call;
    QString title;
    QString body;
    bool operator==(const MirtIncomingCallInfo&) const = default;
};

enum class MirtCallkitActionType { accept, decline, timeout, ended };
inline constexpr MirtEnumEntry<MirtCallkitActionType> kMirtCallkitActionTypes[] = {
    {MirtCallkitActionType::accept, u"accept"},
    {MirtCallkitActionType::decline, u"decline"},
    {MirtCallkitActionType::timeout, u"timeout"},
    {MirtCallkitActionType::ended, u"ended"},
};
constexpr MirtEnumInfo<MirtCallkitActionType> mirtEnumInfo(MirtCallkitActionType) {
    return {u"MirtCallkitActionType", kMirtCallkitActionTypes};
}

// What the user or the system did on the system's call screen.
struct MirtCallkitAction {
    MirtCallkitActionType type = MirtCallkitActionType::accept;
    qint64 callId = 0;
    bool operator==(const MirtCallkitAction&) const = default;
};

// An event of a system call-screen service: what happened and the call's identifier there.
struct MirtCallkitEvent {
    enum class Kind { accept, decline, ended, timeout, other };
    Kind kind = Kind::other;
    std::optional<QString> callId;
};

// The action of such an event; none for other events and for an identifier not in the
// system-call form.
std::optional<MirtCallkitAction> mirtCallkitActionOf(const MirtCallkitEvent& event);

// The operating-system services around a call. The controller never lets a failure of these
// reach the user; results are awaited only where there is one.
class MirtCallPlatform {
public:
    virtual ~MirtCallPlatform() = default;

    // True: the system call screen shows the offer and the app does not ring itself.
    virtual QCoro::Task<bool> showSystemIncoming() = 0;
    virtual QCoro::Task<void> hideSystemIncoming() = 0;
    // A call accepted on the system call screen before the app ran.
    virtual QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() = 0;
    virtual Stream<MirtCallkitAction> actions() const = 0;
    virtual bool appVisible() const = 0;
    virtual QCoro::Task<void> setWakeLock(bool on) = 0;
    virtual QCoro::Task<void> startRinger() = 0;
    virtual QCoro::Task<void> stopRinger() = 0;
    virtual QCoro::Task<void> startRingback() = 0;
    // Both forms stop the tone; release says the call is gone.
    virtual QCoro::Task<void> stopRingback(bool release = false) = 0;
    virtual QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo info) = 0;
    virtual QCoro::Task<void> cancelIncomingToast(qint64 callId) = 0;
    virtual QCoro::Task<void> dropSystemCall(qint64 callId) = 0;
    virtual QCoro::Task<void> endSystemCall() = 0;
    virtual QCoro::Task<void> reportCallConnected() = 0;
    virtual QCoro::Task<bool> requestMicPermission() = 0;
    virtual QCoro::Task<bool> requestCameraPermission() = 0;
    virtual QCoro::Task<void> requestBluetooth() = 0;
    virtual QCoro::Task<void> setCallAudioRoute(qint64 callId, bool speaker, bool force) = 0;
    virtual QCoro::Task<void> setProximityEnabled(bool on) = 0;
    virtual QCoro::Task<void> setCallLockState(bool inCall, bool callScreenShown) = 0;
};

// The inert twin, the provider's default: rings nowhere, shows nothing, allows everything.
class MirtCallPlatformNoop final : public MirtCallPlatform {
public:
    QCoro::Task<bool> showSystemIncoming() override { co_return false; }
    QCoro::Task<void> hideSystemIncoming() override { co_return; }
    QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() override { co_return std::nullopt; }
    Stream<MirtCallkitAction> actions() const override { return _actions.stream(); }
    bool appVisible() const override { return true; }
    QCoro::Task<void> setWakeLock(bool) override { co_return; }
    QCoro::Task<void> startRinger() override { co_return; }
    QCoro::Task<void> stopRinger() override { co_return; }
    QCoro::Task<void> startRingback() override { co_return; }
    QCoro::Task<void> stopRingback(bool) override { co_return; }
    QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo) override { co_return; }
    QCoro::Task<void> cancelIncomingToast(qint64) override { co_return; }
    QCoro::Task<void> dropSystemCall(qint64) override { co_return; }
    QCoro::Task<void> endSystemCall() override { co_return; }
    QCoro::Task<void> reportCallConnected() override { co_return; }
    QCoro::Task<bool> requestMicPermission() override { co_return true; }
    QCoro::Task<bool> requestCameraPermission() override { co_return true; }
    QCoro::Task<void> requestBluetooth() override { co_return; }
    QCoro::Task<void> setCallAudioRoute(qint64, bool, bool) override { co_return; }
    QCoro::Task<void> setProximityEnabled(bool) override { co_return; }
    QCoro::Task<void> setCallLockState(bool, bool) override { co_return; }

private:
    StreamController<MirtCallkitAction> _actions;
};

// The desktop platform: the in-app ringtone and ringback, the incoming-call notification
// through the sink, the display kept awake, visibility from the app's life-cycle state. The
// system call screen, routing, Bluetooth, proximity and lock-screen operations do nothing.
class MirtCallPlatformImpl final : public MirtCallPlatform {
public:
    struct Deps {
        // None: the app counts as visible.
        std::shared_ptr<MirtAppLifecycle> lifecycle;
        // Where the heartbeat writes; none: nowhere.
        std::shared_ptr<PreferencesStore> preferences;
        // The tones' players and folder; the standard ones when none.
        std::function<MirtToneDeps()> tones;
        MirtClock* clock = nullptr;  // the system clock when none
    };
    explicit MirtCallPlatformImpl(std::shared_ptr<MirtNotificationSink> notifications);
    MirtCallPlatformImpl(std::shared_ptr<MirtNotificationSink> notifications, Deps deps);
    ~MirtCallPlatformImpl() override;

    QCoro::Task<bool> showSystemIncoming() override { co_return false; }
    QCoro::Task<void> hideSystemIncoming() override { co_return; }
    QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() override { co_return std::nullopt; }
    Stream<MirtCallkitAction> actions() const override { return _actions.stream(); }
    // True before the first life-cycle report and while resumed.
    bool appVisible() const override;
    // Holds the display awake as the owner "call"; a failure is printed, not raised.
    QCoro::Task<void> setWakeLock(bool on) override;
    QCoro::Task<void> startRinger() override;
    QCoro::Task<void> stopRinger() override;
    QCoro::Task<void> startRingback() override;
    QCoro::Task<void> stopRingback(bool release = false) override;
    QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo info) override;
    QCoro::Task<void> cancelIncomingToast(qint64 callId) override;
    QCoro::Task<void> dropSystemCall(qint64 callId) override;
    QCoro::Task<void> endSystemCall() override { co_return; }
    QCoro::Task<void> reportCallConnected() override { co_return; }
    QCoro::Task<bool> requestMicPermission() override { co_return true; }
    QCoro::Task<bool> requestCameraPermission() override { co_return true; }
    QCoro::Task<void> requestBluetooth() override { co_return; }
    QCoro::Task<void> setCallAudioRoute(qint64, bool, bool) override { co_return; }
    QCoro::Task<void> setProximityEnabled(bool) override { co_return; }
    QCoro::Task<void> setCallLockState(bool, bool) override { co_return; }

    const std::shared_ptr<MirtNotificationSink>& notifications() const { return _notifications; }
    MirtRinger& ringer() { return *_ringer; }
    MirtRingback& ringback() { return *_ringback; }

private:
    std::shared_ptr<MirtNotificationSink> _notifications;
    std::shared_ptr<MirtAppLifecycle> _lifecycle;
    std::unique_ptr<MirtRinger> _ringer;
    std::unique_ptr<MirtRingback> _ringback;
    QSet<qint64> _systemCallIds;
    std::unique_ptr<MirtCallHeartbeat> _heartbeat;
    StreamController<MirtCallkitAction> _actions;
};
