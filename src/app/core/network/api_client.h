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
    // The whole request, however slowly its data trickles: answers kept in memory, and
    // transfers (an answer saved to a file, a file, stream or multipart body).
    qint64 deadlineMs = 60'000;
    qint64 transferDeadlineMs = 30 * 60'000;
    // Answers kept in memory; a longer one fails as a bad response. Answers saved to a file
    // have no cap unless the request sets one.
    qint64 maxAnswerBytes = 32 * 1024 * 1024;
    ApiHeaders defaultHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                              {QStringLiteral("Accept"), QStringLiteral("application/json")}};
};

// The one HTTP client of the back end: base URL, JSON headers, time-outs and a list of hooks.
// A request fails with ApiError; statuses 200 to 299 succeed, every other status fails as a bad
// response. Rules every request passes, after its hooks:
// - a header whose name is not a plain token or whose value holds a control character is never
//   sent: the request fails (kind other) before it reaches the network;
// - a request to the back end's origin, or one carrying any header beyond the plain ones (see
//   mirtIsPlainHeader), follows redirects only within its own origin; a refused redirect fails
//   as a bad response with the redirect's status, so a credential never travels to another host;
// - the whole request has a deadline besides its phase time-outs, failing with the time-out kind
//   of the phase it is in; an answer kept in memory beyond the byte cap fails as a bad response.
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

// A header value that may go on the wire: no control character (a tab is allowed), so that no
// value can end its line and add a header of its own.
bool mirtIsSafeHeaderValue(QStringView value);
// A header that carries no credential: the client's own content headers and caching headers.
// Any other header (Authorization, x-qr-secret, cookies, keys) counts as a secret.
bool mirtIsPlainHeader(QStringView name);
