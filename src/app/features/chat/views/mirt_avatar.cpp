/*
 * Draws a round avatar from the best source at hand: the downloaded picture, then a bundled one,
 * then an icon, then the first grapheme of the name, with an optional presence dot over the
 * corner. setImageUrl normalises the address and starts the download, onLoaded keeps the picture
 * or records the failure, and paintEvent chooses among what is there at that moment. Each avatar
 * has its own reply, while addresses that a server failed are shared through one bounded set.
 */
#include "features/chat/views/mirt_avatar.h"

#include "core/config/theme/app_theme.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/mirt_icons.h"
#include "core/utils/image_load_error.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>

#include <algorithm>
#include <utility>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using namespace Qt::StringLiterals;

namespace {

// Addresses whose server answered with a failure (a status or bytes that are not an image).
// Kept for the process, so that views rebuilt again and again ask only once; a connection that
// failed is not kept here, so that a later avatar tries again once the network is back.
class FailedAddresses {
public:
    bool contains(const QString& url) const { return _set.contains(url); }
    void add(const QString& url) {
        // A duplicate in _order would break the pair: evicting its older copy would take the
        // address out of _set while the list still holds it.
        if (_set.contains(url)) return;
        // The oldest address goes first: with 512 kept, the next new one drops the first, which
        // may then be fetched again.
        if (_order.size() >= kMax) _set.remove(_order.takeFirst());
        _order.append(url);
        _set.insert(url);
    }

private:
    static constexpr qsizetype kMax = 512;
    QSet<QString> _set;
    QStringList _order;
};

FailedAddresses& failedAddresses() {
    static FailedAddresses addresses;
    return addresses;
}

}  // namespace

MirtAvatar::MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _radius(radius) {
    relayout();
    setImageUrl(imageUrl);
}

void MirtAvatar::relayout() {
    // The extra pixel is for the presence dot, whose right and bottom edges lie at 2 * _radius +
    // 1: radius 20 gives a side of 40, or 41 with a presence.
    const int side = 2 * _radius + (_presence ? 1 : 0);
    setFixedSize(side, side);
    update();
}

QSize MirtAvatar::sizeHint() const {
    const int side = 2 * _radius + (_presence ? 1 : 0);
    return {side, side};
}

void MirtAvatar::setPresence(std::optional<MirtPresence> presence) {
    if (_presence == presence) return;
    _presence = presence;
    // Gaining or losing a presence changes the fixed size, so a repaint alone would not do.
    relayout();
}

void MirtAvatar::setIcon(const QString& iconName) {
    _icon = iconName;
    update();
}

void MirtAvatar::setAssetName(const QString& assetName) {
    _asset = QPixmap();
    // Failures of the app's own pictures are ignored: the fallback shows.
    if (!assetName.isEmpty() && !_asset.load(u":/"_s + assetName)) _asset.load(assetName);
    update();
}

void MirtAvatar::setImageUrl(const std::optional<QString>& imageUrl) {
    // Stays empty for a missing, blank, invalid or non-HTTP address; an empty address then clears
    // the picture without a request.
    QString address;
    if (imageUrl && !imageUrl->trimmed().isEmpty()) {
        const QUrl url(mirtAbsoluteUrlOrEmpty(*imageUrl));
        if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https")) {
            address = url.toString(QUrl::FullyEncoded);
        }
    }
    // Setting the same address again keeps the picture and lets a running download go on.
    if (address == _url) return;
    if (_reply) {
        QNetworkReply* old = std::exchange(_reply, nullptr);
        // abort() emits finished at once, so the old reply is disconnected first. onLoaded then
        // never sees it, which is why it has to be released here.
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    _url = address;
    _image = QPixmap();
    update();
    // _failedUrl also holds an address whose connection failed, which the shared set leaves out.
    if (_url.isEmpty() || _url == _failedUrl) return;
    if (failedAddresses().contains(_url)) {
        _failedUrl = _url;
        return;
    }
    // Created at the first real download, so an avatar without an address carries no network
    // manager.
    if (!_network) _network = new QNetworkAccessManager(this);
    _reply = _network->get(QNetworkRequest(QUrl(_url)));
    QNetworkReply* reply = _reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onLoaded(reply); });
}

void MirtAvatar::onLoaded(QNetworkReply* reply) {
    reply->deleteLater();
    // Only the current reply may change the picture. The release above comes first, so a reply
    // turned away here is freed too.
    if (reply != _reply) return;
    _reply = nullptr;
    const QUrl url = reply->request().url();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QPixmap image;
    if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->readAll())) {
        _image = image;
        update();
        return;
    }
    // No repaint is needed on failure: setImageUrl cleared _image when it started the download, so
    // the fallback already shows.
    _failedUrl = url.toString(QUrl::FullyEncoded);
    QString failure;
    // The status is 0 when no HTTP answer came. A 404, or a 200 whose bytes do not decode, is
    // remembered for the process; a refused connection is remembered by this avatar only.
    if (status > 0) {
        failedAddresses().add(_failedUrl);
        failure = status >= 200 && status <= 299
                      ? u"not an image, "_s + ErrorReporter::addressForLog(url)
                      : MirtImageLoadError(status, url).message();
    } else {
        // The network layer's own text names the whole address: only its code is kept.
        failure = u"network error "_s + QString::number(int(reply->error())) + u", "_s +
                  ErrorReporter::addressForLog(url);
    }
    mirtSpawn(ErrorReporter::log(u"[Image] 圖片載入失敗："_s + failure));
}

MirtAvatar::~MirtAvatar() = default;

QString MirtAvatar::initial() const { return mirtAvatarInitial(_name); }

QString mirtAvatarInitial(const QString& name) {
    // Controls and direction marks are not a character anyone can read.
    const QString trimmed = mirtCleanDisplayText(QStringView(name).trimmed(), 64).trimmed();
    if (trimmed.isEmpty()) return u"?"_s;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    // The first grapheme may span several code units: "e" followed by a combining accent ends at 2
    // and stays whole.
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1);
}

void MirtAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& colors = AppTheme::of(this).colors;
    const QRect circleRect(0, 0, 2 * _radius, 2 * _radius);
    QPainterPath circle;
    circle.addEllipse(QRectF(circleRect));
    // The clip to the circle must end before the presence dot is drawn, or the dot would be cut
    // off at the corner.
    p.save();
    p.setClipPath(circle);
    // Painted under pictures as well, so it shows through their transparent parts.
    p.fillRect(circleRect, colors.primaryContainer.isValid() ? colors.primaryContainer : colors.primary);
    const QPixmap& picture = !_image.isNull() ? _image : _asset;
    if (!picture.isNull()) {
        p.drawPixmap(circleRect, picture.scaled(circleRect.size() * devicePixelRatioF(),
                                                Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    } else {
        const QColor fg =
            colors.onPrimaryContainer.isValid() ? colors.onPrimaryContainer : colors.onPrimary;
        if (!_icon.isEmpty()) {
            const int side = qRound(1.1 * _radius);
            const QRect iconRect(circleRect.center() - QPoint(side / 2, side / 2), QSize(side, side));
            p.drawPixmap(iconRect, MirtIcons::pixmap(_icon, side, fg, devicePixelRatioF()));
        } else {
            QFont f = font();
            // Radius 20 gives 17 px letters; radius 5 would give 4 and is raised to 6.
            f.setPixelSize(std::max(6, qRound(0.85 * _radius)));
            f.setWeight(QFont::Medium);
            p.setFont(f);
            p.setPen(fg);
            p.drawText(circleRect, Qt::AlignCenter, initial());
        }
    }
    p.restore();
    if (_presence) {
        const int d = mirtPresenceDotSize(_radius);
        // With radius 20 the dot is 12 px wide and spans 29 to 41 on both axes, which ends exactly
        // at the widget's edge.
        const QRectF dot(2 * _radius + 1 - d, 2 * _radius + 1 - d, d, d);
        MirtPresenceDot::paintDot(p, dot, colors.surface, *mirtPresenceColor(this, _presence));
    }
}

// Radius 12 gives 7, raised to 10; radius 20 gives 12; radius 30 gives 18, cut to 16.
int mirtPresenceDotSize(int radius) { return std::clamp(qRound(0.6 * radius), 10, 16); }

// Empty only for an empty presence, which is what lets callers dereference the result once they
// hold a value. Offline leaves the switch and takes the outline colour of the theme, or onSurface
// when no valid outline is set.
std::optional<QColor> mirtPresenceColor(const QWidget* context, std::optional<MirtPresence> presence) {
    if (!presence) return std::nullopt;
    switch (*presence) {
    case MirtPresence::online: return QColor(0x00CA72);
    case MirtPresence::busy: return QColor(0xE44258);
    case MirtPresence::away: return QColor(0xFDAB3D);
    case MirtPresence::work:
    case MirtPresence::workOffline: return QColor(0x06B6D4);
    case MirtPresence::field:
    case MirtPresence::fieldOffline: return QColor(0x8B5CF6);
    case MirtPresence::leave:
    case MirtPresence::leaveOffline: return QColor(0xF472B6);
    case MirtPresence::offline: break;
    }
    const QColor outline = AppTheme::of(context).colors.outline;
    return outline.isValid() ? outline : AppTheme::of(context).colors.onSurface;
}

MirtPresenceDot::MirtPresenceDot(MirtPresence presence, int size, QWidget* parent)
    : QWidget(parent), _presence(presence), _size(size) {
    setFixedSize(size, size);
    setObjectName(u"presenceDot"_s);
}

void MirtPresenceDot::setPresence(MirtPresence presence) {
    if (_presence == presence) return;
    _presence = presence;
    update();
}

// The ring is a full disc with the fill laid over it 2 px further in: a 12 px dot gets an 8 px
// centre. The painter's state is restored because avatars pass in the painter they are still
// using.
void MirtPresenceDot::paintDot(QPainter& p, const QRectF& rect, const QColor& ring, const QColor& fill) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(rect);
    p.setBrush(fill);
    p.drawEllipse(rect.adjusted(2, 2, -2, -2));
    p.restore();
}

void MirtPresenceDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintDot(p, QRectF(rect()), AppTheme::of(this).colors.surface, *mirtPresenceColor(this, _presence));
}
