#pragma once

#include "platform/cloud/cloud_services.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

// The settings of the build, read once (see src/app/CMakeLists.txt for their cache variables).
struct AppConfig {
    // The back end's origin; REST paths are appended to it.
    static QUrl apiBaseUrl();
    // Base of relative file, sticker, avatar and bug-report addresses.
    static QUrl serviceWebUrl();
    // Scheme and host of the project-management system's pages, without a trailing slash.
    static QString pmBaseUrl();
    static QString stickerStoreHost();
    static QString stickerStoreShortHost();
    static QString bugReportApiKey();
    // The one account (a lower-case e-mail) that never sees sticker features; empty: none.
    static QString stickerHiddenAccountEmail();
    static CloudOptions cloudOptions();
};
