/*
 * Downloads each avatar picture once for all its users and hands it out as a centred square or as
 * a ready-made circle. A caller turns its URL into a key with addressOf, calls request, and reads
 * picture or circle once arrived has been emitted for that key; failed reports the other outcome.
 * request passes over addresses that are cached, in flight or remembered as failed, and onFinished
 * moves an address from in flight to one of the other two, or to neither after a connection
 * failure. The cache is bounded by cost, so a picture can drop out and be requested again.
 */
#include "features/chat/views/mirt_avatar_images.h"

#include "core/utils/error_reporter.h"
#include "core/utils/image_load_error.h"
#include "core/widgets/image_cache.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The largest avatar drawn is 80 px across at twice the pixel ratio; a bigger source is
// decoded smaller so that a kept picture stays small.
constexpr int kAvatarSourceSide = 192;
// Room avatars are at most 5 MB; more than this is not an avatar.
constexpr qint64 kAvatarMaxBytes = 8LL * 1024 * 1024;
// In KiB, the unit of avatarCostKib. A 192 px square picture costs 288, so about 113 of them fit.
constexpr int kAvatarMemoryKib = 32 * 1024;
constexpr qsizetype kAvatarMaxFailed = 512;

// The width to decode at so that the shorter side is no smaller than kAvatarSourceSide.
int avatarDecodeWidth(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Reads the size from the image header, without decoding the pixels.
    const QSize size = QImageReader(&buffer).size();
    // The result is 0 when the size cannot be read, and also when the shorter side already fits.
    if (!size.isValid() || size.isEmpty()) return 0;
    const int shorter = std::min(size.width(), size.height());
    if (shorter <= kAvatarSourceSide) return 0;
    // An 800 x 400 source gives 800 * 192 / 400 = 384, so it is decoded at 384 x 192. Rounding up
    // keeps the shorter side from falling below the limit.
    return int(std::ceil(qreal(size.width()) * kAvatarSourceSide / shorter));
}

// The centred square: an avatar covers its circle, so the rest is never drawn.
QImage avatarSquare(const QImage& image) {
    const int side = std::min(image.width(), image.height());
    if (image.isNull() || image.width() == image.height()) return image;
    // A 384 x 192 image is cut from x = 96, which drops the same width on both sides.
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

int avatarCostKib(const QPixmap& picture) {
    // Room for the circles kept beside it.
    return std::max(1, int(2 * qint64(picture.width()) * picture.height() * 4 / 1024));
}

// A QPointer turns null when the application object deletes the instance, so shared() never
// returns a dangling one.
QPointer<MirtAvatarImages>& avatarImagesInstance() {
    static QPointer<MirtAvatarImages> instance;
    return instance;
}

}  // namespace

MirtAvatarImages& MirtAvatarImages::shared() {
    auto& instance = avatarImagesInstance();
    if (!instance) {
        instance = new MirtAvatarImages;
        // The application object owns the instance and deletes it together with its network
        // manager.
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

MirtAvatarImages::MirtAvatarImages() { _pictures.setMaxCost(kAvatarMemoryKib); }

MirtAvatarImages::~MirtAvatarImages() {
    const auto replies = std::exchange(_inFlight, {});
    for (QNetworkReply* reply : replies) {
        // Aborting emits finished, which would call into this half-destroyed object if the reply
        // were still connected.
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

// The key for all other calls. It is empty for a missing, blank, invalid or non-HTTP address, and
// request ignores an empty key.
QString MirtAvatarImages::addressOf(const std::optional<QString>& url) {
    if (!url || url->trimmed().isEmpty()) return {};
    const QUrl absolute(mirtAbsoluteUrlOrEmpty(*url));
    if (!absolute.isValid() || (absolute.scheme() != u"http" && absolute.scheme() != u"https"))
        return {};
    return absolute.toString(QUrl::FullyEncoded);
}

QPixmap MirtAvatarImages::picture(const QString& address) {
    // A lookup also marks the entry as recently used, so pictures in use are evicted last.
    const Entry* entry = _pictures.object(address);
    return entry ? entry->picture : QPixmap();
}

QPixmap MirtAvatarImages::circle(const QString& address, int diameter, qreal devicePixelRatio) {
    // The cache owns the entry; the pointer holds only until the cache next inserts or removes
    // something, which does not happen in this method.
    Entry* entry = _pictures.object(address);
    if (!entry || diameter <= 0) return {};
    const int side = std::max(1, qRound(diameter * devicePixelRatio));
    if (const auto kept = entry->circles.constFind(side); kept != entry->circles.cend())
        return *kept;
    // Few sizes are ever drawn; a stray one does not push the common ones out.
    if (entry->circles.size() >= 4) entry->circles.clear();
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is tagged and copied into the cache.
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath round;
        round.addEllipse(QRectF(0, 0, side, side));
        p.setClipPath(round);
        const QPixmap cover = entry->picture.scaled(QSize(side, side), Qt::KeepAspectRatioByExpanding,
                                                    Qt::SmoothTransformation);
        p.drawPixmap((side - cover.width()) / 2, (side - cover.height()) / 2, cover);
    }
    // Set after the drawing, since the code above works in physical pixels.
    out.setDevicePixelRatio(devicePixelRatio);
    entry->circles.insert(side, out);
    return out;
}

void MirtAvatarImages::request(const QString& address) {
    if (address.isEmpty() || _inFlight.contains(address) || _failedSet.contains(address) ||
        _pictures.contains(address))
        return;
    if (!_network) _network = new QNetworkAccessManager(this);
    QNetworkReply* reply = _network->get(QNetworkRequest(QUrl(address)));
    _inFlight.insert(address, reply);
    // Counts the bytes as they arrive, so the limit does not rest on an announced length. The
    // property has to be set before abort(), which emits finished at once, and onFinished needs it
    // to tell this case from a connection failure.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kAvatarMaxBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address] { onFinished(reply, address); });
}

void MirtAvatarImages::onFinished(QNetworkReply* reply, const QString& address) {
    reply->deleteLater();
    // Only the reply registered for the address may settle it.
    if (_inFlight.value(address) != reply) return;
    _inFlight.remove(address);
    const QUrl url = reply->request().url();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool tooLarge = reply->property("tooLarge").toBool();
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray bytes = reply->readAll();
        QPixmap picture;
        try {
            picture = QPixmap::fromImage(
                avatarSquare(mirtDecodeImage(bytes, avatarDecodeWidth(bytes)).image));
        } catch (const MirtImageDecodeError&) {
            // Reported below as bytes that are not an image.
        }
        if (!picture.isNull()) {
            // The cache takes ownership of the entry. Its circles start empty and are drawn on
            // demand by circle().
            _pictures.insert(address, new Entry{picture, {}}, avatarCostKib(picture));
            // Emitted after the insert, so that a slot can read the picture straight away.
            Q_EMIT arrived(address);
            return;
        }
    }
    QString failure;
    // An answer from the server, or a body over the limit, bars the address from later requests. A
    // connection failure does not, so the next request tries again.
    if (status > 0 || tooLarge) {
        rememberFailure(address);
        failure = tooLarge ? u"too large, "_s + ErrorReporter::addressForLog(url)
                  : status >= 200 && status <= 299
                      ? u"not an image, "_s + ErrorReporter::addressForLog(url)
                      : MirtImageLoadError(status, url).message();
    } else {
        // The network layer's own text names the whole address: only its code is kept.
        failure = u"network error "_s + QString::number(int(reply->error())) + u", "_s +
                  ErrorReporter::addressForLog(url);
    }
    mirtSpawn(ErrorReporter::log(u"[Image] 圖片載入失敗："_s + failure));
    // Sent for both kinds of failure, after the address has left _inFlight, so a slot may call
    // request again.
    Q_EMIT failed(address);
}

void MirtAvatarImages::rememberFailure(const QString& address) {
    if (_failedSet.contains(address)) return;
    // Drops the oldest failure once the limit is reached; list and set must change together to
    // hold the same addresses.
    if (_failedOrder.size() >= kAvatarMaxFailed) _failedSet.remove(_failedOrder.takeFirst());
    _failedOrder.append(address);
    _failedSet.insert(address);
}
