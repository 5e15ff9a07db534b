#pragma once

#include "core/network/api_error.h"
#include "core/network/http_interceptor.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <memory>

class MirtClock;
class QNetworkAccessManager;

struct ApiClientSettings {
    QUrl baseUrl;
    qint64 connectTimeoutMs = 15'000;  // establishing the connection
    qint64 sendTimeoutMs = 30'000;     // between two pieces of the request's data
    qint64 receiveTimeoutMs = 15'000;  // between two pieces of the answer's data
    ApiHeaders defaultHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                              {QStringLiteral("Accept"), QStringLiteral("application/json")}};
};

// The one HTTP client of the back end: base URL, JSON headers, time-outs and a list of hooks.
// A request fails with ApiError; statuses 200 to 299 succeed, every other status fails as a bad
// response. Requests that carry an "Authorization" header follow redirects only within their
// own origin, so a credential never travels to another host.
class ApiClient : public QObject {
    Q_OBJECT
public:
    explicit ApiClient(ApiClientSettings settings, MirtClock& clock, QObject* parent = nullptr);
    ~ApiClient() override;

    const ApiClientSettings& settings() const { return _settings; }
    MirtClock& clock() const { return _clock; }

    QCoro::Task<ApiResponse> get(QString path, ApiOptions options = {});
    QCoro::Task<ApiResponse> post(QString path, ApiBody body = {}, ApiOptions options = {});
    QCoro::Task<ApiResponse> put(QString path, ApiBody body = {}, ApiOptions options = {});
    QCoro::Task<ApiResponse> patch(QString path, ApiBody body = {}, ApiOptions options = {});
    QCoro::Task<ApiResponse> del(QString path, ApiBody body = {}, ApiOptions options = {});
    // A GET whose answer is streamed into savePath; what was written is deleted on failure.
    QCoro::Task<ApiResponse> download(QString path, QString savePath, ApiOptions options = {});

    // Runs request through the hooks and the network. method and path must be set.
    QCoro::Task<ApiResponse> fetch(ApiRequest request);

    // Hooks run in the order added.
    void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);
    void removeInterceptor(const std::shared_ptr<HttpInterceptor>& interceptor);
    const QList<std::shared_ptr<HttpInterceptor>>& interceptors() const { return _interceptors; }

    // The full address of path (relative to the base URL, or absolute) with query parameters.
    QUrl resolve(const QString& path, const QVariantMap& query) const;

private:
    QCoro::Task<ApiResponse> send(QByteArray method, QString path, ApiBody body, ApiOptions options);
    // One trip over the network, without hooks. Throws ApiError.
    QCoro::Task<ApiResponse> transport(ApiRequest request);

    ApiClientSettings _settings;
    MirtClock& _clock;
    QNetworkAccessManager* _network;
    QList<std::shared_ptr<HttpInterceptor>> _interceptors;
};

// Whether a and b share scheme, host and port.
bool mirtSameOrigin(const QUrl& a, const QUrl& b);
