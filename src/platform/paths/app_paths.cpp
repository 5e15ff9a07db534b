#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether path is, right now, a folder (not a link) of this user that only this user can enter.
bool isPrivateDir(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0777) == 0700;
    ::close(fd);
    return ok;
}

// Removes what lies at path without following links; false when something stays.
bool removeUntrusted(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(native.constData()) == 0;
    if (st.st_uid != ::geteuid()) return false;
    // A folder of ours with a loose mode: whatever others put in it goes with it. QDir's
    // removal unlinks the links it meets and does not descend into them.
    return QDir(path).removeRecursively();
}

}  // namespace

QString mirtEnsurePrivateDir(const QString& parent, const QString& name) {
    if (parent.isEmpty() || !QDir().mkpath(parent)) return {};
    const QString path = QDir(parent).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    if (isPrivateDir(native)) return path;
    if (removeUntrusted(path) && ::mkdir(native.constData(), 0700) == 0 &&
        ::chmod(native.constData(), 0700) == 0 && isPrivateDir(native)) {
        return path;
    }
    // Someone else holds the name: a fresh folder only this user can have made.
    QByteArray pattern = native + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    if (!isPrivateDir(pattern)) return {};
    return QFile::decodeName(pattern);
}

QString StandardAppPaths::applicationSupportDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString StandardAppPaths::temporaryDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString StandardAppPaths::downloadsDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString StandardAppPaths::privateTempDir() const {
    return mirtEnsurePrivateDir(temporaryDir(), QStringLiteral("velkin-%1").arg(::geteuid()));
}

QString FixedAppPaths::privateTempDir() const {
    return mirtEnsurePrivateDir(temporaryDir(), QStringLiteral("private"));
}
