/*
 * Imitates a bug report service for development: it accepts JSON reports and screenshot uploads
 * from callers with an API key, and serves uploaded files back by id. Both POST handlers check the
 * caller first, then validate step by step; a failed check throws, and the handler's catch turns
 * it into the service's answer shape. Accepted reports and files stay in the object, where the
 * control routes can list the reports. A control route can also arm a refusal, which the next
 * report post from an accepted caller consumes before its body is looked at.
 */
#include "devserver/about/dev_bug_reports.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

// Exactly 10,485,760 bytes still pass, since the upload handler refuses only sizes above this.
constexpr qsizetype kMaxScreenshotBytes = 10 * 1024 * 1024;

// The service's own answer shape.
DevResponse bugReportAnswer(int status, bool success, const QString& message,
                            const QCborValue& data = QCborValue(QCborValue::Null)) {
    DevResponse r;
    r.status = status;
    r.body = QJsonDocument(QJsonObject{{u"success"_s, success},
                                       {u"message"_s, message},
                                       {u"data"_s, data.toJsonValue()}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

// Carries a refusal out of nested helpers such as requiredReportText, so that they need no error
// return. A route that calls them must catch it, as both POST handlers do.
class BugReportRefused : public std::exception {
public:
    BugReportRefused(int status, QString message) : status(status), message(std::move(message)) {}
    int status;
    QString message;
};

// The member names of a JSON object in the order they were written.
QStringList memberOrder(const QByteArray& body) {
    // QJsonObject sorts its keys, so the written order has to come from the raw bytes. The scan
    // tracks nesting depth and strings: {"b":1,"a":{"c":2}} gives b, a. It does no validation and
    // relies on the caller having parsed the body first.
    QStringList keys;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = -1;
    bool expectKey = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                // At depth 1 a string is either a key or a value; expectKey tells them apart. It
                // is cleared after the key, so in {"a":"x"} the x is not taken.
                if (depth == 1 && expectKey) {
                    const auto raw = body.mid(start, i - start + 1);
                    // The raw key still has its quotes and escapes. Wrapped in an array it is a
                    // complete JSON document, so the parser does the unescaping.
                    keys.append(QJsonDocument::fromJson("[" + raw + "]").array().first().toString());
                    expectKey = false;
                }
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            start = i;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 1 && c == '{') expectKey = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
    }
    return keys;
}

QString requiredReportText(const QJsonObject& body, const QString& key, bool allowEmpty = false) {
    // A missing key yields an undefined value, which is not a string, so allowEmpty still requires
    // the member to be present.
    const auto value = body.value(key);
    if (!value.isString() || (!allowEmpty && value.toString().trimmed().isEmpty())) {
        throw BugReportRefused(400, u"欄位 %1 格式錯誤"_s.arg(key));
    }
    return value.toString();
}

}  // namespace

// Walks the parts from delimiter to delimiter and returns the first one that has both the wanted
// name and a file name. Gives nullopt when there is no such part, no boundary, or the framing is
// broken before one is found.
std::optional<DevFormFile> devMultipartFile(const DevRequest& request, const QString& field) {
    const QByteArray contentType = request.header("content-type");
    static const QRegularExpression boundaryPattern(uR"re(^multipart/form-data\s*;.*boundary="?([^";]+)"?)re"_s,
                                                    QRegularExpression::CaseInsensitiveOption);
    const auto match = boundaryPattern.match(QString::fromLatin1(contentType));
    if (!match.hasMatch()) return std::nullopt;
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    const QByteArray& body = request.body;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        qsizetype partStart = at + delimiter.size();
        if (body.mid(partStart, 2) == "--") break;  // the closing delimiter
        if (body.mid(partStart, 2) != "\r\n") return std::nullopt;
        partStart += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", partStart);
        if (headersEnd < 0) return std::nullopt;
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching from headersEnd + 4 also finds it at once for an empty file, which then has
        // zero bytes.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0) return std::nullopt;
        const QString headers = QString::fromUtf8(body.mid(partStart, headersEnd - partStart));
        // The name must follow the semicolon directly or after white space, so filename="a.png" is
        // not mistaken for a name.
        static const QRegularExpression namePattern(uR"re(;\s*name="([^"]*)")re"_s);
        static const QRegularExpression fileNamePattern(uR"re(;\s*filename="([^"]*)")re"_s);
        static const QRegularExpression typePattern(uR"((?:^|\r\n)content-type:\s*([^\r\n]+))"_s,
                                                   QRegularExpression::CaseInsensitiveOption);
        const auto name = namePattern.match(headers);
        const auto fileName = fileNamePattern.match(headers);
        if (name.hasMatch() && name.captured(1) == field && fileName.hasMatch()) {
            DevFormFile file;
            file.fileName = fileName.captured(1);
            const auto type = typePattern.match(headers);
            file.contentType = type.hasMatch() ? type.captured(1).trimmed().toLatin1() : QByteArray();
            // With headersEnd at 100 and next at 150, the content starts at 104 and is 46 bytes
            // long.
            file.bytes = body.mid(headersEnd + 4, next - headersEnd - 4);
            return file;
        }
        // Steps over the line break, so that at is again on the delimiter itself, as the loop
        // expects.
        at = next + 2;
    }
    return std::nullopt;
}

QString DevBugReports::checkCaller(const DevRequest& request) const {
    const QString key = QString::fromLatin1(request.header("x-api-key"));
    // With no key configured every caller is refused; without the first test an empty header would
    // match the empty key.
    if (_apiKey.isEmpty() || !devSameBytes(devSecretHash(key), devSecretHash(_apiKey))) {
        throw BugReportRefused(401, u"API Key 無效"_s);
    }
    // Percent encoding lets a header carry non-ASCII names. Trimming comes after decoding, so a
    // name of only %20 counts as missing.
    const QString project = QUrl::fromPercentEncoding(request.header("x-project-name")).trimmed();
    if (project.isEmpty()) throw BugReportRefused(400, u"缺少專案名稱"_s);
    return project;
}

// The handlers capture this, so the object must outlive their use by the router.
void DevBugReports::registerRoutes(DevRouter& router) {
    router.add("POST", u"/api/external/bug-reports"_s, [this](const DevRequest& r) {
        try {
            const QString project = checkCaller(r);
            if (_refusal) {
                // The exchange clears the armed refusal, so it answers one post and the next is
                // handled normally. The refused report is not stored.
                const auto refusal = *std::exchange(_refusal, std::nullopt);
                return bugReportAnswer(refusal.status, refusal.success, refusal.message);
            }
            // A prefix test, so a charset parameter after the type is accepted.
            if (!r.header("content-type").toLower().startsWith("application/json")) {
                throw BugReportRefused(415, u"內容須為 JSON"_s);
            }
            if (r.body.size() > 256 * 1024) throw BugReportRefused(413, u"回報內容過大"_s);
            QJsonParseError error{};
            const auto document = QJsonDocument::fromJson(r.body, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                throw BugReportRefused(400, u"內容不是 JSON 物件"_s);
            }
            const QJsonObject body = document.object();
            requiredReportText(body, u"title"_s);
            requiredReportText(body, u"description"_s, true);
            const QString type = requiredReportText(body, u"type"_s);
            if (type != u"bug"_s && type != u"feature"_s) throw BugReportRefused(400, u"回報類型錯誤"_s);
            for (const auto& key : {u"project"_s, u"userAgent"_s, u"screenSize"_s, u"language"_s,
                                    u"reporterName"_s, u"reporterEmail"_s}) {
                // These members must be present as strings but may be empty, unlike errorMessage
                // and images below, which may be left out.
                requiredReportText(body, key, true);
            }
            if (body.contains(u"errorMessage"_s)) requiredReportText(body, u"errorMessage"_s, true);
            if (body.contains(u"images"_s)) {
                const auto images = body.value(u"images"_s);
                if (!images.isArray()) throw BugReportRefused(400, u"欄位 images 格式錯誤"_s);
                for (const auto& image : images.toArray()) {
                    if (!image.isString()) throw BugReportRefused(400, u"欄位 images 格式錯誤"_s);
                }
            }
            // The id in the answer is the list's size after this append, so the first report gets
            // 1.
            _reports.append({project, memberOrder(r.body), body});
            return bugReportAnswer(200, true, u"回報已建立"_s,
                                   QCborMap{{u"id"_s, static_cast<qint64>(_reports.size())}});
        } catch (const BugReportRefused& refused) {
            return bugReportAnswer(refused.status, false, refused.message);
        }
    });
    router.add("POST", u"/api/external/bug-reports/upload"_s, [this](const DevRequest& r) {
        try {
            // Called for its checks alone: the project name must be sent, but is not kept with the
            // file.
            checkCaller(r);
            const auto file = devMultipartFile(r, u"file"_s);
            if (!file) throw BugReportRefused(400, u"缺少檔案"_s);
            if (file->bytes.isEmpty()) throw BugReportRefused(400, u"檔案是空的"_s);
            if (file->bytes.size() > kMaxScreenshotBytes) throw BugReportRefused(413, u"檔案過大"_s);
            const QString id = devRandomToken(12);
            _files.insert(id, *file);
            return bugReportAnswer(200, true, u"上傳成功"_s,
                                   QCborMap{{u"url"_s, _baseUrl() + u"/api/external/bug-reports/files/"_s + id}});
        } catch (const BugReportRefused& refused) {
            return bugReportAnswer(refused.status, false, refused.message);
        }
    });
    router.add("GET", u"/api/external/bug-reports/files/{id}"_s, [this](const DevRequest& r) {
        const auto it = _files.constFind(r.params.at(0));
        // Not a BugReportRefused and not caught here, so this error leaves the handler instead of
        // taking the service's answer shape.
        if (it == _files.cend()) throw DevHttpError(404, u"找不到檔案"_s);
        DevResponse response;
        // Served as bytes, never as a page: an upload is whatever its sender made it.
        response.contentType = "application/octet-stream";
        // Tells browsers to keep to the declared type instead of guessing one from the content.
        response.headers.append({QByteArray("X-Content-Type-Options"), QByteArray("nosniff")});
        response.body = it->bytes;
        return response;
    });
}

void DevBugReports::registerControlRoutes(DevRouter& controlRouter) {
    controlRouter.add("GET", u"/_dev/bug-reports"_s, [this](const DevRequest&) {
        QCborArray reports;
        for (const auto& report : _reports) {
            // The keys go out as an array of their own because the report's object no longer holds
            // their written order.
            QCborArray keys;
            for (const auto& key : report.keys) keys.append(key);
            reports.append(QCborMap{{u"projectName"_s, report.projectName},
                                    {u"keys"_s, keys},
                                    {u"report"_s, QCborValue::fromJsonValue(report.body)}});
        }
        return DevResponse::data(QCborMap{{u"reports"_s, reports}, {u"uploads"_s, _files.size()}});
    });
    controlRouter.add("POST", u"/_dev/bug-reports/refuse"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        Refusal refusal;
        // An empty JSON object arms status 200 with success false, the case where HTTP succeeds
        // but the service says no. Arming again before a post replaces the earlier refusal.
        refusal.status = static_cast<int>(devOptionalInteger(body, u"status"_s).value_or(200));
        refusal.success = devOptionalBool(body, u"success"_s).value_or(false);
        refusal.message = devOptionalText(body, u"message"_s).value_or(u"伺服器拒絕"_s);
        _refusal = refusal;
        return DevResponse::data(QCborMap{{u"status"_s, refusal.status}});
    });
}
