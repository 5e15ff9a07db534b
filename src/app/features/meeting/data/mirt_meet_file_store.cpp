/*
 * Stores chat files in one folder each below a root that is looked up asynchronously, and removes
 * them again by folder. Writing asks for the root, makes a unique folder name and hands the disk
 * work to a blocking helper; deleting asks for the root again and acts only on a folder that
 * proves to lie below it. The coroutines share their state through a shared_ptr. The same code
 * also reads image dimensions from encoded bytes and supplies the providers for the store, its
 * byte budget and the size probe.
 */
#include "features/meeting/data/mirt_meet_file_store.h"

#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "foundation/async/run_blocking.h"
#include "foundation/errors/mirt_error.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

#include <chrono>

#include <unistd.h>

using namespace Qt::StringLiterals;

// Held by shared_ptr so that a write or delete that is suspended can finish after the store object
// itself is gone.
struct MirtMeetFileStore::State {
    Root root;
    MicrosNow nowUs;
    qint64 counter = 0;
};

namespace {

qint64 meetSystemMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString meetWriteBlocking(const QString& folder, const QString& fileName, const QByteArray& bytes) {
    if (!QDir().mkpath(folder)) throw MirtError(u"cannot create "_s + folder);
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw MirtError(u"cannot write "_s + path);
    // The order matters: flush() hands Qt's buffer to the system, and only then can fsync push it
    // to the disk. A failure at any step removes the partial file before throwing.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.close();
        QFile::remove(path);
        throw MirtError(u"cannot write "_s + path);
    }
    return path;
}

// The folder holding path, when it lies strictly below root; none otherwise.
std::optional<QString> meetOwnedFolder(const QString& root, const QString& path) {
    if (root.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(path)) return std::nullopt;
    const QString cleanRoot = QDir::cleanPath(root);
    // Cleaning resolves ".." before the comparison. With root "/t/m", "/t/m/5-1/a.png" gives
    // "/t/m/5-1", while "/t/m/5-1/../../x/a.png" gives "/t/x" and is refused.
    const QString folder = QDir::cleanPath(QFileInfo(QDir::cleanPath(path)).path());
    // The added slash keeps a sibling such as "/t/m2" from passing as a child of "/t/m". A file
    // directly in the root has the root as its folder and is refused too, or deleting it would
    // take the whole store.
    if (!folder.startsWith(cleanRoot + u'/') || folder.size() <= cleanRoot.size() + 1) return std::nullopt;
    return folder;
}

}  // namespace

MirtMeetFileStore::MirtMeetFileStore(Root root, MicrosNow nowUs) : _s(std::make_shared<State>()) {
    _s->root = std::move(root);
    // An empty function would throw when called, so the system clock stands in for it.
    _s->nowUs = nowUs ? std::move(nowUs) : MicrosNow(&meetSystemMicros);
}

QCoro::Task<QString> MirtMeetFileStore::write(QByteArray bytes, QString name) {
    // Copied before the first suspension; from here on the coroutine does not touch the store
    // object.
    auto s = _s;
    auto asking = s->root();
    const QString root = co_await std::move(asking);
    if (root.isEmpty()) throw MirtError(u"no folder for meeting files"_s);
    // The counter keeps two writes of one microsecond apart.
    const qint64 n = ++s->counter;
    // With the clock at 5000, the first two writes get "5000-1" and "5000-2".
    const QString folder = QDir(root).filePath(u"%1-%2"_s.arg(s->nowUs()).arg(n));
    const QString fileName = mirtMeetSafeFsName(name);
    // The closure captures copies, so the disk work does not refer to the coroutine's variables.
    auto writing = mirtRunBlocking([folder, fileName, bytes] { return meetWriteBlocking(folder, fileName, bytes); });
    co_return co_await std::move(writing);
}

QCoro::Task<QByteArray> MirtMeetFileStore::read(QString path) {
    auto reading = mirtRunBlocking([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw MirtError(u"cannot read "_s + path);
        return file.readAll();
    });
    co_return co_await std::move(reading);
}

namespace {
// A free function without store state, so lengthFn can hand it out as a value that stays valid
// without the store.
QCoro::Task<qint64> meetFileLength(QString path) {
    auto measuring = mirtRunBlocking([path] {
        const QFileInfo info(path);
        // A folder fails here just as a missing path does, instead of reporting a size.
        if (!info.isFile()) throw MirtError(u"no file "_s + path);
        return info.size();
    });
    co_return co_await std::move(measuring);
}
}  // namespace

QCoro::Task<qint64> MirtMeetFileStore::length(QString path) { return meetFileLength(std::move(path)); }

QCoro::Task<void> MirtMeetFileStore::del(QString path) {
    // The try also covers asking for the root, so a failing root lookup stays quiet as well.
    try {
        auto s = _s;
        auto asking = s->root();
        const QString root = co_await std::move(asking);
        const auto folder = meetOwnedFolder(root, path);
        if (!folder) co_return;  // not ours: never delete outside the root
        auto removing = mirtRunBlocking([dir = *folder] {
            const QFileInfo info(dir);
            // exists() follows links and is false for a dangling one, so the link itself is tested
            // separately.
            if (info.exists() || info.isSymLink()) mirtMeetRemoveTree(dir);
        });
        co_await std::move(removing);
    } catch (const std::exception&) {
        // Deleting is best effort; the start-up sweep takes what is left.
    }
}

std::function<QCoro::Task<qint64>(QString)> MirtMeetFileStore::lengthFn() {
    return &meetFileLength;
}

std::optional<MirtMeetImageSize> mirtMeetReadImageSize(const QByteArray& bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // size() reads the header only; nothing is decoded.
    const QSize size = reader.size();
    // An unknown format, or one whose reader cannot tell the size up front, gives an invalid size
    // and so no answer.
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    // Height comes first in this struct, the reverse of QSize.
    return MirtMeetImageSize{size.height(), size.width()};
}

namespace {
QCoro::Task<QString> meetFileStoreRoot() {
    const QString temp = StandardAppPaths().privateTempDir();
    // An empty answer makes write throw and del do nothing; joining the name to an empty folder
    // would instead give a path relative to the working directory.
    co_return temp.isEmpty() ? QString() : QDir(temp).filePath(u"mirt-meet"_s);
}
}  // namespace

const Provider<std::shared_ptr<MirtMeetFileStore>> mirtMeetFileStoreProvider(
    u"mirtMeetFileStoreProvider"_s,
    [](Ref) { return std::make_shared<MirtMeetFileStore>(&meetFileStoreRoot); });

const Provider<qint64> mirtMeetFileKeepBytesProvider(u"mirtMeetFileKeepBytesProvider"_s,
                                                     [](Ref) -> qint64 { return 209'715'200; });

const Provider<MirtMeetImageSizeProbe> mirtMeetImageSizeProbeProvider(
    u"mirtMeetImageSizeProbeProvider"_s, [](Ref) -> MirtMeetImageSizeProbe { return &mirtMeetReadImageSize; });
