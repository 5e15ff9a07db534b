/*
 * Paints round avatars and their presence dots. The avatar stores an address while the pixels stay
 * in the process-wide MirtAvatarImages: setImageUrl asks for a picture, the arrived signal
 * triggers a repaint, and paintEvent takes a circle cut for its size and pixel ratio. Without a
 * circle, painting falls back to the asset, then the icon, then the initial. An address held in
 * _failedUrl is neither requested nor drawn.
 */
#include "features/chat/views/avatar/mirt_avatar.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/views/avatar/mirt_avatar_images.h"
#include "foundation/text/text.h"

#include <algorithm>
#include <utility>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

using namespace Qt::StringLiterals;

MirtAvatar::MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _radius(radius) {
    auto& images = MirtAvatarImages::shared();
    // The signal carries the address of whichever picture came in, so each avatar compares it with
    // its own. Passing this as context ends the connection with the widget.
    connect(&images, &MirtAvatarImages::arrived, this, [this](const QString& address) {
        if (address == _url) update();
    });
    connect(&images, &MirtAvatarImages::failed, this, [this](const QString& address) {
        // A passing failure keeps the fallback until the back-off is over.
        if (address == _url && MirtAvatarImages::shared().hasFailed(address)) _failedUrl = address;
    });
    // Asks again once the back-off is over; otherwise the fallback would stay until some other
    // repaint or a new address.
    connect(&images, &MirtAvatarImages::retryDue, this, [this](const QString& address) {
        if (address == _url && _url != _failedUrl) MirtAvatarImages::shared().request(_url);
    });
    relayout();
    setImageUrl(imageUrl);
}

void MirtAvatar::relayout() {
    // The extra pixel makes room for the dot, which ends one pixel beyond the circle: radius 20
    // gives 40, or 41 with a presence. sizeHint repeats this formula and must change with it.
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
    relayout();
}

void MirtAvatar::setIcon(const QString& iconName) {
    _icon = iconName;
    update();
}

void MirtAvatar::setAssetName(const QString& assetName) {
    // Clearing first keeps the previous picture from staying when the new name is empty or can't
    // be loaded.
    _asset = QPixmap();
    // Failures of the app's own pictures are ignored: the fallback shows.
    if (!assetName.isEmpty() && !_asset.load(u":/"_s + assetName)) _asset.load(assetName);
    update();
}

void MirtAvatar::setImageUrl(const std::optional<QString>& imageUrl) {
    const QString address = MirtAvatarImages::addressOf(imageUrl);
    if (address == _url) return;
    _url = address;
    update();
    if (_url.isEmpty() || _url == _failedUrl) return;
    auto& images = MirtAvatarImages::shared();
    // The address may have failed before this avatar took it, so the failed signal has already
    // gone out and the result is copied here.
    if (images.hasFailed(_url)) {
        _failedUrl = _url;
        return;
    }
    images.request(_url);
}

bool MirtAvatar::hasImage() const {
    return !_url.isEmpty() && !MirtAvatarImages::shared().picture(_url).isNull();
}

MirtAvatar::~MirtAvatar() = default;

QString MirtAvatar::initial() const { return mirtAvatarInitial(_name); }

QString mirtAvatarInitial(const QString& name) {
    // Controls and direction marks are not a character anyone can read.
    const QString trimmed = mirtCleanDisplayText(QStringView(name).trimmed(), 64).trimmed();
    if (trimmed.isEmpty()) return u"?"_s;
    // A grapheme can span several QChars, such as an emoji stored as a surrogate pair, so taking a
    // single QChar could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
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
    p.save();
    p.setClipPath(circle);
    p.fillRect(circleRect, colors.primaryContainer.isValid() ? colors.primaryContainer : colors.primary);
    QPixmap image;
    if (!_url.isEmpty() && _url != _failedUrl) {
        // Asking from a repaint starts no second load: request returns at once while the address
        // is loading, has failed for good or is backing off.
        auto& images = MirtAvatarImages::shared();
        image = images.circle(_url, circleRect.width(), devicePixelRatioF());
        // A picture the cache let go of is asked for again.
        if (image.isNull()) images.request(_url);
    }
    if (!image.isNull()) {
        // The pixmap carries its pixel ratio, so it is placed by its corner alone: for radius 20
        // at ratio 2, 80 device pixels cover 40 logical ones.
        p.drawPixmap(circleRect.topLeft(), image);
    } else if (!_asset.isNull()) {
        p.drawPixmap(circleRect, _asset.scaled(circleRect.size() * devicePixelRatioF(),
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
            // Radius 20 gives 17 px; the floor acts from radius 6 down, where 5.1 would round to
            // 5.
            f.setPixelSize(std::max(6, qRound(0.85 * _radius)));
            f.setWeight(QFont::Medium);
            p.setFont(f);
            p.setPen(fg);
            p.drawText(circleRect, Qt::AlignCenter, initial());
        }
    }
    // The circle clip must be lifted before the dot is drawn, as it would cut off the dot's outer
    // edge.
    p.restore();
    if (_presence) {
        const int d = mirtPresenceDotSize(_radius);
        // For radius 20 the dot is 12 px wide and spans 29 to 41, flush with the widget's bottom
        // right corner.
        const QRectF dot(2 * _radius + 1 - d, 2 * _radius + 1 - d, d, d);
        MirtPresenceDot::paintDot(p, dot, colors.surface, *mirtPresenceColor(this, _presence));
    }
}

// Radius 10 gives 6, raised to 10; radius 20 gives 12; radius 30 gives 18, cut to 16.
int mirtPresenceDotSize(int radius) { return std::clamp(qRound(0.6 * radius), 10, 16); }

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
    // Offline has no fixed colour and goes on to the theme lookup below, which takes onSurface
    // when the outline colour isn't valid.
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

void MirtPresenceDot::paintDot(QPainter& p, const QRectF& rect, const QColor& ring, const QColor& fill) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(rect);
    p.setBrush(fill);
    // The fill covers all but a 2 px rim of the ring circle, so a 12 px dot has an 8 px centre.
    p.drawEllipse(rect.adjusted(2, 2, -2, -2));
    p.restore();
}

void MirtPresenceDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour is empty only without a presence, and this widget's _presence isn't optional, so
    // there is a value to dereference.
    paintDot(p, QRectF(rect()), AppTheme::of(this).colors.surface, *mirtPresenceColor(this, _presence));
}
