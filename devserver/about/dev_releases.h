#pragma once

#include <QtCore/QString>

class DevRouter;

// The maker's release site, as far as the update check needs it.
//
// GET /api/releases/12: {"data": {"linux_version", "linux_url", "macos_version", "macos_url"}}
// with the configured release; an empty "data" without one; with a status set, that status and
// the back end's error shape instead.
// GET /apps: the download page (a small HTML page).
// PUT /_dev/release (control): {"version": text or null, "url": text or null, "status": n or
// null} replaces what the endpoint answers.
class DevReleases {
public:
    DevReleases(QString version, QString url) : _version(std::move(version)), _url(std::move(url)) {}

    void registerRoutes(DevRouter& router);
    void registerControlRoutes(DevRouter& controlRouter);

private:
    QString _version;
    QString _url;
    int _status = 0;
};
