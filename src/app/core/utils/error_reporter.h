#pragma once

#include "core/utils/framework_errors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <memory>

class CloudServices;

// The one place every error and breadcrumb goes. With the crash-report service up they go
// there; otherwise to the console with the prefix "[ErrorReporter]". Every text is scrubbed of
// credentials first. All operations are static, may be called from anywhere on the UI thread,
// and never fail towards their caller.
class ErrorReporter {
public:
    ErrorReporter() = delete;

    // Process-wide flags. cloudServicesReady: reports may go to the crash-report service.
    // isMainContext: this is the app's main context (set by the entry point).
    static bool cloudServicesReady();
    static void setCloudServicesReady(bool ready);
    static bool isMainContext();
    static void setMainContext(bool main);

    // The cloud services whose crash-report service is used while cloudServicesReady.
    static void setCloudServices(std::shared_ptr<CloudServices> services);
    static std::shared_ptr<CloudServices> cloudServices();

    static QCoro::Task<void> fatal(std::exception_ptr error, QString stackTrace, QString reason);
    static QCoro::Task<void> nonFatal(std::exception_ptr error, QString stackTrace, QString reason);
    // For an error the caller handled: an expected error (the HTTP client's) becomes a breadcrumb
    // only.
    static QCoro::Task<void> caught(std::exception_ptr error, QString stackTrace, QString reason);
    // Routes the foundation's sink of handled failures (mirtReportCaught, which the layers below
    // the core report through) to caught(). Start-up calls it once.
    static void installCaughtErrorSink();
    static QCoro::Task<void> log(QString line);

    // A short text for log lines: the summary of an expected error ("kind status" of an HTTP
    // client error), else the scrubbed text.
    static QString describe(const std::exception_ptr& error);
    // Credential values in addresses, bearer credentials, token-shaped runs, passwords and QR
    // secrets become "***".
    static QString scrub(const QString& text);
    // An address as a log may show it: origin and file name, scrubbed. The query, the fragment
    // and the folders are left out: a signed address carries its signature there.
    static QString addressForLog(const QUrl& url);

    static QCoro::Task<void> setUser(QString userId);
    static QCoro::Task<void> clearUser();

    // Prepares reporting in a context other than the main one; does nothing in the main
    // context or once ready.
    static QCoro::Task<void> ensureBackgroundIsolate();

    // The framework-error hook of the main context.
    static void onFrameworkError(const FrameworkErrorDetails& details);
    static bool isImageLoadError(const FrameworkErrorDetails& details);
    // Turns an image-load failure into a breadcrumb; answers whether it was one.
    static bool logIfImageError(const FrameworkErrorDetails& details);

    // The text form of an error (its message) and the name of its type.
    static QString errorText(const std::exception_ptr& error);
    static QString errorTypeName(const std::exception_ptr& error);

private:
    static QCoro::Task<void> record(std::exception_ptr error, QString stackTrace, bool fatal,
                                    QString reason);
    static void recordFrameworkError(const FrameworkErrorDetails& details, bool fatal);
    static void onBackgroundFrameworkError(const FrameworkErrorDetails& details);
};
