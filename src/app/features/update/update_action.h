#pragma once

#include "core/providers/app_providers.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

// The prefix of the release service's members for this platform: "macos", "windows", "linux".
QString releasePlatformKey(MirtDesktopPlatform platform);
// What the update dialog's action does for a download address.
struct WindowsUpdateAction {
    QString label;
    QString hint;
    QString subtitle;
    QString icon;
    bool opensOutside = true;
};
// On Windows an installer address is downloaded and installed in place; everything else (and
// every address on the other platforms) opens in the browser.
WindowsUpdateAction windowsUpdateAction(const std::optional<QString>& address, const QUrl& site,
                                        MirtDesktopPlatform platform);
