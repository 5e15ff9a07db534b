#pragma once

#include "foundation/async/cancel_token.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QIODevice;

// HTTP headers in order; names compare without regard to letter case.
class ApiHeaders {
public:
    ApiHeaders() = default;
    ApiHeaders(std::initializer_list<std::pair<QString, QString>> entries);

    // The first value under name, or none.
    std::optional<QString> value(const QString& name) const;
    QStringList values(const QString& name) const;
    bool contains(const QString& name) const { return value(name).has_value(); }
    // Replaces every value under name.
    void set(const QString& name, const QString& value);
    void add(const QString& name, const QString& value);
    void remove(const QString& name);

    const QList<std::pair<QString, QString>>& entries() const { return _entries; }
    bool operator==(const ApiHeaders&) const = default;

private:
    QList<std::pair<QString, QString>> _entries;
};

// Request bodies besides JSON (a QJsonValue) and raw bytes (a QByteArray).
struct ApiFileBody {
    QString path;  // read when sent, so a retry sends it again
};
struct ApiStreamBody {
    std::shared_ptr<QIODevice> device;  // open for reading; cannot be sent twice
    qint64 size = -1;                   // sent as Content-Length when known
};
struct ApiMultipartFile {
    QString field;
    QString fileName;
    QString contentType;
    QString path;      // the file to send, or empty to send bytes
    QByteArray bytes;
};
struct ApiMultipartBody {
    QList<std::pair<QString, QString>> fields;
    QList<ApiMultipartFile> files;
};
using ApiBody = std::variant<std::monostate, QJsonValue, QByteArray, ApiFileBody, ApiStreamBody,
                             ApiMultipartBody>;

enum class ApiResponseType {
    json,   // decoded when the answer says it is JSON, else kept as text
    bytes,  // kept as bytes (data stays null)
};

using ApiProgress = std::function<void(qint64 done, qint64 total)>;

// Per-request settings; every field is optional.
struct ApiOptions {
    QVariantMap query;   // a QStringList value repeats the parameter
    ApiHeaders headers;  // "Content-Type" here overrides the default
    QVariantMap flags;   // "skipAuthHandlers", "skipRateLimitRetry", "rateLimitAttempt"
    std::optional<CancelToken> cancelToken;
    // Overrides of the client's time-outs, in ms; 0 means none.
    std::optional<qint64> connectTimeoutMs;
    std::optional<qint64> sendTimeoutMs;
    std::optional<qint64> receiveTimeoutMs;
    // Overrides of the whole request's deadline and of the answer's byte cap; 0 means none.
    std::optional<qint64> deadlineMs;
    std::optional<qint64> maxAnswerBytes;
    ApiResponseType responseType = ApiResponseType::json;
    // When set, a successful answer's body is streamed into this file instead of memory; what
    // was written is deleted when the request fails.
    QString savePath;
    ApiProgress onSendProgress;     // requests with a body
    ApiProgress onReceiveProgress;
};

struct ApiRequest : ApiOptions {
    QByteArray method;  // upper case
    QString path;       // as the caller gave it, relative to the base URL (or absolute)
    ApiBody body;
    QUrl uri;           // the full address, set by the client

    bool flag(const QString& name) const { return flags.value(name).toBool(); }
    bool hasBody() const { return !std::holds_alternative<std::monostate>(body); }
    bool hasStreamBody() const { return std::holds_alternative<ApiStreamBody>(body); }
};

struct ApiResponse {
    int statusCode = 0;
    // Decoded JSON (object, array, text, number, bool or null); the text of a non-JSON answer.
    QJsonValue data;
    QByteArray bytes;  // the raw body (empty when it went to savePath)
    ApiHeaders headers;
    ApiRequest request;
};
