/*
 * Turns failures and answer bodies into something callers can act on. An ApiError keeps the
 * request and, if there was one, the response; the server-code checks read that stored response,
 * and the data readers unwrap the "data" member, throwing an ApiError themselves when the body has
 * the wrong shape. A changed message means a new error, the old one stays as it was.
 */
#include "core/network/api_error.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

QString mirtApiErrorKindName(ApiErrorKind kind) {
    switch (kind) {
    case ApiErrorKind::connectionTimeout: return u"connectionTimeout"_s;
    case ApiErrorKind::sendTimeout: return u"sendTimeout"_s;
    case ApiErrorKind::receiveTimeout: return u"receiveTimeout"_s;
    case ApiErrorKind::badCertificate: return u"badCertificate"_s;
    case ApiErrorKind::badResponse: return u"badResponse"_s;
    case ApiErrorKind::cancelled: return u"cancelled"_s;
    case ApiErrorKind::connectionError: return u"connectionError"_s;
    case ApiErrorKind::other: return u"other"_s;
    }
    // Reached only when kind holds a number outside the enumerators. The switch has no default, so
    // a compiler can warn about a new kind without a case.
    return u"other"_s;
}

ApiError::ApiError(ApiErrorKind kind, ApiRequest request, std::optional<ApiResponse> response,
                   QString message, QString underlying, QString stackTrace)
    : MirtExpectedError(std::move(message)),
      _kind(kind),
      _request(std::move(request)),
      _response(std::move(response)),
      _underlying(std::move(underlying)),
      _stackTrace(std::move(stackTrace)) {}

std::optional<int> ApiError::statusCode() const {
    if (!_response) return std::nullopt;
    return _response->statusCode;
}

QString ApiError::summary() const {
    auto text = mirtApiErrorKindName(_kind);
    if (const auto status = statusCode()) text += u' ' + QString::number(*status);
    return text;
}

ApiError ApiError::withMessage(QString message) const {
    return ApiError(_kind, _request, _response, std::move(message), _underlying, _stackTrace);
}

const ApiError* mirtAsApiError(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer.
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return &e;  // the exception object lives as long as error does
    } catch (...) {
        return nullptr;
    }
}

namespace {
bool hasServerCode(const ApiError& error, const QString& code) {
    const auto& response = error.response();
    // A 401 with the same code, or a 403 with a text body, does not match.
    if (!response || response->statusCode != 403 || !response->data.isObject()) return false;
    const auto body = response->data.toObject();
    for (const auto& key : {u"statusMessage"_s, u"code"_s, u"message"_s}) {
        // Compared as JSON values, so a missing key or a number never equals the code. One
        // matching key is enough: {"statusMessage": "Forbidden", "code": "mirt-forbidden"} passes
        // on the second.
        if (body.value(key) == QJsonValue(code)) return true;
    }
    return false;
}

[[noreturn]] void badShape(const ApiResponse& response) {
    throw ApiError(ApiErrorKind::badResponse, response.request, response, u"伺服器回應格式錯誤"_s);
}
}  // namespace

bool isMirtForbidden(const ApiError& error) { return hasServerCode(error, u"mirt-forbidden"_s); }
bool isMirtNotFriend(const ApiError& error) { return hasServerCode(error, u"mirt-not-friend"_s); }

QJsonValue mirtApiData(const ApiResponse& response) {
    if (!response.data.isObject()) badShape(response);
    // A body without "data" has null data, which each reader takes as it takes null.
    const QJsonValue data = response.data.toObject().value(u"data"_s);
    return data.isUndefined() ? QJsonValue(QJsonValue::Null) : data;
}

QJsonObject mirtApiDataObject(const ApiResponse& response) {
    const auto data = mirtApiData(response);
    // Stricter than mirtApiData: {} and {"data": null} pass there as null but throw here.
    if (!data.isObject()) badShape(response);
    return data.toObject();
}
