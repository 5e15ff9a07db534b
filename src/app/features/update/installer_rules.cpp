/*
 * Stateless rules for the installer download: which addresses qualify, what the file is called,
 * whether the result is plausible, and what the user reads. The transfer code applies the size and
 * signature checks once the data is on disk. The download dialog asks shouldRepaintProgress before
 * formatting progress, and after a failure uses the two error functions, which rethrow the
 * exception to find its type and so need a non-null pointer.
 */
#include "features/update/installer_rules.h"

#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kDefaultInstallerName = u"velkin-setup.exe"_s;

// Rounds down, so 999 of 1000 bytes is 99% and 100% means complete. total must be positive; both
// callers test that first, since 0 of 0 would give NaN.
int wholePercent(qint64 bytes, qint64 total) {
    const double ratio = std::clamp(static_cast<double>(bytes) / static_cast<double>(total), 0.0, 1.0);
    return static_cast<int>(std::floor(100.0 * ratio));
}

// Units of 1048576 bytes with one decimal: 5242880 gives "5.0 MB". Negative counts show as 0.0.
QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(std::max<qint64>(bytes, 0)) / 1048576.0, 'f', 1) +
           u" MB"_s;
}

}  // namespace

bool isInstallerUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        return false;
    }
    // Only the path is compared, so a query after ".exe" does not matter.
    return url.path().toLower().endsWith(u".exe"_s);
}

QString installerFileName(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return kDefaultInstallerName;
    // Decoded before splitting, so an encoded slash also separates segments and cannot end up in
    // the name. "Setup%20v2.exe" decodes to "Setup v2.exe" and becomes "Setup_v2.exe" below.
    QStringList segments = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (segments.isEmpty()) return kDefaultInstallerName;
    QString name = segments.last();
    for (auto& c : name) {
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!plain) c = u'_';
    }
    // Names of nothing but dots and underscores, such as "..", fall back to the default.
    QString rest = name;
    rest.remove(u'.');
    rest.remove(u'_');
    if (rest.isEmpty()) return kDefaultInstallerName;
    if (name.endsWith(u".exe"_s, Qt::CaseInsensitive)) return name;
    return name + u".exe"_s;
}

QString uniqueInstallerFileName(const QString& address, qint64 msSinceEpoch) {
    const QString name = installerFileName(address);
    // Cutting four characters relies on installerFileName ending in ".exe" on each of its paths,
    // in whatever case: "Setup.EXE" at 1700 becomes "Setup-1700.exe".
    return name.left(name.size() - 4) + u'-' + QString::number(msSinceEpoch) + u".exe"_s;
}

QStringList installerArguments(const QString& logPath, const QString& executable) {
    QStringList out{u"/SILENT"_s, u"/SP-"_s, u"/NORESTART"_s, u"/RELAUNCH"_s};
    if (!logPath.isEmpty()) out.append(u"/LOG="_s + logPath);
    if (!executable.isEmpty()) out.append(u"/RELAUNCHEXE="_s + executable);
    return out;
}

bool looksLikeWindowsExecutable(const QByteArray& bytes) {
    // The size test comes first so that a truncated file is rejected without reading past its end.
    return bytes.size() >= 2 && bytes[0] == 77 && bytes[1] == 90;
}

bool isDownloadSizeMismatch(const std::optional<QString>& contentEncoding,
                            const std::optional<QString>& contentLength, qint64 actualLength) {
    if (contentEncoding) {
        const QString encoding = contentEncoding->trimmed().toLower();
        // With gzip, for example, Content-Length counts compressed bytes while the file holds the
        // unpacked ones, so the two cannot be compared.
        if (!encoding.isEmpty() && encoding != u"identity"_s) return false;
    }
    if (!contentLength) return false;
    bool ok = false;
    const qint64 announced = contentLength->trimmed().toLongLong(&ok, 10);
    // A length that is missing, negative or not a number proves nothing and passes; "1000" against
    // 999 bytes on disk is a mismatch.
    return ok && announced >= 0 && announced != actualLength;
}

bool shouldRepaintProgress(qint64 shownReceived, qint64 received, qint64 total) {
    if (received == shownReceived) return false;
    if (total < 1) return std::abs(received - shownReceived) >= 102400;
    // With 500 of 1000 shown, 505 is still 50% and is skipped, while 510 is 51% and repaints.
    // Reaching the total repaints even within the same percent.
    if (received < total) return wholePercent(received, total) != wholePercent(shownReceived, total);
    return true;
}

QString formatDownloadProgress(qint64 received, qint64 total) {
    if (total > 0) {
        return megabytes(received) + u" / "_s + megabytes(total) + u"（"_s +
               QString::number(wholePercent(received, total)) + u"%）"_s;
    }
    return u"已下載 "_s + megabytes(received);
}

QString describeDownloadError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallerDownloadException& e) {
        return e.message();
    } catch (const InstallerTransferError& e) {
        using Kind = InstallerTransferError::Kind;
        if (e.kind() == Kind::fileSystem) return u"無法寫入暫存檔，請確認磁碟空間"_s;
        // The status is tested before the kind, so a 404 names its code instead of getting the
        // general text for an interrupted download.
        if (e.status()) return u"伺服器回應錯誤（HTTP "_s + QString::number(*e.status()) + u"）"_s;
        switch (e.kind()) {
            case Kind::connectTimeout:
            case Kind::sendTimeout:
            case Kind::receiveTimeout:
                return u"連線逾時，請確認網路後再試"_s;
            case Kind::connectionFailure:
                return u"無法連線到伺服器，請確認網路後再試"_s;
            default:
                return u"下載中斷，請稍後再試"_s;
        }
    } catch (const InstallerFileError&) {
        return u"無法寫入暫存檔，請確認磁碟空間"_s;
    } catch (...) {
    }
    return u"下載失敗，請稍後再試"_s;
}

bool shouldReportDownloadError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallerTransferError& e) {
        using Kind = InstallerTransferError::Kind;
        switch (e.kind()) {
            case Kind::cancelled:
            case Kind::connectTimeout:
            case Kind::receiveTimeout:
            case Kind::sendTimeout:
            case Kind::connectionFailure:
                return false;
            // Bad responses, file-system errors and other are reported, as is any exception that
            // is not a transfer error.
            default:
                return true;
        }
    } catch (...) {
    }
    return true;
}
