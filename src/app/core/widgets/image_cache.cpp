/*
 * Fetches pictures by address and keeps them at two levels: decoded pictures in memory per address
 * and width, encoded bytes on disk per address. A load asks memory first, then joins or starts the
 * fetch for its key, which tries the disk before the network and stores what it got; the load then
 * decodes for its own width. Disk access and decoding run on the calling thread. The coroutines
 * hold the shared state rather than the loader, and a disposed flag set by the destructor stops
 * them from filling the caches afterwards.
 */
#include "core/widgets/image_cache.h"

#include "core/widgets/media_fetcher.h"
#include "foundation/async/async_utils.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QUrlQuery>
#include <QtGui/QImageReader>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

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
        if (!isSignatureParameter(name)) kept.addQueryItem(name, value);
    }
    // With w=200&exp=17&sig=ab only w=200 stays. When nothing stays, a null string removes the
    // question mark too, so a link that had only signing parameters gets the key of the bare
    // address.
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

MirtImageDiskCache::MirtImageDiskCache(QString directory, qint64 maxBytes)
    : _dir(std::move(directory)), _maxBytes(maxBytes) {}

// The hash gives a fixed name of 64 hex digits, so slashes or long queries in a key do not reach
// the file system.
QString MirtImageDiskCache::pathOf(const QString& key) const {
    return _dir + u'/' +
           QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray MirtImageDiskCache::read(const QString& key) {
    QFile file(pathOf(key));
    if (!file.open(QIODevice::ReadWrite)) return {};
    const QByteArray bytes = file.readAll();
    // The modification time orders the files for trimming: a hit is a use.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes;
}

void MirtImageDiskCache::write(const QString& key, const QByteArray& bytes) {
    if (bytes.size() > _maxBytes) return;
    // Must run before the new file exists: a first scan after the commit would count it, and the
    // sum below would add it again.
    scan();
    if (!QDir().mkpath(_dir)) return;
    const QString path = pathOf(key);
    // Replacing a file adds only the difference: 500 bytes over an old 300 raise the total by 200.
    const qint64 before = QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return;
    }
    _total += bytes.size() - before;
    trim();
}

qint64 MirtImageDiskCache::sizeOnDisk() {
    scan();
    return _total;
}

void MirtImageDiskCache::scan() {
    if (_total >= 0) return;
    _total = 0;
    for (const auto& info : QDir(_dir).entryInfoList(QDir::Files)) _total += info.size();
}

void MirtImageDiskCache::trim() {
    if (_total <= _maxBytes) return;
    auto files = QDir(_dir).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);  // oldest first
    for (const auto& info : files) {
        // With a cap of 100 and files of 40, 50 and 30, oldest first, the total of 120 drops to 80
        // after one removal and the loop stops. A file that cannot be removed stays in the total.
        if (_total <= _maxBytes) break;
        if (QFile::remove(info.absoluteFilePath())) _total -= info.size();
    }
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
    // Widened before multiplying: 100000 by 100000 overflows an int. Exactly maxSourcePixels still
    // passes.
    if (static_cast<qint64>(size.width()) * size.height() > limits.maxSourcePixels) {
        throw MirtImageDecodeError(u"image too large: "_s + QString::number(size.width()) + u'x' +
                                   QString::number(size.height()));
    }
    MirtDecodedImage out;
    out.sourceSize = size;
    const bool animated = reader.supportsAnimation() && reader.imageCount() > 1;
    if (decodeWidth > 0 && decodeWidth < size.width()) {
        // Rounds to the nearest pixel: 640 by 427 at width 320 gives (136640 + 320) / 640 = 214. A
        // very flat picture, such as 1000 by 2 at width 100, comes to 0 and is raised to 1.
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
    QHash<QString, SharedTask<QByteArray>> inflight;
    MirtDecodeLimits limits;
    bool disposed = false;
};

namespace {

QString memoryKey(const QString& key, int decodeWidth) {
    return key + u'@' + QString::number(std::max(0, decodeWidth));
}

// What runs after a wait touches only the shared state: the loader may be gone.
QCoro::Task<QByteArray> fetchBytes(std::shared_ptr<MirtImageLoader::State> s, QString key,
                                   QUrl url) {
    if (s->disk) {
        QByteArray stored = s->disk->read(key);
        if (!stored.isEmpty()) co_return stored;
    }
    if (!s->fetcher) {
        throw MirtMediaFetchError(MirtMediaFetchError::Kind::cancelled, u"no fetcher"_s);
    }
    auto fetch = s->fetcher->get(url);
    const MirtMediaResponse response = co_await std::move(fetch);
    if (s->disk && !s->disposed) s->disk->write(key, response.bytes);
    co_return QByteArray(response.bytes);
}

QCoro::Task<MirtDecodedImage> loadImage(std::shared_ptr<MirtImageLoader::State> s, QUrl url,
                                        int decodeWidth) {
    const QString key = mirtImageCacheKey(url);
    const QString memKey = memoryKey(key, decodeWidth);
    if (const auto* hit = s->memory.object(memKey)) co_return MirtDecodedImage(*hit);
    SharedTask<QByteArray> shared = s->inflight.value(key);
    if (!shared.isValid()) {
        shared = SharedTask<QByteArray>(fetchBytes(s, key, url));
        // A fetch that finished at once, as on a disk hit, has nothing left to share and stays out
        // of the table.
        if (!shared.isDone()) s->inflight.insert(key, shared);
    }
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await shared;
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiters get here after a failure too, so that a later load starts afresh. The comparison
    // keeps a waiter that resumes late from removing a newer fetch under the same key.
    if (s->inflight.value(key) == shared) s->inflight.remove(key);
    if (failure) std::rethrow_exception(failure);
    MirtDecodedImage decoded = mirtDecodeImage(bytes, decodeWidth, s->limits);
    if (!s->disposed) {
        // The cache owns its copy and drops it at once when the cost exceeds the maximum, so the
        // caller gets its own. A picture of 400 by 300 at 4 bytes a pixel costs 480000 / 1024 + 1
        // = 469.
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
    _state->disposed = true;
    // Running loads may keep the state alive, so the pictures are freed here.
    _state->memory.clear();
}

void MirtImageLoader::setDecodeLimits(const MirtDecodeLimits& limits) { _state->limits = limits; }

QCoro::Task<MirtDecodedImage> MirtImageLoader::load(QUrl url, int decodeWidth) {
    return loadImage(_state, std::move(url), decodeWidth);
}

std::optional<MirtDecodedImage> MirtImageLoader::cached(const QUrl& url, int decodeWidth) const {
    if (const auto* hit = _state->memory.object(memoryKey(mirtImageCacheKey(url), decodeWidth))) {
        return *hit;
    }
    return std::nullopt;
}
