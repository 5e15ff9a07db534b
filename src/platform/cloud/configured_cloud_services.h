#pragma once

#include "platform/cloud/cloud_services.h"

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QNetworkAccessManager;

// Crash and non-fatal reports posted as JSON to the build's collector, each with the recent
// breadcrumbs and the user tag. Texts arrive already scrubbed by the app's reporter. Nothing is
// sent while collection is off; without a collector address reports go to the log only.
class CollectorCrashReports final : public CrashReportService,
                                    public std::enable_shared_from_this<CollectorCrashReports> {
public:
    static constexpr qsizetype keptBreadcrumbs = 64;
    static constexpr int sendTimeoutMs = 15'000;

    CollectorCrashReports(QUrl collector, QString apiKey, QString appId);
    ~CollectorCrashReports() override;

    QCoro::Task<void> recordError(QString errorType, QString errorText, QString stackTrace,
                                  QString reason, bool fatal) override;
    QCoro::Task<void> recordFrameworkError(QString errorType, QString errorText,
                                           QString stackTrace, QString library,
                                           bool fatal) override;
    QCoro::Task<void> log(QString line) override;
    QCoro::Task<void> setUserIdentifier(QString id) override;
    QCoro::Task<void> setCollectionEnabled(bool enabled) override;

private:
    QCoro::Task<void> send(QJsonObject report);

    QUrl _collector;
    QString _appId;
    QStringList _breadcrumbs;
    QString _userId;
    bool _enabled = false;
    // A child of the application object: it goes with the event loop, never after it.
    QPointer<QNetworkAccessManager> _network;
};

// Push messaging on this platform: not offered.
class UnavailableCloudMessaging final : public CloudMessagingService {
public:
    QCoro::Task<std::optional<QString>> deviceToken() override;
};

// The cloud app of a build with cloud options: checks the options, then offers the collector's
// crash reports and (unavailable) push messaging. The identity service is reached by the sign-in
// code with the same options.
class ConfiguredCloudServices final : public CloudServices {
public:
    bool hasApp() const override { return _crash != nullptr; }
    // Throws CloudServicesUnavailable without options, or with an address that is not http(s).
    QCoro::Task<void> initializeApp(CloudOptions options) override;
    std::shared_ptr<CrashReportService> crashReports() override;
    std::shared_ptr<CloudMessagingService> messaging() override;

private:
    std::shared_ptr<CollectorCrashReports> _crash;
    std::shared_ptr<CloudMessagingService> _messaging;
};
