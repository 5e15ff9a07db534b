#pragma once

#include "foundation/records/record.h"

#include <QtCore/QByteArray>
#include <QtCore/QCborValue>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHostAddress>

#include <exception>
#include <optional>
#include <utility>

// One HTTP request as the handlers see it: a copy, so that it may outlive the parser's buffers
// (delayed answers) and carry the path parameters the router captured.
struct DevRequest {
    QByteArray method;  // upper case
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QHostAddress peer;
    QStringList params;  // captures of the route's {placeholders}, in order

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool hasQuery(const QString& key) const { return query.hasQueryItem(key); }
    QString queryValue(const QString& key) const {
        return query.queryItemValue(key, QUrl::FullyDecoded);
    }
};

// A failure answered to the client: the status, the user-facing text under "message" and an
// optional machine code (also under "statusMessage", where the client looks for codes).
class DevHttpError : public std::exception {
public:
    DevHttpError(int status, QString message, QString code = {})
        : _status(status), _message(std::move(message)), _code(std::move(code)) {}

    int status() const { return _status; }
    const QString& message() const { return _message; }
    const QString& code() const { return _code; }
    const char* what() const noexcept override { return "DevHttpError"; }

    // Extra headers sent with the error (for instance "retry-after").
    QList<std::pair<QByteArray, QByteArray>> headers;

private:
    int _status;
    QString _message;
    QString _code;
};

// The 400 answer for a malformed request.
inline DevHttpError devBadRequest(const QString& message) {
    return DevHttpError(400, message, QStringLiteral("mirt-bad-request"));
}

struct DevResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // {"data": value}: the one success shape of the back end.
    static DevResponse data(const QCborValue& value, int status = 200);
    static DevResponse error(const DevHttpError& error);
};

// {"data": record}, streamed by the record's writer.
template <MirtRecord R>
DevResponse devData(const R& record, int status = 200) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"data");
    mirtWriteJson(w, record);
    w.endObject();
    DevResponse r;
    r.status = status;
    r.body = w.toUtf8();
    return r;
}

// {"data": [record, …]}.
template <MirtRecord R>
DevResponse devDataList(const QList<R>& records) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"data");
    w.beginArray();
    for (const auto& record : records) mirtWriteJson(w, record);
    w.endArray();
    w.endObject();
    DevResponse r;
    r.body = w.toUtf8();
    return r;
}

// Reads the body of a JSON request as an object: 415 for another content type, 413 above
// maxBytes, 400 for text that is not a JSON object.
QJsonObject devJsonBody(const DevRequest& request, qsizetype maxBytes = 1024 * 1024);

// Typed readers of request members; each fails with 400 naming the member.
QString devRequiredText(const QJsonObject& o, const QString& key);
std::optional<QString> devOptionalText(const QJsonObject& o, const QString& key);
qint64 devRequiredInteger(const QJsonObject& o, const QString& key);
std::optional<qint64> devOptionalInteger(const QJsonObject& o, const QString& key);
bool devRequiredBool(const QJsonObject& o, const QString& key);
std::optional<bool> devOptionalBool(const QJsonObject& o, const QString& key);

// A decimal integer from a path segment or query value; 400 naming what when it is not one.
qint64 devParseId(const QString& text, const QString& what);

// The reason phrase of a status, for the "statusMessage" of errors without a code.
QByteArray devReasonPhrase(int status);

// A Range header's one byte range ("bytes=a-b", "bytes=a-", "bytes=-n") over a body of size
// bytes. No header, several ranges or a malformed one ask for the whole body; a range wholly
// past the end cannot be served (416).
struct DevByteRange {
    enum class Kind { whole, part, unsatisfiable };
    Kind kind = Kind::whole;
    qint64 first = 0;
    qint64 last = 0;  // inclusive
};
DevByteRange devByteRange(const QByteArray& header, qint64 size);

// ISO-8601 UTC with milliseconds, as every time on the wire.
QString devIsoTime(qint64 msSinceEpoch);
