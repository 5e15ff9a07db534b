#pragma once

#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <memory>

class MethodChannelRegistry;
class PreferencesStore;

// Whether closing the window keeps the app running in the tray ("win_close_to_tray", true when
// nothing is stored).
class CloseToTray final : public StateNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("win_close_to_tray");
    explicit CloseToTray(std::shared_ptr<PreferencesStore> store);
    // The state at once, then the stored value; a failed write fails the task.
    QCoro::Task<void> set(bool value);

private:
    std::shared_ptr<PreferencesStore> _store;
};

// Whether the one-time hint about closing to the tray was shown ("win_tray_hint_shown").
class TrayHintShown final : public StateNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("win_tray_hint_shown");
    explicit TrayHintShown(std::shared_ptr<PreferencesStore> store);
    QCoro::Task<void> markShown();

private:
    std::shared_ptr<PreferencesStore> _store;
};

// The program's login entry as the host keeps it.
class MacLoginItem {
public:
    virtual ~MacLoginItem() = default;
    virtual QCoro::Task<bool> isEnabled() = 0;
    // The registration state after the change.
    virtual QCoro::Task<bool> setEnabled(bool enabled) = 0;
};

// Over "velkinapp/desktop": "getLaunchAtLogin" and "setLaunchAtLogin"; a null answer is false,
// the host's errors ("launch-at-login") propagate.
class ChannelMacLoginItem final : public MacLoginItem {
public:
    explicit ChannelMacLoginItem(MethodChannelRegistry& registry) : _registry(&registry) {}
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<bool> setEnabled(bool enabled) override;

private:
    MethodChannelRegistry* _registry;
};

// The per-user Run entry of a Windows build; both fail by throwing.
class StartupRegistrar {
public:
    virtual ~StartupRegistrar() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
};

// The registry operations need Windows; in this build both fail.
class WindowsStartupRegistrar final : public StartupRegistrar {
public:
    void enable() override;
    void disable() override;
};

// The Run value for an executable: the path in double quotes, a blank, "--minimized".
QString startupCommand(const QString& path);

// Whether the app starts at login ("win_launch_at_startup", false when nothing is stored).
class LaunchAtStartup final : public StateNotifier<bool>,
                              public std::enable_shared_from_this<LaunchAtStartup> {
public:
    static inline const QString key = QStringLiteral("win_launch_at_startup");
    // `useLoginItem`: the host keeps the registration (macOS, and the autostart entry here);
    // otherwise the registrar does.
    LaunchAtStartup(std::shared_ptr<PreferencesStore> store, std::shared_ptr<MacLoginItem> loginItem,
                    std::shared_ptr<StartupRegistrar> registrar, bool useLoginItem);

    // Changes the registration, then the state and the stored value. A failed registration
    // fails the task and changes neither.
    QCoro::Task<void> set(bool enabled);
    // Adopts the host's registration state when it differs (an entry removed by hand reads off).
    QCoro::Task<void> syncMacStatus();

private:
    static QCoro::Task<void> apply(std::weak_ptr<LaunchAtStartup> self, bool enabled);
    static QCoro::Task<void> sync(std::weak_ptr<LaunchAtStartup> self);
    QCoro::Task<void> adopt(bool value);

    std::shared_ptr<PreferencesStore> _store;
    std::shared_ptr<MacLoginItem> _loginItem;
    std::shared_ptr<StartupRegistrar> _registrar;
    bool _useLoginItem;
};

extern const NotifierProvider<CloseToTray> closeToTrayProvider;
extern const NotifierProvider<TrayHintShown> trayHintShownProvider;
extern const NotifierProvider<LaunchAtStartup> launchAtStartupProvider;
extern const Provider<std::shared_ptr<MacLoginItem>> macLoginItemProvider;
extern const Provider<std::shared_ptr<StartupRegistrar>> startupRegistrarProvider;
