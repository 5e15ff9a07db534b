#include "features/chat/views/avatar/mirt_avatar_images.h"

#include "core/utils/error_reporter.h"
#include "core/utils/image_load_error.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <iterator>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The largest avatar drawn is 80 px across at twice the pixel ratio; pictures are kept as
// squares of at most this side. Decoded this wide, a picture up to 3:1 still covers it.
constexpr int kAvatarSourceSide = 192;
constexpr int kAvatarDecodeWidth = 3 * kAvatarSourceSide;
// Room avatars are at most 5 MB; more than this is not an avatar.
constexpr qint64 kAvatarMaxBytes = 8LL * 1024 * 1024;
constexpr int kAvatarMemoryKib = 32 * 1024;
constexpr qsizetype kAvatarMaxFailed = 512;

// The centred square, at most kAvatarSourceSide across: an avatar covers its circle, so the
// rest is never drawn.
QImage avatarSquare(const QImage& image) {
    if (image.isNull()) return image;
    const int side = std::min(image.width(), image.height());
    QImage square = image.width() == image.height()
        ? image
        : image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    if (side <= kAvatarSourceSide) return square;
    return square.scaled(kAvatarSourceSide, kAvatarSourceSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int avatarCostKib(const QPixmap& picture) {
    // Room for the circles kept beside it.
    return std::max(1, int(2 * qint64(picture.width()) * picture.height() * 4 / 1024));
}

QPointer<MirtAvatarImages>& avatarImagesInstance() {
    static QPointer<MirtAvatarImages> instance;
    return instance;
}

}  // namespace

MirtAvatarImages& MirtAvatarImages::shared() {
    auto& instance = avatarImagesInstance();
    if (!instance) {
        instance = new MirtAvatarImages;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

MirtAvatarImages::MirtAvatarImages() { _pictures.setMaxCost(kAvatarMemoryKib); }

MirtAvatarImages::~MirtAvatarImages() = default;

QString MirtAvatarImages::addressOf(const std::optional<QString>& url) {
    if (!url || url->trimmed().isEmpty()) return {};
    const QUrl absolute(mirtAbsoluteUrlOrEmpty(*url));
    if (!absolute.isValid() || (absolute.scheme() != u"http" && absolute.scheme() != u"https"))
        return {};
    return absolute.toString(QUrl::FullyEncoded);
}

QPixmap MirtAvatarImages::picture(const QString& address) {
    const Entry* entry = _pictures.object(address);
    return entry ? entry->picture : QPixmap();
}

QPixmap MirtAvatarImages::circle(const QString& address, int diameter, qreal devicePixelRatio) {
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
    out.setDevicePixelRatio(devicePixelRatio);
    entry->circles.insert(side, out);
    return out;
}

void MirtAvatarImages::request(const QString& address) {
    if (address.isEmpty() || _inFlight.contains(address) || _failedSet.contains(address) ||
        _pictures.contains(address))
        return;
    if (const auto retry = _retries.find(address);
        retry != _retries.end() && clock().nowMs() < retry->second.notBeforeMs)
        return;
    if (!_loader) {
        MirtMediaFetchSettings settings;
        settings.maxBytes = kAvatarMaxBytes;
        _fetcher = std::make_unique<MirtMediaFetcher>(MirtClock::system(), settings);
        // Memory only, and next to nothing kept there: the squares below are the pictures kept.
        _loader = std::make_unique<MirtImageLoader>(*_fetcher, nullptr, 1);
    }
    _inFlight.insert(address);
    mirtSpawn(fetch(this, address), u"avatar picture"_s);
}

QCoro::Task<void> MirtAvatarImages::fetch(QPointer<MirtAvatarImages> self, QString address) {
    const QUrl url(address);
    MirtDecodedImage decoded;
    std::exception_ptr failure;
    try {
        auto loading = self->_loader->load(url, kAvatarDecodeWidth);
        decoded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->_inFlight.remove(address);
    if (!failure) {
        const QPixmap picture = QPixmap::fromImage(avatarSquare(decoded.image));
        if (!picture.isNull()) {
            self->_retries.erase(address);
            self->_pictures.insert(address, new Entry{picture, {}}, avatarCostKib(picture));
            Q_EMIT self->arrived(address);
            co_return;
        }
    }
    // A refusal or an answer that is not a picture is kept for good; a server error or a failed
    // connection passes, so it is tried again later.
    QString text = u"not an image, "_s + ErrorReporter::addressForLog(url);
    bool keep = true;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const MirtMediaFetchError& error) {
        if (error.kind() == MirtMediaFetchError::Kind::cancelled) co_return;  // closing
        if (const auto status = error.statusCode()) {
            text = MirtImageLoadError(*status, url).message();
            keep = *status < 500;
        } else if (error.kind() == MirtMediaFetchError::Kind::tooLarge) {
            text = u"too large, "_s + ErrorReporter::addressForLog(url);
        } else {
            keep = false;
            text = u"network error, "_s + ErrorReporter::addressForLog(url);
        }
    } catch (const MirtImageDecodeError&) {
    } catch (...) {
        keep = false;
        text = u"failed, "_s + ErrorReporter::addressForLog(url);
    }
    if (keep) {
        self->_retries.erase(address);
        self->rememberFailure(address);
    } else {
        self->backOff(address);
    }
    mirtSpawn(ErrorReporter::log(u"[Image] 圖片載入失敗："_s + text));
    Q_EMIT self->failed(address);
}

void MirtAvatarImages::rememberFailure(const QString& address) {
    if (_failedSet.contains(address)) return;
    if (_failedOrder.size() >= kAvatarMaxFailed) _failedSet.remove(_failedOrder.takeFirst());
    _failedOrder.append(address);
    _failedSet.insert(address);
}

MirtClock& MirtAvatarImages::clock() const {
    MirtClock* clock = _clock.get();
    return clock ? *clock : MirtClock::system();
}

void MirtAvatarImages::backOff(const QString& address) {
    Retry& retry = _retries[address];
    if (retry.failures >= int(std::size(kRetryDelaysMs))) {
        _retries.erase(address);
        rememberFailure(address);
        return;
    }
    const qint64 delay = kRetryDelaysMs[retry.failures++];
    retry.notBeforeMs = clock().nowMs() + delay;
    // The timer is ours: it dies with the entry or with this object.
    retry.timer = clock().timer(delay, [this, address] { Q_EMIT retryDue(address); });
}
