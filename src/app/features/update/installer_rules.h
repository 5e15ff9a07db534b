#pragma once

#include "foundation/errors/mirt_error.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <optional>

// How an installer download dialog ended.
enum class InstallerDownloadResult { downloaded, openDownloadPage, cancelled };

// A download that arrived but is unusable; its message is the user's text.
class InstallerDownloadException : public MirtError {
public:
    using MirtError::MirtError;
};

// A failed transfer, by kind; a bad status carries the status, a file-system cause says so.
class InstallerTransferError : public MirtError {
public:
    enum class Kind {
        cancelled,
        connectTimeout,
        sendTimeout,
        receiveTimeout,
        connectionFailure,
        badResponse,
        fileSystem,
        other
    };
    InstallerTransferError(Kind kind, QString message, std::optional<int> status = std::nullopt)
        : MirtError(std::move(message)), _kind(kind), _status(status) {}
    Kind kind() const { return _kind; }
    std::optional<int> status() const { return _status; }

private:
    Kind _kind;
    std::optional<int> _status;
};

// A file that could not be written or moved into place.
class InstallerFileError : public MirtError {
public:
    using MirtError::MirtError;
};

// How a failed transfer is reported: "InstallerDownloadFailure: " and its short description.
class InstallerDownloadFailure : public MirtError {
public:
    explicit InstallerDownloadFailure(const QString& described)
        : MirtError(QStringLiteral("InstallerDownloadFailure: ") + described) {}
};

// An https address with a host whose path ends in ".exe" in any case.
bool isInstallerUrl(const QString& address);
// The address's last path segment with every character outside [A-Za-z0-9._-] made "_" and
// ".exe" added when missing; "velkin-setup.exe" when nothing usable is left.
QString installerFileName(const QString& address);
// installerFileName without ".exe", "-", the time in ms, ".exe": a new name for every attempt.
QString uniqueInstallerFileName(const QString& address, qint64 msSinceEpoch);
QStringList installerArguments(const QString& logPath, const QString& executable);
// Begins with "MZ".
bool looksLikeWindowsExecutable(const QByteArray& bytes);
// The announced length differs from what arrived; never for an encoded (compressed) answer.
bool isDownloadSizeMismatch(const std::optional<QString>& contentEncoding,
                            const std::optional<QString>& contentLength, qint64 actualLength);
// Whether the progress shown should change: once per whole percent, or per 100 KiB while the
// total is unknown.
bool shouldRepaintProgress(qint64 shownReceived, qint64 received, qint64 total);
// "5.0 MB / 10.0 MB（50%）", or "已下載 5.0 MB" while the total is unknown.
QString formatDownloadProgress(qint64 received, qint64 total);
// The user's text for a failed download.
QString describeDownloadError(const std::exception_ptr& error);
// Failures worth a report: not the network's own (time-outs, no connection) nor a cancel.
bool shouldReportDownloadError(const std::exception_ptr& error);
