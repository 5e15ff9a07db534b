#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>

#include <memory>

class ApiClient;
class MirtClock;

// The notification actions' own HTTP client: the back end's base address, 15 s to connect and
// between pieces of the answer, JSON headers and no hooks, so it works without the app's
// session. It keeps the shared client's rules by itself: the bearer goes only to the back end's
// origin, a redirect is never followed (it fails as it came) and a header with a control
// character is never sent.
class MirtActionHttp {
public:
    explicit MirtActionHttp(QUrl baseUrl);
    MirtActionHttp(QUrl baseUrl, MirtClock& clock);
    ~MirtActionHttp();
    MirtActionHttp(const MirtActionHttp&) = delete;
    MirtActionHttp& operator=(const MirtActionHttp&) = delete;

    const QUrl& baseUrl() const { return _baseUrl; }

    // POSTs body to path (below the base address) with "Authorization: Bearer token"; gives the
    // answer's raw body. Throws ApiError for a failed request and MirtError for a path that
    // leaves the back end's origin (nothing is sent then).
    QCoro::Task<QByteArray> post(QString path, QJsonObject body, QString token);

private:
    QUrl _baseUrl;
    std::unique_ptr<ApiClient> _client;
};
