/*
 * Names each user's database files, tracks databases that are still closing and deletes a user's
 * files. trackClosing() records a shutdown in a shared map, and followClosing() removes the entry
 * and wakes the waiters when it ends. deleteFilesFor() waits for the recorded shutdown first, so
 * files are not removed under it.
 */
#include "features/chat/data/db_files/mirt_database_files.h"

#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <map>
#include <vector>

using namespace Qt::StringLiterals;

QString mirtDbName(qint64 userId) {
    return u"velkin_u"_s + QString::number(userId);
}

namespace MirtDatabaseFiles {

namespace {

struct Closing {
    quint64 serial = 0;
    Completer<void> done;
};

// Touched only from the UI event loop.
std::map<qint64, Closing>& closingMap() {
    static std::map<qint64, Closing> map;
    return map;
}

quint64 nextSerial() {
    static quint64 serial = 0;
    return ++serial;
}

QCoro::Task<void> followClosing(qint64 userId, quint64 serial, QCoro::Task<void> closing,
                                Completer<void> done) {
    try {
        co_await std::move(closing);
    } catch (...) {
        // Whoever ran the shutdown reported its failure; the waiters only need to know it ended.
    }
    auto& map = closingMap();
    // A newer shutdown of the same user may have replaced the entry. If serial 1 ends while the
    // map holds serial 2, the entry stays.
    if (auto it = map.find(userId); it != map.end() && it->second.serial == serial) map.erase(it);
    done.complete();
}

}  // namespace

QString defaultDir() {
    return StandardAppPaths().applicationSupportDir();
}

QString databasePath(qint64 userId, const QString& dir) {
    const QString base = dir.isEmpty() ? defaultDir() : dir;
    return QDir(base).filePath(mirtDbName(userId) + u".sqlite"_s);
}

QStringList fileSuffixes() {
    // The database itself and the side files SQLite keeps for its write-ahead log, shared memory
    // and rollback journal.
    return {u".sqlite"_s, u".sqlite-wal"_s, u".sqlite-shm"_s, u".sqlite-journal"_s};
}

void trackClosing(qint64 userId, QCoro::Task<void> closing) {
    const quint64 serial = nextSerial();
    Completer<void> done;
    // Recorded before the follower is spawned, so isClosing() is true at once and the follower
    // finds its entry.
    closingMap()[userId] = Closing{serial, done};
    mirtSpawn(followClosing(userId, serial, std::move(closing), done), u"database closing"_s);
}

QCoro::Task<void> waitAllClosing() {
    // The map can change during a wait, so the completers are copied first; shutdowns recorded
    // later are not waited for.
    std::vector<Completer<void>> snapshot;
    for (const auto& [userId, entry] : closingMap()) snapshot.push_back(entry.done);
    for (const auto& done : snapshot) co_await done;
}

QCoro::Task<void> waitClosingOf(qint64 userId) {
    auto& map = closingMap();
    auto it = map.find(userId);
    if (it == map.end()) co_return;
    // Copied because the follower erases the entry before it completes.
    const Completer<void> done = it->second.done;
    co_await done;
}

bool isClosing(qint64 userId) {
    return closingMap().contains(userId);
}

QCoro::Task<void> deleteFilesFor(qint64 userId, QString dir) {
    co_await waitClosingOf(userId);
    if (dir.isEmpty()) dir = defaultDir();
    if (dir.isEmpty()) throw MirtError(u"no application-support directory"_s);
    const QString base = QDir(dir).filePath(mirtDbName(userId));
    for (const auto& suffix : fileSuffixes()) {
        QFile file(base + suffix);
        if (!file.exists()) continue;
        // The first failure stops the loop and leaves the remaining files; files that do not exist
        // are skipped, so a repeat can carry on.
        if (!file.remove()) {
            throw MirtError(u"could not delete %1: %2"_s.arg(file.fileName(), file.errorString()));
        }
    }
}

}  // namespace MirtDatabaseFiles
