#pragma once

#include "foundation/async/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>

// Downloads an installer to target: into target + ".part" first, on a client of its own (15 s to
// connect, 60 s of silence at most), status 200 only and no redirects; then checks the announced
// length and the "MZ" start and moves it into place. The partial file is gone after any failure.
// Throws InstallerTransferError, InstallerFileError or InstallerDownloadException.
QCoro::Task<void> downloadInstaller(QString address, QString target,
                                    std::function<void(qint64 received, qint64 total)> progress,
                                    CancelToken cancel);

// "velkin_update" in the user's private temporary folder.
QString installerUpdateFolder(const QString& privateTempRoot);
// Makes folder an empty folder only its owner can enter (0700): a link in its place is removed,
// never followed, and so is every link inside. Throws InstallerFileError.
void resetInstallerFolder(const QString& folder);
