#pragma once

#include "features/bug_report/bug_report_answers.h"
#include "features/bug_report/bug_report_config.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <optional>

class QWidget;

// The body of a report, its members in the service's order.
QByteArray bugReportBody(const QString& title, const QString& description, const QString& type,
                         const QString& project, const QString& userAgent, const QString& screenSize,
                         const QString& language, const std::optional<QString>& errorMessage,
                         const QStringList& images, const QString& reporterName,
                         const QString& reporterEmail);
// The platform's connectivity check: false only when it reports no connection.
bool bugReportPlatformConnectivity();
// The connectivity check the forms use (tests hand in their own).
extern const Provider<std::function<bool()>> bugReportConnectivityProvider;
// "linux" and the system's pretty name.
QString bugReportOperatingSystem();

// The bug-report interface over a client of its own: the API key and the project name in
// headers, no session token, no redirects, and only to the configured https base address
// (plain http only to this machine).
class BugReportService {
public:
    explicit BugReportService(BugReportConfig config);

    const QString& encodedProjectName() const { return _encodedProjectName; }

    QCoro::Task<BugReportResult> submitReport(QWidget* context, QString description,
                                              std::optional<QString> errorMessage, QStringList images,
                                              QString title, QString type);
    // Never fails: none for any failure.
    QCoro::Task<std::optional<QString>> uploadScreenshot(QString path);

private:
    bool checkConnectivity() const;
    bool sendable() const;

    BugReportConfig _config;
    QString _encodedProjectName;
};
