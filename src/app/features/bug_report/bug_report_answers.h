#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// How a submission ended: "success" with the service's whole answer, or a code and a message
// ("api_key_missing", "no_network", "server_error", "network_error", "unknown"). The message is
// for the debug console, never for the user.
struct BugReportResult {
    bool success = false;
    QString code;
    QString message;
    QJsonObject data;
};

// The answer of the report call read into a result (any bytes: the service is outside input).
BugReportResult bugReportResultOf(int status, const QByteArray& body);
// The uploaded screenshot's address: data.url of a 200 answer whose "success" is true.
std::optional<QString> bugReportUploadUrlOf(int status, const QByteArray& body);
