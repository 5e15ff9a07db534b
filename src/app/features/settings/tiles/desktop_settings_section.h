#pragma once

#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class QComboBox;
class QLabel;
class SettingsSectionHeader;
class SettingsTile;
class WatchScope;

// The screenshot hot key: its switch, the key combination while it is on, and the failure row
// with its retry while the registration failed.
class ScreenshotSettingsTiles final : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotSettingsTiles(ProviderContainer& container, QWidget* parent = nullptr);
    ~ScreenshotSettingsTiles() override;

private:
    void render();

    ProviderContainerHandle _container;
    SettingsTile* _switch;
    SettingsTile* _preset;
    QComboBox* _dropdown;
    QWidget* _error;
    QLabel* _errorText;
    std::unique_ptr<WatchScope> _scope;
};

// The desktop section: the platform's heading, launch at login, closing to the tray (or menu
// bar) and the screenshot hot key, worded for the platform the app runs on.
class WindowsSettingsSection final : public QWidget {
    Q_OBJECT
public:
    explicit WindowsSettingsSection(ProviderContainer& container, QWidget* parent = nullptr);
    ~WindowsSettingsSection() override;

private:
    void render();
    static QCoro::Task<void> setLaunch(QPointer<WindowsSettingsSection> self, bool value);

    ProviderContainerHandle _container;
    SettingsSectionHeader* _heading;
    SettingsTile* _launch;
    SettingsTile* _close;
    std::unique_ptr<WatchScope> _scope;
};
