/*
 * Loads pictures by address with file access and decoding moved to pool threads. A load looks in
 * memory, then awaits the shared fetch for its key; that fetch asks the disk cache, then the
 * network, and queues a disk write without waiting for it. Each waiting load then decodes the
 * bytes at its own width and offers the result to memory. Disk tasks pass through one serial lane,
 * and a mutex guards the files and their running total for direct callers as well. The loader's
 * state has no lock, so pool work gets copies and leaves that state alone.
 */
#include "core/widgets/images/image_cache.h"

#include "core/widgets/images/media_fetcher.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/serial_executor.h"
#include "foundation/async/spawn.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QSaveFile>
#include <QtCore/QUrlQuery>
#include <QtGui/QImageReader>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcMirtImages, "velkin.ui.images")

namespace {

// Names are compared in lower case, so Expires matches, while a longer name such as token2 is
// kept.
bool isSignatureParameter(const QString& name) {
    static const QStringList exact = {u"exp"_s,    u"sig"_s,    u"signature"_s,   u"expires"_s,
                                      u"token"_s,  u"policy"_s, u"key-pair-id"_s, u"se"_s,
                                      u"st"_s,     u"sp"_s,     u"sv"_s,          u"sr"_s};
    const QString lower = name.toLower();
    return exact.contains(lower) || lower.startsWith(u"x-amz-"_s) ||
           lower.startsWith(u"x-goog-"_s);
}

}  // namespace

QString mirtImageCacheKey(const QUrl& url) {
    QUrl key = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::NormalizePathSegments);
    QUrlQuery kept;
    for (const auto& [name, value] : QUrlQuery(key).queryItems()) {
        // Kept parameters stay in their given order: w=1&h=2 and h=2&w=1 give two keys.
        if (!isSignatureParameter(name)) kept.addQueryItem(name, value);
    }
    if (kept.isEmpty()) {
        key.setQuery(QString());
    } else {
        key.setQuery(kept);
    }
    key.setScheme(key.scheme().toLower());
    key.setHost(key.host().toLower());
    return key.toString(QUrl::FullyEncoded);
}

// ---- disk ----

struct MirtImageDiskCache::Files {
    Files(QString dir, qint64 maxBytes) : dir(std::move(dir)), maxBytes(maxBytes) {}

    QString pathOf(const QString& key) const {
        return dir + u'/' +
               QString::fromLatin1(
                   QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    QByteArray read(const QString& key) {
        const QMutexLocker lock(&mutex);
        QFile file(pathOf(key));
        if (!file.open(QIODevice::ReadWrite)) return {};
        const QByteArray bytes = file.readAll();
        // The modification time orders the files for trimming: a hit is a use.
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        return bytes;
    }

    void write(const QString& key, const QByteArray& bytes) {
        if (bytes.size() > maxBytes) return;
        const QMutexLocker lock(&mutex);
        // The total must be known before the commit: a first scan afterwards would already include
        // the new file, and its size would be added twice.
        scan();
        if (!QDir().mkpath(dir)) return;
        const QString path = pathOf(key);
        const QFileInfo old(path);
        const qint64 before = old.exists() ? old.size() : 0;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            return;
        }
        // An early return above leaves total as it was, since QSaveFile replaces the target only
        // on commit. Overwriting 800 bytes with 300 adds -500.
        total += bytes.size() - before;
        trim();
    }

    qint64 size() {
        const QMutexLocker lock(&mutex);
        scan();
        return total;
    }

    // Callers hold the mutex.
    void scan() {
        if (total >= 0) return;
        total = 0;
        for (const auto& info : QDir(dir).entryInfoList(QDir::Files)) total += info.size();
    }
    void trim() {
        if (total <= maxBytes) return;
        const auto files = QDir(dir).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
        for (const auto& info : files) {  // oldest first
            // Stops as soon as the cap holds: at a cap of 100, files of 20, 30 and 90 from oldest
            // to newest go from 140 to 120 to 90.
            if (total <= maxBytes) break;
            if (QFile::remove(info.absoluteFilePath())) total -= info.size();
        }
    }

    const QString dir;
    const qint64 maxBytes;
    // Guards total and the files in dir. dir and maxBytes are const, so pathOf and the size check
    // in write need no lock. The mutex is not recursive: scan and trim must not take it.
    QMutex mutex;
    qint64 total = -1;  // unknown until the first scan
};

namespace {

// A disk operation that did not run (the cache went first) or failed is a miss, never a failed
// load: the network still has the picture.
template <class T>
QCoro::Task<T> diskOrMiss(QCoro::Task<T> operation, T miss) {
    try {
        co_return co_await std::move(operation);
    } catch (const MirtDisposedError&) {
        // The cache went away before this one's turn.
    } catch (const std::exception& e) {
        qCWarning(lcMirtImages) << "disk cache:" << e.what();
    }
    co_return miss;
}

QCoro::Task<void> diskOrSkip(QCoro::Task<void> operation) {
    try {
        co_await std::move(operation);
    } catch (const MirtDisposedError&) {
    } catch (const std::exception& e) {
        qCWarning(lcMirtImages) << "disk cache:" << e.what();
    }
}

}  // namespace

MirtImageDiskCache::MirtImageDiskCache(QString directory, qint64 maxBytes)
    : _files(std::make_shared<Files>(std::move(directory), maxBytes)),
      _lane(std::make_unique<SerialExecutor>(u"image disk cache closed"_s)) {}

// Defaulted here, where Files and SerialExecutor are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
MirtImageDiskCache::~MirtImageDiskCache() = default;

QString MirtImageDiskCache::directory() const { return _files->dir; }
QString MirtImageDiskCache::pathOf(const QString& key) const { return _files->pathOf(key); }
QByteArray MirtImageDiskCache::read(const QString& key) { return _files->read(key); }
void MirtImageDiskCache::write(const QString& key, const QByteArray& bytes) {
    _files->write(key, bytes);
}
qint64 MirtImageDiskCache::sizeOnDisk() { return _files->size(); }

QCoro::Task<QByteArray> MirtImageDiskCache::readAsync(QString key) {
    // The lane is asked at the call, not when the task is awaited, which fixes the order. The
    // lambdas hold files and not this, so a read already running can finish after the cache is
    // gone.
    auto op = _lane->run<QByteArray>([files = _files, key] {
        return mirtRunBlocking([files, key] { return files->read(key); });
    });
    return diskOrMiss(std::move(op), QByteArray());
}

QCoro::Task<void> MirtImageDiskCache::writeAsync(QString key, QByteArray bytes) {
    auto op = _lane->run<void>([files = _files, key, bytes] {
        return mirtRunBlocking([files, key, bytes] { files->write(key, bytes); });
    });
    return diskOrSkip(std::move(op));
}

QCoro::Task<qint64> MirtImageDiskCache::sizeOnDiskAsync() {
    auto op = _lane->run<qint64>([files = _files] {
        return mirtRunBlocking([files] { return files->size(); });
    });
    // A failure yields 0, the same answer as an empty cache.
    return diskOrMiss(std::move(op), qint64(0));
}

// ---- decoding ----

MirtDecodedImage mirtDecodeImage(const QByteArray& bytes, int decodeWidth,
                                 const MirtDecodeLimits& limits) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(limits.allocationLimitMb);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        throw MirtImageDecodeError(u"unreadable image: "_s + reader.errorString());
    }
    // In 64 bits, since the product of two large int sides can overflow; 10000 by 10000 just
    // passes the default limit.
    if (static_cast<qint64>(size.width()) * size.height() > limits.maxSourcePixels) {
        throw MirtImageDecodeError(u"image too large: "_s + QString::number(size.width()) + u'x' +
                                   QString::number(size.height()));
    }
    MirtDecodedImage out;
    out.sourceSize = size;
    const bool animated = reader.supportsAnimation() && reader.imageCount() > 1;
    if (decodeWidth > 0 && decodeWidth < size.width()) {
        // Half the source width is added to round to nearest: 1000 by 667 at width 500 gives
        // (333500 + 500) / 1000 = 334. The lower bound of 1 catches flat pictures: 3000 by 1 at
        // width 100 would give 0.
        const qint64 height = (static_cast<qint64>(size.height()) * decodeWidth + size.width() / 2) /
                              size.width();
        reader.setScaledSize(QSize(decodeWidth, static_cast<int>(std::max<qint64>(1, height))));
    }
    out.image = reader.read();
    if (out.image.isNull()) throw MirtImageDecodeError(u"cannot decode: "_s + reader.errorString());
    if (animated) out.animated = bytes;
    return out;
}

// ---- loader ----

struct MirtImageLoader::State {
    QPointer<MirtMediaFetcher> fetcher;
    std::shared_ptr<MirtImageDiskCache> disk;
    QCache<QString, MirtDecodedImage> memory;  // cost in KiB
    // Fetches in progress by cache key without the width, so loads of one picture at two widths
    // share the bytes and decode apart.
    QHash<QString, SharedTask<QByteArray>> inflight;
    MirtDecodeLimits limits;
    CancelToken cancel;  // fired when the loader goes: its fetches stop
    bool disposed = false;

    // After every wait: a load of a loader that went ends here, quietly for its awaiters.
    void throwIfDisposed() const {
        if (disposed) {
            throw MirtMediaFetchError(MirtMediaFetchError::Kind::cancelled, u"image loader closed"_s);
        }
    }
};

namespace {

// Zero and negative widths both decode unscaled and share one entry: -5 and 0 both end in @0.
QString memoryKey(const QString& key, int decodeWidth) {
    return key + u'@' + QString::number(std::max(0, decodeWidth));
}

// What runs after a wait touches only the shared state: the loader may be gone.
QCoro::Task<QByteArray> fetchBytes(std::shared_ptr<MirtImageLoader::State> s, QString key,
                                   QUrl url) {
    if (s->disk) {
        auto read = s->disk->readAsync(key);
        QByteArray stored = co_await std::move(read);
        s->throwIfDisposed();
        if (!stored.isEmpty()) co_return stored;
    }
    // QPointer turns null when the fetcher is destroyed, which may happen during the disk read.
    if (!s->fetcher) {
        throw MirtMediaFetchError(MirtMediaFetchError::Kind::cancelled, u"no fetcher"_s);
    }
    auto fetch = s->fetcher->get(url, s->cancel);
    const MirtMediaResponse response = co_await std::move(fetch);
    s->throwIfDisposed();
    // Not awaited: the picture need not wait for its copy on disk, and a later read of this key
    // queues behind the write.
    if (s->disk) mirtSpawn(s->disk->writeAsync(key, response.bytes), u"image disk write"_s);
    co_return QByteArray(response.bytes);
}

QCoro::Task<MirtDecodedImage> loadImage(std::shared_ptr<MirtImageLoader::State> s, QUrl url,
                                        int decodeWidth) {
    s->throwIfDisposed();
    const QString key = mirtImageCacheKey(url);
    const QString memKey = memoryKey(key, decodeWidth);
    if (const auto* hit = s->memory.object(memKey)) co_return MirtDecodedImage(*hit);
    SharedTask<QByteArray> shared = s->inflight.value(key);
    if (!shared.isValid()) {
        shared = SharedTask<QByteArray>(fetchBytes(s, key, url));
        if (!shared.isDone()) s->inflight.insert(key, shared);
    }
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await shared;
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before any rethrow, so a failed fetch is not handed to the next load. Another waiter
    // may have removed it already and a newer fetch taken the key; the comparison leaves that one
    // in place.
    if (s->inflight.value(key) == shared) s->inflight.remove(key);
    if (failure) std::rethrow_exception(failure);
    s->throwIfDisposed();
    // Decoding a large picture takes long enough to stall a frame: a pool thread does it.
    auto decoding = mirtRunBlocking([bytes, decodeWidth, limits = s->limits] {
        return mirtDecodeImage(bytes, decodeWidth, limits);
    });
    MirtDecodedImage decoded = co_await std::move(decoding);
    s->throwIfDisposed();
    // Loads that shared a fetch at the same width each decode; the first to finish fills the entry
    // and the others leave it.
    if (!s->memory.contains(memKey)) {
        // In KiB, with 1 added so that a tiny picture is not free: 80000 bytes cost 78 + 1 = 79.
        // QCache owns the inserted copy and deletes it at once if the cost is above the maximum.
        const qint64 cost = (decoded.image.sizeInBytes() + decoded.animated.size()) / 1024 + 1;
        s->memory.insert(memKey, new MirtDecodedImage(decoded), cost);
    }
    co_return decoded;
}

}  // namespace

MirtImageLoader::MirtImageLoader(MirtMediaFetcher& fetcher, std::shared_ptr<MirtImageDiskCache> disk,
                                 qint64 memoryBytes, QObject* parent)
    : QObject(parent), _state(std::make_shared<State>()) {
    _state->fetcher = &fetcher;
    _state->disk = std::move(disk);
    _state->memory.setMaxCost(std::max<qint64>(1, memoryBytes / 1024));
}

MirtImageLoader::~MirtImageLoader() {
    // Set before the cancel below, which can resume loads: they must find the flag set and stop
    // before they touch memory again.
    _state->disposed = true;
    _state->memory.clear();
    // Waiting loads resume here and end as cancelled; they touch only the shared state.
    _state->cancel.cancel(u"image loader closed"_s);
}

// Applies to decodes started later; pictures already in memory stay.
void MirtImageLoader::setDecodeLimits(const MirtDecodeLimits& limits) { _state->limits = limits; }

QCoro::Task<MirtDecodedImage> MirtImageLoader::load(QUrl url, int decodeWidth) {
    return loadImage(_state, std::move(url), decodeWidth);
}

std::optional<MirtDecodedImage> MirtImageLoader::cached(const QUrl& url, int decodeWidth) const {
    // Finds only a picture decoded for the same width, and the lookup marks it as recently used.
    if (const auto* hit = _state->memory.object(memoryKey(mirtImageCacheKey(url), decodeWidth))) {
        return *hit;
    }
    return std::nullopt;
}
