/*
 * Narrows JSON values to objects and digs the service's own error code out of a failed request.
 * The exception_ptr overload rethrows what it holds and passes a std::exception on to the other
 * overload, which looks into the answer body.
 */
#include "features/meeting/data/mirt_meet_envelope.h"

#include "core/network/api_error.h"

using namespace Qt::StringLiterals;

QJsonObject mirtApiMap(const QJsonValue& value) { return value.isObject() ? value.toObject() : QJsonObject(); }

std::optional<QString> mirtMeetErrorCode(const std::exception& error) {
    const auto* api = dynamic_cast<const ApiError*>(&error);
    if (!api || !api->response() || !api->response()->data.isObject()) return std::nullopt;
    const QJsonObject body = api->response()->data.toObject();
    for (const auto& key : {u"statusMessage"_s, u"code"_s, u"message"_s}) {
        // A text without the prefix is passed over, not returned: {"statusMessage":"Not
        // Found","code":"mirt-x"} gives "mirt-x".
        const QJsonValue v = body.value(key);
        if (v.isString() && v.toString().startsWith(u"mirt-"_s)) return v.toString();
    }
    return std::nullopt;
}

std::optional<QString> mirtMeetErrorCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return mirtMeetErrorCode(e);
    } catch (...) {
        return std::nullopt;  // not an HTTP client error: no code to read
    }
}
