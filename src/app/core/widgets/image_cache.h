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

// The cache key of an image address: the address without its signature, so that the same file
// under freshly signed links is fetched and stored once. Drops the fragment and the query
// parameters that sign or date a link (exp, sig, signature, expires, token, policy,
// key-pair-id, and the X-Amz- and X-Goog- families); keeps every other parameter.
QString mirtImageCacheKey(const QUrl& url);

// Image bytes on disk under hashed file names, trimmed to a size cap by last use.
class MirtImageDiskCache {
public:
    MirtImageDiskCache(QString directory, qint64 maxBytes);

    QString directory() const { return _dir; }
    // Empty when absent or unreadable. A hit counts as a use.
    QByteArray read(const QString& key);
    // Written whole or not at all; then the oldest files go until the cap holds.
    void write(const QString& key, const QByteArray& bytes);
    qint64 sizeOnDisk();
    QString pathOf(const QString& key) const;

private:
    void scan();
    void trim();

    QString _dir;
    qint64 _maxBytes;
    qint64 _total = -1;  // unknown until the first scan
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
// the media fetcher (one fetch per cache key, however many ask at once), then decodes them.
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
