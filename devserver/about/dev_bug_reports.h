#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

class DevRouter;
struct DevRequest;

// One file part of a multipart/form-data body.
struct DevFormFile {
    QString fileName;
    QByteArray contentType;
    QByteArray bytes;
};
// The part named field of a multipart/form-data request; none when the body is not one or has no
// such part with a file name.
std::optional<DevFormFile> devMultipartFile(const DevRequest& request, const QString& field);

// The bug-report interface, authenticated by "X-API-Key" (compared with the key of this run; no
// key: every call is refused) and "X-Project-Name" instead of a user's token. Answers
// {success, message, data}.
//
// POST /api/external/bug-reports: a JSON report (title, description, type "bug" or "feature",
// project, userAgent, screenSize, language, reporterName, reporterEmail; errorMessage and images
// optional) → data {id}.
// POST /api/external/bug-reports/upload: multipart with one file part "file" (an image up to
// 10 MiB) → data {url}, served by GET /api/external/bug-reports/files/{id}.
// GET /_dev/bug-reports (control): what arrived, oldest first: {projectName, keys (the body's
// member names in order), report}; and "uploads", how many files arrived.
// POST /_dev/bug-reports/refuse (control): {status, success, message}: the next report is
// answered so instead.
class DevBugReports {
public:
    DevBugReports(QString apiKey, std::function<QString()> baseUrl)
        : _apiKey(std::move(apiKey)), _baseUrl(std::move(baseUrl)) {}

    void registerRoutes(DevRouter& router);
    void registerControlRoutes(DevRouter& controlRouter);

private:
    struct Report {
        QString projectName;
        QStringList keys;
        QJsonObject body;
    };
    struct Refusal {
        int status = 200;
        bool success = false;
        QString message;
    };
    QString checkCaller(const DevRequest& request) const;

    QString _apiKey;
    std::function<QString()> _baseUrl;
    QList<Report> _reports;
    QHash<QString, DevFormFile> _files;
    std::optional<Refusal> _refusal;
};
