#include "features/share/mirt_share_platform.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Removes a folder's contents without following links: a link is removed as a link.
bool shareRemoveTree(const QString& folder) {
    bool ok = true;
    const QDir dir(folder);
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir()) {
            ok = QFile::remove(entry.absoluteFilePath()) && ok;
        } else {
            ok = shareRemoveTree(entry.absoluteFilePath()) && ok;
        }
    }
    return QDir().rmdir(folder) && ok;
}

}  // namespace

const Provider<std::shared_ptr<MirtSharePlatform>> mirtSharePlatformProvider(
    u"mirtSharePlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtSharePlatform> { return std::make_shared<MirtNoopSharePlatform>(); });

const Provider<QString> mirtShareRootProvider(u"mirtShareRootProvider"_s, [](Ref) {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/share"_s;
});

bool mirtDeleteShareFolder(const QString& filePath, const QString& shareRoot) {
    if (filePath.isEmpty() || shareRoot.isEmpty()) return false;
    // The path as given names its folder; a ".." anywhere is refused outright.
    if (QDir::fromNativeSeparators(filePath).split(u'/').contains(u".."_s)) return false;
    const QFileInfo given(filePath);
    const QFileInfo folder(given.absolutePath());
    if (!folder.exists() || folder.isSymLink() || !folder.isDir()) return false;
    const QString real = folder.canonicalFilePath();
    const QString root = QFileInfo(shareRoot).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty()) return false;
    const QFileInfo resolved(real);
    const QFileInfo parent(resolved.absolutePath());
    // Resolving must not have moved it: every step of the given path is a real folder.
    if (real != QDir::cleanPath(folder.absoluteFilePath())) return false;
    if (parent.fileName() != u"mirt_shared"_s) return false;
    if (!parent.canonicalFilePath().startsWith(root + u'/')) return false;
    return shareRemoveTree(real);
}
