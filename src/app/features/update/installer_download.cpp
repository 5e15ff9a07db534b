/*
 * Streams an installer over HTTP into a partial file, checks it and renames it to its target; a
 * separate function prepares the folder. downloadInstaller wraps fetchAndPlaceInstaller so that a
 * failure comes back as a value, deletes the partial file and rethrows. fetchAndPlaceInstaller
 * awaits transferInstaller first and touches the target after the content check. Inside the
 * transfer, signal handlers write the chunks and note in a shared TransferState why they aborted;
 * once the reply has finished, the coroutine turns those notes into typed exceptions.
 */
#include "features/update/installer_download.h"

#include "features/update/installer_rules.h"
#include "foundation/async/async_utils.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kConnectTimeoutMs = 15'000;
constexpr int kReceiveTimeoutMs = 60'000;

using Kind = InstallerTransferError::Kind;

// Why the transfer was stopped from our side. abort() leaves the same cancelled error on the reply
// whatever the cause, so each handler notes its reason here before aborting; finished() can fire
// within abort() itself.
struct TransferState {
    bool cancelled = false;
    QString cancelReason;
    bool connectTimedOut = false;
    bool fileFailed = false;
    std::optional<int> badStatus;
};

std::optional<QString> headerText(QNetworkReply* reply, const QByteArray& name) {
    if (!reply->hasRawHeader(name)) return std::nullopt;
    return QString::fromLatin1(reply->rawHeader(name));
}

// Two errors depend on how far the transfer got: TimeoutError with 0 bytes received is
// connectTimeout, with 4096 it is receiveTimeout. A connection closed by the host before any data
// counts as a connection failure, later as other.
Kind kindOfNetworkError(QNetworkReply::NetworkError error, qint64 received) {
    switch (error) {
        case QNetworkReply::TimeoutError:
            return received > 0 ? Kind::receiveTimeout : Kind::connectTimeout;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return Kind::connectionFailure;
        case QNetworkReply::RemoteHostClosedError:
            return received > 0 ? Kind::other : Kind::connectionFailure;
        default:
            return Kind::other;
    }
}

QCoro::Task<void> transferInstaller(QString address, QString partial,
                                    std::function<void(qint64, qint64)> progress, CancelToken cancel) {
    QFile file(partial);
    // Opened before any request, so an unwritable path fails without network traffic. Truncate
    // drops what an earlier attempt left under the same name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw InstallerTransferError(Kind::fileSystem, u"cannot write "_s + QFileInfo(partial).fileName());
    }
    cancel.throwIfCancelled();
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(address.trimmed(), QUrl::StrictMode)};
    // Qt would otherwise follow redirects. Handled manually, a 302 reaches the status check below
    // and ends as badResponse with status 302.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kReceiveTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QPointer<QNetworkReply> watched(reply.get());
    auto state = std::make_shared<TransferState>();
    qint64 received = 0;

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    // The timer runs until headers arrive, not just until the socket connects: a server that
    // accepts and then sends no headers for 15 s also ends here.
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [watched, state] {
        state->connectTimedOut = true;
        if (watched) watched->abort();
    });
    connectTimer.start(kConnectTimeoutMs);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [watched, state, &connectTimer] {
        connectTimer.stop();
        if (!watched) return;
        const auto status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Only the installer itself is written: a redirect or an error page ends the transfer.
        if (status.isValid() && status.toInt() != 200) {
            state->badStatus = status.toInt();
            watched->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [watched, state, &file, &received] {
        // abort() may still be followed by buffered data; once the transfer is rejected, nothing
        // more may reach the file.
        if (!watched || state->badStatus || state->fileFailed) return;
        const QByteArray chunk = watched->readAll();
        if (file.write(chunk) != chunk.size()) {
            state->fileFailed = true;
            watched->abort();
            return;
        }
        // Counts bytes handed to the file by this handler; kindOfNetworkError uses it to tell an
        // early failure from a late one.
        received += chunk.size();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [state, progress](qint64 bytes, qint64 total) {
                         if (!state->badStatus && progress) progress(bytes, total);
                     });
    auto aborting = cancel.onCancel([watched, state](const QString& reason) {
        state->cancelled = true;
        state->cancelReason = reason;
        if (watched) watched->abort();
    });
    // finished() is not emitted again for a reply that has already ended, so awaiting it then
    // would never resume.
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    connectTimer.stop();

    // Our own causes come before reply->error(), which after an abort would only say that the
    // operation was cancelled. A user's cancel wins over the rest.
    if (state->cancelled) throw InstallerTransferError(Kind::cancelled, state->cancelReason);
    if (state->fileFailed) throw InstallerTransferError(Kind::fileSystem, u"cannot write the installer"_s);
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Checked before the network error because Qt also reports a 404 as one, which would end up as
    // Kind::other without its status. With no HTTP answer the status is invalid and the checks
    // below decide.
    if (state->badStatus || (status.isValid() && status.toInt() != 200)) {
        const int code = state->badStatus.value_or(status.toInt());
        throw InstallerTransferError(Kind::badResponse, u"HTTP "_s + QString::number(code), code);
    }
    if (state->connectTimedOut) throw InstallerTransferError(Kind::connectTimeout, u"connect timed out"_s);
    if (reply->error() != QNetworkReply::NoError) {
        throw InstallerTransferError(kindOfNetworkError(reply->error(), received), reply->errorString());
    }
    // What remains after the last readyRead.
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty() && file.write(rest) != rest.size()) {
        throw InstallerTransferError(Kind::fileSystem, u"cannot write the installer"_s);
    }
    // QFile buffers, so a full disk may show up only here. Flushing and closing also make the size
    // read from the path below complete, and let the file be renamed on Windows.
    if (!file.flush()) throw InstallerTransferError(Kind::fileSystem, u"cannot write the installer"_s);
    file.close();
    if (isDownloadSizeMismatch(headerText(reply.get(), "content-encoding"),
                               headerText(reply.get(), "content-length"), QFileInfo(partial).size())) {
        throw InstallerDownloadException(u"下載不完整，請稍後再試"_s);
    }
}

// A file shorter than two bytes gives a shorter array, which looksLikeWindowsExecutable rejects.
QByteArray firstTwoBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw InstallerFileError(u"cannot read the installer"_s);
    return file.read(2);  // closed by the destructor on every path
}

void removeEntryWithoutFollowing(const QFileInfo& entry) {
    // The link test comes first because isDir() follows links: a link to a folder would otherwise
    // have that folder's contents deleted. Failures are ignored, and a folder that still holds
    // something stays, as rmdir removes empty ones only.
    if (entry.isSymLink() || !entry.isDir()) {
        QFile::remove(entry.absoluteFilePath());
        return;
    }
    QDir dir(entry.absoluteFilePath());
    const auto children = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& child : children) removeEntryWithoutFollowing(child);
    QDir().rmdir(entry.absoluteFilePath());
}

QCoro::Task<void> fetchAndPlaceInstaller(QString address, QString partial, QString target,
                                         std::function<void(qint64, qint64)> progress, CancelToken cancel) {
    auto moving = transferInstaller(std::move(address), partial, std::move(progress), cancel);
    co_await std::move(moving);
    // Checked while the file still has its partial name, so the target never holds content that
    // failed the test.
    if (!looksLikeWindowsExecutable(firstTwoBytes(partial))) {
        throw InstallerDownloadException(u"下載的檔案不是安裝程式"_s);
    }
    // exists() follows links and is false for a dangling one, hence the second test. QFile::rename
    // does not overwrite, so a leftover here would make the move fail.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) QFile::remove(target);
    if (!QFile::rename(partial, target)) throw InstallerFileError(u"cannot move the installer into place"_s);
}

}  // namespace

QCoro::Task<void> downloadInstaller(QString address, QString target,
                                    std::function<void(qint64, qint64)> progress, CancelToken cancel) {
    const QString partial = target + u".part"_s;
    // When the outcome arrives, the inner coroutine has ended and its QFile is closed, so the
    // partial file can be removed on Windows too. For "a.exe" that file is "a.exe.part".
    auto running = mirtCapture(fetchAndPlaceInstaller(std::move(address), partial, std::move(target),
                                                      std::move(progress), std::move(cancel)));
    const auto outcome = co_await std::move(running);
    if (outcome.error) {
        QFile::remove(partial);
        std::rethrow_exception(outcome.error);
    }
}

QString installerUpdateFolder(const QString& privateTempRoot) {
    return QDir(privateTempRoot).filePath(u"velkin_update"_s);
}

void resetInstallerFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        if (!QFile::remove(folder)) throw InstallerFileError(u"cannot replace the update folder"_s);
    }
    // Needs a fresh QFileInfo: info may have cached the state from before the removal above.
    if (QFileInfo(folder).isDir()) {
        QDir dir(folder);
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Single entries that cannot go are left: every attempt downloads to a new name.
        for (const auto& entry : entries) removeEntryWithoutFollowing(entry);
    } else if (!QDir().mkpath(folder)) {
        throw InstallerFileError(u"cannot create the update folder"_s);
    }
    // Runs for a reused folder as well as a new one, so looser permissions left from earlier do
    // not survive.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        throw InstallerFileError(u"cannot protect the update folder"_s);
    }
}
