#include "features/screenshot/session/screenshot_hotkey.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <array>

using namespace Qt::StringLiterals;

namespace {

const std::array<ScreenshotHotkeyPresetInfo, 10>& hotkeyPresetTable() {
    using P = ScreenshotHotkeyPreset;
    // Windows: Alt 1, Control 2, Shift 4 and the letter's code. macOS: the event manager's
    // Command 0x100, Shift 0x200, Control 0x1000 and the US layout's virtual keys.
    static const std::array<ScreenshotHotkeyPresetInfo, 10> table{{
        {P::ctrlAltS, u"ctrl_alt_s"_s, u"Ctrl + Alt + S"_s, 3, 0x53, false},
        {P::ctrlAltA, u"ctrl_alt_a"_s, u"Ctrl + Alt + A"_s, 3, 0x41, false},
        {P::ctrlAltX, u"ctrl_alt_x"_s, u"Ctrl + Alt + X"_s, 3, 0x58, false},
        {P::ctrlShiftX, u"ctrl_shift_x"_s, u"Ctrl + Shift + X"_s, 6, 0x58, false},
        {P::altShiftS, u"alt_shift_s"_s, u"Alt + Shift + S"_s, 5, 0x53, false},
        {P::macShiftCmd2, u"mac_shift_cmd_2"_s, u"⇧⌘2"_s, 0x300, 0x13, true},
        {P::macShiftCmd7, u"mac_shift_cmd_7"_s, u"⇧⌘7"_s, 0x300, 0x1A, true},
        {P::macShiftCmdA, u"mac_shift_cmd_a"_s, u"⇧⌘A"_s, 0x300, 0x00, true},
        {P::macShiftCmdX, u"mac_shift_cmd_x"_s, u"⇧⌘X"_s, 0x300, 0x07, true},
        {P::macCtrlCmdA, u"mac_ctrl_cmd_a"_s, u"⌃⌘A"_s, 0x1100, 0x00, true},
    }};
    return table;
}

QCoro::Task<void> hotkeyPress(ProviderContainerHandle handle) {
    auto* container = handle.get();
    if (!container || container->isDisposed()) co_return;
    const auto controller = container->notifier(screenshotControllerProvider);
    auto session = controller->start(ScreenshotTrigger::hotkey);
    co_await std::move(session);
}

}  // namespace

const ScreenshotHotkeyPresetInfo& ScreenshotHotkeyPresets::info(ScreenshotHotkeyPreset preset) {
    return hotkeyPresetTable()[static_cast<size_t>(preset)];
}

ScreenshotHotkeyPreset ScreenshotHotkeyPresets::fromId(const std::optional<QString>& id, bool isMac) {
    if (id) {
        for (const auto& p : hotkeyPresetTable()) {
            if (p.id == *id && p.isMac == isMac) return p.preset;
        }
    }
    return isMac ? ScreenshotHotkeyPreset::macShiftCmd2 : ScreenshotHotkeyPreset::ctrlAltS;
}

std::vector<ScreenshotHotkeyPreset> ScreenshotHotkeyPresets::optionsFor(bool isMac) {
    std::vector<ScreenshotHotkeyPreset> out;
    for (const auto& p : hotkeyPresetTable()) {
        if (p.isMac == isMac) out.push_back(p.preset);
    }
    return out;
}

namespace {
ScreenshotHotkeyConfig hotkeyConfigFrom(const PreferencesStore* preferences, bool isMac) {
    ScreenshotHotkeyConfig config;
    config.enabled = preferences ? preferences->getBool(kScreenshotHotkeyEnabledKey).value_or(true) : true;
    config.preset = ScreenshotHotkeyPresets::fromId(
        preferences ? preferences->getString(kScreenshotHotkeyKey) : std::nullopt, isMac);
    return config;
}
}  // namespace

ScreenshotHotkeySettings::ScreenshotHotkeySettings(std::shared_ptr<PreferencesStore> preferences, bool isMac)
    : StateNotifier<ScreenshotHotkeyConfig>(hotkeyConfigFrom(preferences.get(), isMac)),
      _preferences(std::move(preferences)) {}

QCoro::Task<void> ScreenshotHotkeySettings::setEnabled(bool enabled) {
    ScreenshotHotkeyConfig next = state();
    next.enabled = enabled;
    setState(next);
    if (!_preferences) co_return;
    auto storing = _preferences->setBool(kScreenshotHotkeyEnabledKey, enabled);
    co_await std::move(storing);
}

QCoro::Task<void> ScreenshotHotkeySettings::setPreset(ScreenshotHotkeyPreset preset) {
    ScreenshotHotkeyConfig next = state();
    next.preset = preset;
    setState(next);
    if (!_preferences) co_return;
    auto storing = _preferences->setString(kScreenshotHotkeyKey, ScreenshotHotkeyPresets::info(preset).id);
    co_await std::move(storing);
}

const NotifierProvider<ScreenshotHotkeySettings> screenshotHotkeySettingsProvider(
    u"screenshotHotkeySettingsProvider"_s, [](Ref ref) {
        return std::make_shared<ScreenshotHotkeySettings>(ref.watch(preferencesStoreProvider),
                                                          ref.watch(screenshotOnMacProvider));
    });

ScreenshotHotkey::ScreenshotHotkey(ProviderContainerHandle container)
    : StateNotifier<ScreenshotHotkeyStatus>(ScreenshotHotkeyPending{}), _container(std::move(container)) {}

void ScreenshotHotkey::onDispose() { _presses.cancel(); }

QCoro::Task<void> ScreenshotHotkey::start() {
    auto* container = _container.get();
    if (!mounted() || !container) co_return;
    if (!_presses.isActive()) {
        const auto backend = container->read(screenshotHotkeyBackendProvider);
        const ProviderContainerHandle handle = _container;
        _presses = backend->pressed().listen(
            [handle](const std::monostate&) { mirtSpawn(hotkeyPress(handle), u"screenshot hot key"_s); });
    }
    auto syncing = sync();
    co_await std::move(syncing);
}

QCoro::Task<void> ScreenshotHotkey::sync() {
    auto self = shared_from_this();
    auto* container = _container.get();
    if (!mounted() || !container) co_return;
    const quint64 generation = ++_generation;
    const ScreenshotHotkeyConfig config = container->read(screenshotHotkeySettingsProvider);
    const auto& preset = ScreenshotHotkeyPresets::info(config.preset);
    ScreenshotHotkeyStatus next = ScreenshotHotkeyOff{};
    try {
        const auto backend = container->read(screenshotHotkeyBackendProvider);
        if (config.enabled) {
            auto registering = backend->registerHotkey(preset.modifiers, preset.vk);
            const HotkeyRegisterResult result = co_await std::move(registering);
            if (result.ok) {
                next = ScreenshotHotkeyRegistered{};
            } else {
                next = ScreenshotHotkeyFailed{config.preset, result.errorCode};
            }
        } else {
            auto removing = backend->unregisterHotkey();
            co_await std::move(removing);
            next = ScreenshotHotkeyOff{};
        }
    } catch (...) {
        mirtPrint(u"[screenshot] 註冊快捷鍵失敗："_s + ErrorReporter::errorText(std::current_exception()));
        if (config.enabled) {
            next = ScreenshotHotkeyFailed{config.preset, std::nullopt};
        } else {
            next = ScreenshotHotkeyOff{};
        }
    }
    if (!mounted() || generation != _generation) co_return;
    setState(next);
}

const NotifierProvider<ScreenshotHotkey> screenshotHotkeyProvider(u"screenshotHotkeyProvider"_s, [](Ref ref) {
    auto hotkey = std::make_shared<ScreenshotHotkey>(ref.container().handle());
    std::weak_ptr<ScreenshotHotkey> weak = hotkey;
    ref.listen(screenshotHotkeySettingsProvider,
               [weak](const std::optional<ScreenshotHotkeyConfig>&, const ScreenshotHotkeyConfig&) {
                   if (auto h = weak.lock()) mirtSpawn(h->sync(), u"screenshot hot key sync"_s);
               });
    return hotkey;
});

QString screenshotHotkeyErrorText(ScreenshotHotkeyPreset preset, std::optional<qint64> errorCode) {
    const QString label = ScreenshotHotkeyPresets::info(preset).label;
    if (errorCode && (*errorCode == 1409 || *errorCode == -9878)) {
        return u"「"_s + label + u"」已被其他軟體占用，快捷鍵目前無效。請換一組，或關閉占用的軟體後重試。"_s;
    }
    const QString code = errorCode ? u"（錯誤碼 "_s + QString::number(*errorCode) + u"）"_s : QString();
    return u"無法註冊「"_s + label + u"」"_s + code + u"，快捷鍵目前無效。請換一組或重試。"_s;
}
