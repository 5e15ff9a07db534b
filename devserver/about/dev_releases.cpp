/*
 * Keeps one release in memory and serves it to the update check, next to a fixed HTML download
 * page. The control route overwrites the version, address and status that the release route reads,
 * so a change shows in the next answer. The handlers hold a pointer to this object, which
 * therefore has to outlive the routers.
 */
#include "devserver/about/dev_releases.h"

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"

#include <QtCore/QCborMap>

using namespace Qt::StringLiterals;

void DevReleases::registerRoutes(DevRouter& router) {
    router.add("GET", u"/api/releases/12"_s, [this](const DevRequest&) {
        if (_status != 0) throw DevHttpError(_status, u"發佈資訊暫時無法取得"_s);
        QCborMap data;
        // Both platforms get the same values; an address set without a version is not reported.
        if (!_version.isEmpty()) {
            for (const auto& platform : {u"linux"_s, u"macos"_s}) {
                data.insert(platform + u"_version"_s, _version);
                if (!_url.isEmpty()) data.insert(platform + u"_url"_s, _url);
            }
        }
        return DevResponse::data(data);
    });
    router.add("GET", u"/apps"_s, [](const DevRequest&) {
        DevResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = QStringLiteral(
                     "<!DOCTYPE html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
                     "<title>下載 Velkin</title></head><body><h1>下載 Velkin</h1>"
                     "<p>開發伺服器沒有安裝套件；正式網站在這裡提供各平台的最新版。</p></body></html>")
                     .toUtf8();
        return r;
    });
}

void DevReleases::registerControlRoutes(DevRouter& controlRouter) {
    controlRouter.add("PUT", u"/_dev/release"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        _version = devOptionalText(body, u"version"_s).value_or(QString()).trimmed();
        _url = devOptionalText(body, u"url"_s).value_or(QString()).trimmed();
        // A missing status reads as 0, which restores normal answers. 400 and 599 pass; 399 and
        // 600 are refused.
        const auto status = devOptionalInteger(body, u"status"_s).value_or(0);
        if (status != 0 && (status < 400 || status > 599)) throw devBadRequest(u"status 須為 400 到 599"_s);
        _status = static_cast<int>(status);
        return DevResponse::data(QCborMap{{u"version"_s, _version}, {u"url"_s, _url}, {u"status"_s, _status}});
    });
}
