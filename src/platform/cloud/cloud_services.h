#pragma once

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <memory>
#include <optional>

// The cloud project the app talks to; settings of the build. Empty by default.
struct CloudOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString googleClientId;
    QString bundleId;
    // Base of the identity service's REST calls; empty: the service's public address.
    QString identityUrl;
    // Where crash and non-fatal reports are posted; empty: they stay on this machine's log.
    QString crashCollectorUrl;

    bool operator==(const CloudOptions&) const = default;

    // The app can be initialised only with a key, an application and a project.
    bool isConfigured() const {
        return !apiKey.isEmpty() && !appId.isEmpty() && !projectId.isEmpty();
    }
};

// The cloud services could not be started.
class CloudServicesUnavailable : public MirtError {
public:
    using MirtError::MirtError;
};

// Crash and non-fatal reports, breadcrumbs and the user tag of the crash-report service.
// Errors cross as their type name and (already scrubbed) text.
class CrashReportService {
public:
    virtual ~CrashReportService() = default;
    virtual QCoro::Task<void> recordError(QString errorType, QString errorText, QString stackTrace,
                                          QString reason, bool fatal) = 0;
    virtual QCoro::Task<void> recordFrameworkError(QString errorType, QString errorText,
                                                   QString stackTrace, QString library,
                                                   bool fatal) = 0;
    virtual QCoro::Task<void> log(QString line) = 0;
    virtual QCoro::Task<void> setUserIdentifier(QString id) = 0;
    virtual QCoro::Task<void> setCollectionEnabled(bool enabled) = 0;
};

// Push messaging: the device's token. The desktop build does not start it.
class CloudMessagingService {
public:
    virtual ~CloudMessagingService() = default;
    virtual QCoro::Task<std::optional<QString>> deviceToken() = 0;
};

// The cloud app and the services that hang off it.
class CloudServices {
public:
    virtual ~CloudServices() = default;
    // Whether the app was initialised in this process.
    virtual bool hasApp() const = 0;
    // Throws CloudServicesUnavailable when the app cannot be started.
    virtual QCoro::Task<void> initializeApp(CloudOptions options) = 0;
    // Throw CloudServicesUnavailable before initializeApp succeeded.
    virtual std::shared_ptr<CrashReportService> crashReports() = 0;
    virtual std::shared_ptr<CloudMessagingService> messaging() = 0;
};

// No cloud client at all: initialising always fails, and says why, so that the app takes its
// path without cloud services.
class UnavailableCloudServices final : public CloudServices {
public:
    bool hasApp() const override { return false; }
    QCoro::Task<void> initializeApp(CloudOptions options) override;
    std::shared_ptr<CrashReportService> crashReports() override;
    std::shared_ptr<CloudMessagingService> messaging() override;
};
