/*
 * Turns raw request parts into checked values, and results or errors into JSON responses.
 * devJsonBody yields the body object, from which the devRequired and devOptional readers take
 * single fields; devParseId and devByteRange do the same for ids and range headers given as text.
 * Bad bodies, fields and ids are thrown as DevHttpError, which DevResponse::error can render,
 * while a range that cannot be understood is simply ignored. The functions share no state.
 */
#include "devserver/http/dev_http.h"

#include "foundation/records/json_text.h"

#include <QtCore/QCborMap>
#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

DevResponse DevResponse::data(const QCborValue& value, int status) {
    QCborMap envelope;
    envelope.insert(u"data"_s, value);
    DevResponse r;
    r.status = status;
    r.body = mirtJsonText(QCborValue(envelope));
    return r;
}

// statusMessage holds the error's code if there is one, otherwise the standard phrase: a 404
// without a code says "Not Found" and has no "code" key. The error's own headers are carried over
// to the response.
DevResponse DevResponse::error(const DevHttpError& error) {
    QCborMap body;
    body.insert(u"statusCode"_s, error.status());
    body.insert(u"statusMessage"_s, error.code().isEmpty()
                                        ? QString::fromLatin1(devReasonPhrase(error.status()))
                                        : error.code());
    body.insert(u"message"_s, error.message());
    if (!error.code().isEmpty()) body.insert(u"code"_s, error.code());
    DevResponse r;
    r.status = error.status();
    r.body = mirtJsonText(QCborValue(body));
    r.headers = error.headers;
    return r;
}

// The order of checks decides which status a client sees: type (415), size (413), then syntax
// (400). Size comes before parsing so that an oversized body never reaches the parser.
QJsonObject devJsonBody(const DevRequest& request, qsizetype maxBytes) {
    const QByteArray type = request.header("content-type").toLower();
    // A missing content type is accepted, and the prefix test lets parameters such as ";
    // charset=utf-8" through.
    if (!type.isEmpty() && !type.startsWith("application/json")) {
        throw DevHttpError(415, u"請求內容必須是 JSON"_s, u"mirt-bad-content-type"_s);
    }
    if (request.body.size() > maxBytes) {
        throw DevHttpError(413, u"請求內容過大"_s, u"mirt-too-large"_s);
    }
    // A blank body counts as an empty object, so required fields are then reported one by one as
    // missing and optional ones read as absent.
    if (request.body.trimmed().isEmpty()) return {};
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw DevHttpError(400, u"請求內容不是有效的 JSON"_s, u"mirt-bad-json"_s);
    }
    if (!doc.isObject()) throw DevHttpError(400, u"請求內容必須是 JSON 物件"_s, u"mirt-bad-json"_s);
    return doc.object();
}

namespace {

// Being noreturn, it lets the readers below use a value straight after their check.
[[noreturn]] void badField(const QString& key, bool missing) {
    throw DevHttpError(400, (missing ? u"缺少欄位 "_s : u"欄位格式錯誤："_s) + key,
                       u"mirt-bad-request"_s);
}

// Whole JSON numbers only: a fraction in an id or a count is a client fault worth seeing.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    const qint64 exact = v.toInteger(0);
    // toInteger returns its argument when the number does not fit, so two different defaults
    // expose a failure: 1e300 gives 0 and then 1, whereas a real 0 gives 0 both times.
    if (exact == v.toInteger(1)) return exact;
    return std::nullopt;  // outside the 64-bit range
}

}  // namespace

// Null counts as missing; an empty text is accepted.
QString devRequiredText(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) badField(key, true);
    if (!v.isString()) badField(key, false);
    return v.toString();
}

std::optional<QString> devOptionalText(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) badField(key, false);
    return v.toString();
}

qint64 devRequiredInteger(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) badField(key, true);
    const auto n = wholeNumber(v);
    if (!n) badField(key, false);
    return *n;
}

std::optional<qint64> devOptionalInteger(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    const auto n = wholeNumber(v);
    if (!n) badField(key, false);
    return n;
}

bool devRequiredBool(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) badField(key, true);
    if (!v.isBool()) badField(key, false);
    return v.toBool();
}

// An empty result means the field was left out or null, which callers can tell apart from an
// explicit false.
std::optional<bool> devOptionalBool(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) badField(key, false);
    return v.toBool();
}

qint64 devParseId(const QString& text, const QString& what) {
    // Plain decimal digits only: no sign, no blanks, no other bases.
    bool digits = !text.isEmpty() && text.size() <= 18;
    for (const QChar c : text) digits = digits && c >= u'0' && c <= u'9';
    if (!digits) throw DevHttpError(400, u"格式錯誤："_s + what, u"mirt-bad-request"_s);
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so this cannot overflow.
    // Leading zeros pass: "007" gives 7.
    return text.toLongLong();
}

// first and last are inclusive offsets. Anything malformed, in another unit or asking for several
// ranges gives the whole content; only a well-formed range that covers no byte is unsatisfiable.
DevByteRange devByteRange(const QByteArray& header, qint64 size) {
    DevByteRange whole;
    const QByteArray spec = header.trimmed();
    if (!spec.startsWith("bytes=")) return whole;
    const QByteArray set = spec.mid(6).trimmed();
    const qsizetype dash = set.indexOf('-');
    if (dash < 0 || set.contains(',')) return whole;
    const auto number = [](const QByteArray& text, qint64* out) {
        if (text.isEmpty() || text.size() > 18) return false;
        for (const char c : text) {
            if (c < '0' || c > '9') return false;
        }
        *out = text.toLongLong();
        return true;
    };
    const QByteArray from = set.left(dash).trimmed();
    const QByteArray to = set.mid(dash + 1).trimmed();
    DevByteRange r;
    r.kind = DevByteRange::Kind::part;
    // No start means the last N bytes: "bytes=-500" of 1200 gives 700 to 1199. A suffix longer
    // than the content starts at 0, and a bare "-" has no number, so the whole is served.
    if (from.isEmpty()) {
        qint64 suffix = 0;
        if (!number(to, &suffix)) return whole;
        if (suffix == 0 || size == 0) return DevByteRange{DevByteRange::Kind::unsatisfiable};
        r.first = std::max<qint64>(0, size - suffix);
        r.last = size - 1;
        return r;
    }
    if (!number(from, &r.first)) return whole;
    if (to.isEmpty()) {
        r.last = size - 1;
    } else if (!number(to, &r.last) || r.last < r.first) {
        return whole;
    }
    // This also catches empty content, where an open range such as "bytes=0-" has just set last to
    // -1.
    if (r.first >= size) return DevByteRange{DevByteRange::Kind::unsatisfiable};
    // An end past the content is cut back: "bytes=900-5000" of 1200 gives 900 to 1199.
    r.last = std::min(r.last, size - 1);
    return r;
}

QByteArray devReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // Unlisted statuses fall back by class, so 418 gives "Client Error" and 302 gives "OK".
        default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "OK";
    }
}

// Formatted in UTC with milliseconds: 0 gives 1970-01-01T00:00:00.000Z.
QString devIsoTime(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}
