#pragma once

#include "foundation/errors/mirt_error.h"

#include <QtCore/QUrl>

// An image from the network could not be loaded (an unexpected HTTP status). Reported as a
// breadcrumb, never as a crash.
class MirtImageLoadError : public MirtError {
public:
    MirtImageLoadError(int statusCode, const QUrl& url)
        : MirtError(QStringLiteral("HTTP request failed, statusCode: ") +
                    QString::number(statusCode) + QStringLiteral(", ") +
                    url.toString(QUrl::FullyEncoded)),
          _statusCode(statusCode) {}
    int statusCode() const { return _statusCode; }

private:
    int _statusCode;
};
