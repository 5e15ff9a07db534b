/*
 * Turns the raw status and body of the service's replies into values the rest of the feature can
 * act on. Both public functions parse through the same helper, and whatever they can't accept
 * becomes a coded failure or an empty optional. Neither keeps state between calls.
 */
#include "features/bug_report/bug_report_answers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

using namespace Qt::StringLiterals;

namespace {

// Any JSON value (a bare one too); none when the bytes are not JSON.
std::optional<QJsonValue> bugReportJson(const QByteArray& body) {
    QJsonParseError error{};
    // Brackets let a bare value parse: 3 becomes [3]. An empty body gives an empty array and "1,2"
    // gives two elements, so the size check rejects both.
    const auto document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().first();
}

BugReportResult failedAnswer(QString code, QString message) {
    BugReportResult result;
    result.code = std::move(code);
    result.message = std::move(message);
    return result;
}

}  // namespace

BugReportResult bugReportResultOf(int status, const QByteArray& body) {
    const auto json = bugReportJson(body);
    if (!json) return failedAnswer(u"unknown"_s, u"發生錯誤: 回應不是 JSON"_s);
    // JSON that is not an object becomes an empty one here, so it ends as server_error with a
    // fallback text, not as unknown.
    const QJsonObject answer = json->toObject();
    const QJsonValue message = answer.value(u"message"_s);
    const bool hasMessage = message.isString();
    if (status == 200) {
        // Only the JSON boolean true matches; the string "true" or the number 1 counts as failure.
        if (answer.value(u"success"_s) == QJsonValue(true)) {
            BugReportResult result;
            result.success = true;
            result.data = answer;
            return result;
        }
        return failedAnswer(u"server_error"_s, hasMessage ? message.toString() : u"伺服器回傳錯誤"_s);
    }
    return failedAnswer(u"server_error"_s,
                        hasMessage ? message.toString() : u"伺服器錯誤 ("_s + QString::number(status) + u')');
}

std::optional<QString> bugReportUploadUrlOf(int status, const QByteArray& body) {
    if (status != 200) return std::nullopt;
    const auto json = bugReportJson(body);
    if (!json) return std::nullopt;
    const QJsonObject answer = json->toObject();
    if (answer.value(u"success"_s) != QJsonValue(true)) return std::nullopt;
    const QJsonValue url = answer.value(u"data"_s).toObject().value(u"url"_s);
    if (!url.isString() || url.toString().isEmpty()) return std::nullopt;
    return url.toString();
}

