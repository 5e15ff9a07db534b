/*
 * Builds the desktop rows of the settings page: launch at login, closing to the tray or menu bar,
 * and the screenshot hot key. Both widgets work in one direction: a click asks a notifier for a
 * new value, and render, the callback of each widget's WatchScope, puts the provider's value back
 * into the controls. The hot key tiles have a scope of their own, so the section creates them and
 * leaves their updates to them. Launch at login is awaited in setLaunch so that a failure can be
 * told to the user.
 */
#include "features/settings/tiles/desktop_settings_section.h"

#include "core/config/theme/app_theme.h"
#include "core/desktop/desktop_settings.h"
#include "core/providers/app_providers.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_switch.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/settings/widgets/settings_tile.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The wording that differs by platform. The section's tiles start with empty titles and get these
// in render.
struct DesktopTexts {
    QString heading;
    QString launchTitle;
    QString launchSubtitle;
    QString launchWord;  // in "無法變更…自動啟動："
    QString closeTitle;
    QString closeSubtitle;
};

// The switch has no default, so a compiler can warn when a platform is added. Linux leaves by
// break and shares the final return with a value outside the enum, so the function returns texts
// in every case.
DesktopTexts desktopTexts(MirtDesktopPlatform platform) {
    switch (platform) {
        case MirtDesktopPlatform::macos:
            return {u"macOS"_s, u"登入時自動啟動"_s, u"登入 Mac 後自動在選單列執行"_s, u"登入時"_s,
                    u"關閉視窗時繼續在選單列執行"_s, u"關閉視窗只隱藏，繼續接收訊息；要結束請按 ⌘Q"_s};
        case MirtDesktopPlatform::windows:
            return {u"Windows"_s, u"開機自動啟動"_s, u"登入 Windows 後自動在系統匣執行"_s, u"開機"_s,
                    u"關閉視窗時縮到系統匣"_s, u"按 X 只隱藏視窗，繼續接收訊息；要結束請在系統匣圖示按右鍵"_s};
        case MirtDesktopPlatform::linux:
            break;
    }
    return {u"Linux"_s, u"開機自動啟動"_s, u"登入 Linux 後自動在系統匣執行"_s, u"開機"_s,
            u"關閉視窗時縮到系統匣"_s, u"按 X 只隱藏視窗，繼續接收訊息；要結束請在系統匣圖示按右鍵"_s};
}

// Turns a stored exception into text for the user. The error must not be null, as rethrowing a
// null exception_ptr is undefined; setLaunch calls this after testing it. MirtError is caught
// first so that its own message is used rather than what(), and an exception of neither type
// passes through to the caller.
QString desktopErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

// Creates the three rows once; texts, visibility and the entries of the drop-down are left to
// render. The click handlers get the container from the handle each time and do nothing when it
// gives null.
ScreenshotSettingsTiles::ScreenshotSettingsTiles(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _switch = new SettingsTile(u"screenshotHotkeyTile"_s, u"screenshot_monitor"_s, u"截圖快捷鍵"_s, QString());
    auto* toggle = _switch->addSwitch(u"screenshotHotkeySwitch"_s, true);
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle] {
        if (auto* c = _container.get()) {
            const auto settings = c->notifier(screenshotHotkeySettingsProvider);
            // Asks for the opposite of what the switch shows, so it counts on the switch still
            // showing the old value when clicked arrives. The new position is set by render from
            // the stored setting.
            mirtSpawn(settings->setEnabled(!toggle->isChecked()), u"hot key switch"_s);
        }
    });
    layout->addWidget(_switch);

    _preset = new SettingsTile(u"screenshotHotkeyPreset"_s, u"keyboard"_s, u"按鍵組合"_s, QString());
    // The row itself has no click handler here, just the drop-down in it, so it should not look
    // clickable.
    _preset->setCursor(Qt::ArrowCursor);
    _dropdown = new QComboBox;
    _dropdown->setObjectName(u"screenshotHotkeyDropdown"_s);
    _dropdown->setAccessibleName(u"按鍵組合"_s);
    _dropdown->setFont(theme.font(AppTextStyle::bodyLarge));
    _dropdown->setCursor(Qt::PointingHandCursor);
    _dropdown->setStyleSheet(u"QComboBox { border: none; background: transparent; color: %1; padding: 4px 8px; }"
                             "QComboBox:focus { background: %2; border-radius: 6px; }"
                             "QComboBox QAbstractItemView { background: %3; color: %1;"
                             " selection-background-color: %2; selection-color: %1; }"_s
                                 .arg(c.onSurface.name(), c.secondaryContainer.name(), c.surfaceContainer.name()));
    // activated is emitted for a choice by the user, not for setCurrentIndex. With
    // currentIndexChanged, the update in render would be written back as a new setting.
    connect(_dropdown, &QComboBox::activated, this, [this](int index) {
        const QVariant data = _dropdown->itemData(index);
        auto* c = _container.get();
        // An invalid QVariant would turn into 0 in toInt and be taken for a preset.
        if (!data.isValid() || !c) return;
        const auto settings = c->notifier(screenshotHotkeySettingsProvider);
        mirtSpawn(settings->setPreset(static_cast<ScreenshotHotkeyPreset>(data.toInt())), u"hot key preset"_s);
    });
    _preset->addTrailing(_dropdown);
    layout->addWidget(_preset);

    _error = new QWidget;
    _error->setObjectName(u"screenshotHotkeyError"_s);
    auto* errorRow = new QHBoxLayout(_error);
    errorRow->setContentsMargins(16, 6, 12, 6);
    errorRow->setSpacing(16);
    auto* errorIcon = new QLabel;
    errorIcon->setPixmap(MirtIcons::pixmap(u"error_outline"_s, 24, c.error, devicePixelRatioF()));
    errorRow->addWidget(errorIcon, 0, Qt::AlignVCenter);
    _errorText = new QLabel;
    _errorText->setObjectName(u"screenshotHotkeyErrorText"_s);
    _errorText->setWordWrap(true);
    _errorText->setFont(theme.font(AppTextStyle::bodyMedium));
    _errorText->setStyleSheet(u"color: %1;"_s.arg(c.error.name()));
    errorRow->addWidget(_errorText, 1);
    auto* retry = new QPushButton(u"重試"_s);
    retry->setObjectName(u"screenshotHotkeyRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::text);
    // Asks the notifier to sync again without touching the settings. The row goes away when render
    // finds a status other than ScreenshotHotkeyFailed.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (auto* c = _container.get()) {
            const auto hotkey = c->notifier(screenshotHotkeyProvider);
            mirtSpawn(hotkey->sync(), u"hot key retry"_s);
        }
    });
    errorRow->addWidget(retry, 0, Qt::AlignVCenter);
    layout->addWidget(_error);

    // Created after all rows, since render uses every one of them, and before the first render,
    // which needs _scope.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

ScreenshotSettingsTiles::~ScreenshotSettingsTiles() = default;

// Brings all rows in line with the settings, the registration status and the platform. It can run
// any number of times and starts no change itself.
void ScreenshotSettingsTiles::render() {
    const auto config = _scope->watch(screenshotHotkeySettingsProvider);
    const auto status = _scope->watch(screenshotHotkeyProvider);
    const bool onMac = _scope->watch(screenshotOnMacProvider);
    const QString label = ScreenshotHotkeyPresets::info(config.preset).label;
    _switch->switchControl()->setChecked(config.enabled);
    if (!config.enabled) {
        _switch->setSubtitle(u"已關閉，只能用輸入列的截圖按鈕"_s);
    } else if (onMac) {
        _switch->setSubtitle(u"按 "_s + label + u" 截取滑鼠所在的螢幕（Velkin在背景或只剩選單列圖示也有效）"_s);
    } else {
        _switch->setSubtitle(u"按 "_s + label + u" 開始截圖（Velkin在背景或縮在系統匣也有效）"_s);
    }
    // The combination matters just while the hot key is on, so its row is hidden otherwise.
    _preset->setVisible(config.enabled);
    const auto options = ScreenshotHotkeyPresets::optionsFor(onMac);
    // Refills the list when its length or first entry differs, so an ordinary update leaves the
    // items alone. At first the count is 0, so a list of options is filled in. Two lists of equal
    // length and equal first entry count as the same here. The options must not be empty, because
    // front() is evaluated when the counts match.
    if (_dropdown->count() != int(options.size()) ||
        _dropdown->itemData(0).toInt() != static_cast<int>(options.front())) {
        _dropdown->clear();
        for (const auto preset : options) {
            _dropdown->addItem(ScreenshotHotkeyPresets::info(preset).label, static_cast<int>(preset));
        }
    }
    // findData looks the preset up by its stored number, not its label. A preset that is not among
    // the options gives -1, which leaves the drop-down without a selection.
    _dropdown->setCurrentIndex(_dropdown->findData(static_cast<int>(config.preset)));
    // Points into the local status, so it is valid until the end of this method; null stands for
    // every other status.
    const auto* failed = std::get_if<ScreenshotHotkeyFailed>(&status);
    _error->setVisible(failed != nullptr);
    if (failed) _errorText->setText(screenshotHotkeyErrorText(failed->preset, failed->errorCode));
}

// Serves all three platforms in spite of its name; the wording comes from desktopTexts in render.
WindowsSettingsSection::WindowsSettingsSection(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"windowsSettingsSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _heading = new SettingsSectionHeader(QString());
    layout->addWidget(_heading);
    _launch = new SettingsTile(u"launchAtStartupTile"_s, u"power_settings_new"_s, QString(), QString());
    auto* launch = _launch->addSwitch(u"launchAtStartupSwitch"_s, false);
    // Goes through setLaunch rather than straight to the notifier, because a failure here gets a
    // message that names the setting.
    connect(launch, &QAbstractButton::clicked, this,
            [this, launch] { mirtSpawn(setLaunch(this, !launch->isChecked()), u"launch at login"_s); });
    layout->addWidget(_launch);
    _close = new SettingsTile(u"closeToTrayTile"_s, u"minimize"_s, QString(), QString());
    auto* close = _close->addSwitch(u"closeToTraySwitch"_s, true);
    connect(close, &QAbstractButton::clicked, this, [this, close] {
        if (auto* c = _container.get()) {
            const auto setting = c->notifier(closeToTrayProvider);
            mirtSpawn(setting->set(!close->isChecked()), u"close to tray"_s);
        }
    });
    layout->addWidget(_close);
    layout->addWidget(new ScreenshotSettingsTiles(container));
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

WindowsSettingsSection::~WindowsSettingsSection() = default;

// The platform is watched like the two settings, so titles and switches are refreshed together.
// setChecked does not emit clicked, so no change is sent back from here.
void WindowsSettingsSection::render() {
    const auto texts = desktopTexts(_scope->watch(desktopPlatformProvider));
    _heading->setText(texts.heading);
    _launch->setTitle(texts.launchTitle);
    _launch->setSubtitle(texts.launchSubtitle);
    _launch->switchControl()->setChecked(_scope->watch(launchAtStartupProvider));
    _close->setTitle(texts.closeTitle);
    _close->setSubtitle(texts.closeSubtitle);
    _close->switchControl()->setChecked(_scope->watch(closeToTrayProvider));
}

// self is used unchecked at first because the body runs at once, up to its first co_await, while
// the clicked section still exists. After that the section may be gone.
QCoro::Task<void> WindowsSettingsSection::setLaunch(QPointer<WindowsSettingsSection> self, bool value) {
    auto* container = self->_container.get();
    if (!container) co_return;
    const auto setting = container->notifier(launchAtStartupProvider);
    // Read before the wait, so the message needs nothing from the container afterwards.
    const auto word = desktopTexts(container->read(desktopPlatformProvider)).launchWord;
    std::exception_ptr failure;
    try {
        auto changing = setting->set(value);
        co_await std::move(changing);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Success is silent: the switch shows the new value through render.
    if (!self || !failure) co_return;
    // On Windows the word 開機 gives 無法變更開機自動啟動： followed by the error; on macOS 登入時 gives
    // 無法變更登入時自動啟動：.
    showMirtMessage(self, u"無法變更"_s + word + u"自動啟動："_s + desktopErrorText(failure));
}
