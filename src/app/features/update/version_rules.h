#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <array>
#include <optional>

// The newest release as the maker's release service describes it.
struct StoreVersionInfo {
    QString latestVersion;  // never blank
    QString releaseNotes;
    std::optional<QString> storeUrl;  // where to get it
    std::optional<QString> latestMinOs;
    bool operator==(const StoreVersionInfo&) const = default;
};

// Major, minor and patch of a version text: what comes before "+" and "-", digits and dots only,
// missing or unreadable parts 0.
std::array<qint64, 3> normalizeVersion(const QString& text);
bool isNewerVersion(const QString& latest, const QString& current);
// isNewerVersion, and for the same version a greater build number ("+45" over "+44") when both
// carry one.
bool isNewerRelease(const QString& latest, const QString& current);

// site + "/api/releases/12".
QUrl releaseEndpoint(const QUrl& site);
// The site's download page: site without a trailing "/" + "/apps".
QString releaseDownloadPage(const QUrl& site);

// The release endpoint's body as JSON of any kind (a bare value too); none when it is not JSON.
std::optional<QJsonValue> decodeReleaseAnswer(const QByteArray& body);

// Reads {"data": {"<platform>_version", "<platform>_url"}}. A download address is taken only from
// the site itself (its scheme, host and port, or a path on it); anything else gives the download
// page, so no release ever points the user at another site.
std::optional<StoreVersionInfo> parseWindowsRelease(const QJsonValue& json, const QUrl& site,
                                                    const QString& platformKey);
