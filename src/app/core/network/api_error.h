#pragma once

#include "core/network/api_types.h"
#include "foundation/errors/mirt_error.h"

#include <exception>
#include <optional>

enum class ApiErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,  // an answer with a status outside 200 to 299
    cancelled,
    connectionError,
    other,
};

// One word, as breadcrumbs and describe() show it.
QString mirtApiErrorKindName(ApiErrorKind kind);

// The shared HTTP client's failure. After the error mapping its message is the user text. An
// expected error: handled, it is a breadcrumb "kind status".
class ApiError : public MirtExpectedError {
public:
    ApiError(ApiErrorKind kind, ApiRequest request, std::optional<ApiResponse> response,
             QString message, QString underlying = {}, QString stackTrace = {});

    ApiErrorKind kind() const { return _kind; }
    const ApiRequest& request() const { return _request; }
    const std::optional<ApiResponse>& response() const { return _response; }
    std::optional<int> statusCode() const;
    // The text of the error underneath (the network layer's), if any.
    const QString& underlying() const { return _underlying; }
    const QString& stackTrace() const { return _stackTrace; }

    // The same failure with another message.
    ApiError withMessage(QString message) const;

    // "kind status", e.g. "badResponse 500" or "connectionError".
    QString summary() const override;

private:
    ApiErrorKind _kind;
    ApiRequest _request;
    std::optional<ApiResponse> _response;
    QString _underlying;
    QString _stackTrace;
};

// The ApiError inside error, or null.
const ApiError* mirtAsApiError(const std::exception_ptr& error);

// A 403 whose body carries the code in "statusMessage", "code" or "message".
bool isMirtForbidden(const ApiError& error);
bool isMirtNotFriend(const ApiError& error);

// The "data" member of a REST answer, whose body must be a JSON object (any other body throws a
// bad-response ApiError with the message "伺服器回應格式錯誤"); null when the object has none.
QJsonValue mirtApiData(const ApiResponse& response);
// The same, where the data must be an object.
QJsonObject mirtApiDataObject(const ApiResponse& response);
