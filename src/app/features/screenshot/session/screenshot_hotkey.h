#pragma once

#include "foundation/async/subscription.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>
#include <variant>
#include <vector>

class PreferencesStore;

// The ten fixed key combinations, five per platform, in the settings' order.
enum class ScreenshotHotkeyPreset {
    ctrlAltS,
    ctrlAltA,
    ctrlAltX,
    ctrlShiftX,
    altShiftS,
    macShiftCmd2,
    macShiftCmd7,
    macShiftCmdA,
    macShiftCmdX,
    macCtrlCmdA,
};

struct ScreenshotHotkeyPresetInfo {
    ScreenshotHotkeyPreset preset;
    QString id;      // what the preferences store
    QString label;   // what the user reads
    qint64 modifiers;  // the platform's modifier mask
    qint64 vk;         // the platform's virtual key code
    bool isMac;
};

struct ScreenshotHotkeyPresets {
    static const ScreenshotHotkeyPresetInfo& info(ScreenshotHotkeyPreset preset);
    // The first preset of that platform with the id; else the platform's default (⇧⌘2 on macOS,
    // Ctrl + Alt + S elsewhere), also for a missing id or one of the other platform.
    static ScreenshotHotkeyPreset fromId(const std::optional<QString>& id, bool isMac);
    static std::vector<ScreenshotHotkeyPreset> optionsFor(bool isMac);
};

struct ScreenshotHotkeyConfig {
    bool enabled = true;
    ScreenshotHotkeyPreset preset = ScreenshotHotkeyPreset::ctrlAltS;
    bool operator==(const ScreenshotHotkeyConfig&) const = default;
};

inline const QString kScreenshotHotkeyEnabledKey = QStringLiteral("win_screenshot_hotkey_enabled");
inline const QString kScreenshotHotkeyKey = QStringLiteral("win_screenshot_hotkey");

// The hot key the user chose, from the preferences; each change is published, then stored.
class ScreenshotHotkeySettings final : public StateNotifier<ScreenshotHotkeyConfig> {
public:
    ScreenshotHotkeySettings(std::shared_ptr<PreferencesStore> preferences, bool isMac);

    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> setPreset(ScreenshotHotkeyPreset preset);

private:
    std::shared_ptr<PreferencesStore> _preferences;
};

extern const NotifierProvider<ScreenshotHotkeySettings> screenshotHotkeySettingsProvider;

struct ScreenshotHotkeyPending {
    bool operator==(const ScreenshotHotkeyPending&) const = default;
};
struct ScreenshotHotkeyRegistered {
    bool operator==(const ScreenshotHotkeyRegistered&) const = default;
};
// errorCode is none when the call itself failed.
struct ScreenshotHotkeyFailed {
    ScreenshotHotkeyPreset preset = ScreenshotHotkeyPreset::ctrlAltS;
    std::optional<qint64> errorCode;
    bool operator==(const ScreenshotHotkeyFailed&) const = default;
};
struct ScreenshotHotkeyOff {
    bool operator==(const ScreenshotHotkeyOff&) const = default;
};
using ScreenshotHotkeyStatus =
    std::variant<ScreenshotHotkeyPending, ScreenshotHotkeyRegistered, ScreenshotHotkeyFailed, ScreenshotHotkeyOff>;

// Registers the chosen preset with the hot-key backend, says whether that worked, and turns each
// press into a session started by the hot key. Only the latest sync publishes its result.
class ScreenshotHotkey final : public StateNotifier<ScreenshotHotkeyStatus>,
                               public std::enable_shared_from_this<ScreenshotHotkey> {
public:
    explicit ScreenshotHotkey(ProviderContainerHandle container);

    // Listens to the presses (once, however often it is called), then syncs.
    QCoro::Task<void> start();
    QCoro::Task<void> sync();
    bool listening() const { return _presses.isActive(); }

private:
    void onDispose() override;

    ProviderContainerHandle _container;
    Subscription _presses;
    quint64 _generation = 0;
};

extern const NotifierProvider<ScreenshotHotkey> screenshotHotkeyProvider;

// The user's text for a refused registration.
QString screenshotHotkeyErrorText(ScreenshotHotkeyPreset preset, std::optional<qint64> errorCode);
