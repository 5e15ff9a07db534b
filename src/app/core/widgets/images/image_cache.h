#pragma once

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <memory>

class MirtMediaFetcher;
class SerialExecutor;

// The cache key of an image address: the address without its signature, so that the same file
// under freshly signed links is fetched and stored once. Drops the fragment and the query
// parameters that sign or date a link (exp, sig, signature, expires, token, policy,
// key-pair-id, and the X-Amz- and X-Goog- families); keeps every other parameter.
QString mirtImageCacheKey(const QUrl& url);

// Image bytes on disk under hashed file names, trimmed to a size cap by last use.
// The blocking calls are safe from any thread. The UI uses the tasks: they run the same calls on
// a pool thread, one at a time in the order they were asked for (a read asked after a write of
// the same key sees it), and complete on the UI loop. The cache may go while one runs; what is
// still queued then ends as a miss.
class MirtImageDiskCache {
public:
    MirtImageDiskCache(QString directory, qint64 maxBytes);
    ~MirtImageDiskCache();
    MirtImageDiskCache(const MirtImageDiskCache&) = delete;
    MirtImageDiskCache& operator=(const MirtImageDiskCache&) = delete;

    QString directory() const;
    // Empty when absent or unreadable. A hit counts as a use. Blocks on the file.
    QByteArray read(const QString& key);
    // Written whole or not at all; then the oldest files go until the cap holds. Blocks.
    void write(const QString& key, const QByteArray& bytes);
    qint64 sizeOnDisk();
    QString pathOf(const QString& key) const;

    // read and write off the UI thread. Never throw: a failure reads as a miss.
    QCoro::Task<QByteArray> readAsync(QString key);
    QCoro::Task<void> writeAsync(QString key, QByteArray bytes);
    QCoro::Task<qint64> sizeOnDiskAsync();

    // What the pool threads share with the cache; it outlives the cache while they use it.
    struct Files;

private:
    std::shared_ptr<Files> _files;
    std::unique_ptr<SerialExecutor> _lane;
};

// Limits of a decode from untrusted bytes; the declared size is checked before any pixel is read.
struct MirtDecodeLimits {
    qint64 maxSourcePixels = 100'000'000;
    int allocationLimitMb = 256;
};

class MirtImageDecodeError : public MirtError {
public:
    using MirtError::MirtError;
};

struct MirtDecodedImage {
    QImage image;        // the first frame for an animation
    QByteArray animated;  // the encoded bytes when there is more than one frame
    QSize sourceSize;
};

// Decodes bytes at most decodeWidth pixels wide (0: as they are; never enlarged), the height in
// proportion. Throws MirtImageDecodeError.
MirtDecodedImage mirtDecodeImage(const QByteArray& bytes, int decodeWidth,
                                 const MirtDecodeLimits& limits = {});

// Loads pictures by address: decoded ones from memory, bytes from the disk cache, else through
// the media fetcher (one fetch per cache key, however many ask at once), then decodes them on a
// pool thread. Disk reads and writes go through the disk cache's tasks, so no file is touched on
// the UI thread. When the loader goes, its fetches are aborted and loads still waiting end with
// a cancelled MirtMediaFetchError.
class MirtImageLoader : public QObject {
    Q_OBJECT
public:
    // disk may be null (memory only). The fetcher must outlive the loader.
    MirtImageLoader(MirtMediaFetcher& fetcher, std::shared_ptr<MirtImageDiskCache> disk,
                    qint64 memoryBytes = 64LL * 1024 * 1024, QObject* parent = nullptr);
    ~MirtImageLoader() override;

    void setDecodeLimits(const MirtDecodeLimits& limits);
    // Throws MirtMediaFetchError (with the HTTP status) or MirtImageDecodeError.
    QCoro::Task<MirtDecodedImage> load(QUrl url, int decodeWidth = 0);
    // Decoded pictures at hand without waiting (none when not in memory).
    std::optional<MirtDecodedImage> cached(const QUrl& url, int decodeWidth = 0) const;

    // What the loader shares with its running loads, which may outlive it.
    struct State;

private:
    std::shared_ptr<State> _state;
};
