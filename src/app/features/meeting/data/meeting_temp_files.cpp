/*
 * Sweeps the meetings' temporary folders. The coroutine goes through the fixed names one after
 * another and hands each removal to mirtRunBlocking, waiting for it before the next.
 */
#include "features/meeting/data/meeting_temp_files.h"

#include "foundation/async/run_blocking.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

bool mirtMeetRemoveTree(const QString& path) {
    const QFileInfo info(path);
    // The link test comes first because isDir() follows links and would lead the removal into the
    // target.
    if (info.isSymLink() || !info.isDir()) return QFile::remove(path);
    const QDir dir(path);
    // Hidden and system entries must be listed too, since rmdir() fails on a folder that isn't
    // empty.
    const auto entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& name : entries) {
        if (!mirtMeetRemoveTree(dir.filePath(name))) return false;
    }
    return QDir().rmdir(path);
}

QCoro::Task<void> mirtClearMeetingTempFiles(QString tempDir) {
    try {
        if (tempDir.isEmpty()) tempDir = StandardAppPaths().privateTempDir();
        if (tempDir.isEmpty()) co_return;
        for (const auto* name : {"mirt-rec", "mirt-ics", "mirt-meet", "mirt-minutes"}) {
            const auto path = QDir(tempDir).filePath(QString::fromLatin1(name));
            // Named, not a temporary inside co_await: GCC 12 destroys such a closure twice.
            auto sweep = [path] {
                const QFileInfo info(path);
                // exists() is false for a link whose target is missing, so such a link needs its
                // own test to be removed.
                if (!info.exists() && !info.isSymLink()) return true;
                return mirtMeetRemoveTree(path);
            };
            auto removal = mirtRunBlocking(std::move(sweep));
            const bool ok = co_await std::move(removal);
            if (!ok) co_return;
        }
    } catch (...) {
        // Every failure is ignored: the folders are swept again at the next start.
    }
}
