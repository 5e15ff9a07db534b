#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <optional>

class ProviderContainer;
class QWidget;

// What the update offers for a download address, as the store row shows it.
struct SettingsUpdateAction {
    QString icon;
    QString title;
    QString subtitle;
    bool opensOutside = true;
};

// What the settings page needs of the update check and the bug-report form, which live in
// features of their own; by default it is filled from them, and tests put their own in its place.
struct SettingsAboutPort {
    // Not a store install: the version row checks for updates.
    bool updatesSupported = false;
    std::function<QString(const QString& version, const QString& buildNumber)> localVersionString;
    std::function<bool(const QString& latest, const QString& local)> isNewerRelease;
    // The manual check with its own feedback; fails only where the page reports it.
    std::function<QCoro::Task<void>(QWidget* context, QString localVersion)> checkManually;
    std::function<SettingsUpdateAction(const QString& address)> updateAction;
    // The store row's tap: the update action on a direct install, the store otherwise.
    std::function<QCoro::Task<void>(QWidget* context, QString address)> openUpdate;
    // The bug-report page for the key; null: none on this build.
    std::function<QWidget*(ProviderContainer& container, QString apiKey)> bugReportPage;
};

extern const Provider<SettingsAboutPort> settingsAboutPortProvider;
// The latest version the update check knows of and the address to get it (none: none known).
extern const Provider<std::optional<QString>> settingsLatestVersionProvider;
extern const Provider<std::optional<QString>> settingsStoreUrlProvider;
