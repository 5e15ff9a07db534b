#pragma once

#include "platform/cloud/cloud_services.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

// The settings of the build, read once (see src/app/CMakeLists.txt for their cache variables).
// An https address with a host, or an http one whose host is this machine (development).
bool mirtIsSecureOrLoopbackUrl(const QUrl& url);
// localhost, 127.0.0.0/8 or ::1.
bool mirtIsLoopbackHost(const QString& host);

struct AppConfig {
    // The back end's origin; REST paths are appended to it.
    static QUrl apiBaseUrl();
    // Base of relative file, sticker, avatar and bug-report addresses.
    static QUrl serviceWebUrl();
    // Scheme and host of the project-management system's pages, without a trailing slash.
    static QString pmBaseUrl();
    static QString stickerStoreHost();
    static QString stickerStoreShortHost();
    // The bug-report service's key, trimmed. A development override from the environment is
    // taken only while the back end is on this machine.
    static QString bugReportApiKey();
    // The bug-report service's base address: the back end's.
    static QUrl bugReportBaseUrl();
    // The maker's web site: release information and the download page. Empty when the setting
    // is not an https address (plain http only on this machine).
    static QUrl releaseSiteUrl();
    // The one account (a lower-case e-mail) that never sees sticker features; empty: none.
    static QString stickerHiddenAccountEmail();
    static CloudOptions cloudOptions();
};
