#pragma once

#include "core/utils/error_reporter.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QUrl>

// An image from the network could not be loaded (an unexpected HTTP status). Reported as a
// breadcrumb, never as a crash; its text names the address only as logs may show it.
class MirtImageLoadError : public MirtError {
public:
    MirtImageLoadError(int statusCode, const QUrl& url)
        : MirtError(QStringLiteral("HTTP request failed, statusCode: ") +
                    QString::number(statusCode) + QStringLiteral(", ") +
                    ErrorReporter::addressForLog(url)),
          _statusCode(statusCode) {}
    int statusCode() const { return _statusCode; }

private:
    int _statusCode;
};
