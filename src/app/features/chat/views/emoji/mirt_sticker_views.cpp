/*
 * Sizes, loads, animates and paints sticker pictures. The sticker view, the cover and the inline
 * image share one base: setUrl takes a picture from the factory's cache or starts the coroutine
 * run, both end in present, and paintEvent shows the result. The subclasses fix the widget's size,
 * choose the url and paint what stands in while there is no picture. A generation number, raised
 * with each accepted url, makes late loads drop out. Animated stickers run in a helper that pauses
 * while its host is out of sight and resumes with the next paint.
 */
#include "features/chat/views/emoji/mirt_sticker_views.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/spawn.h"

#include <QtCore/QBuffer>
#include <QtGui/QFontMetrics>
#include <QtGui/QMovie>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Shrinks the longer side to the given side but never enlarges: 400x200 with side 100 gives
// 100x50, while 50x40 stays as it is. Unknown dimensions give a square.
QSizeF mirtStickerDisplaySize(const MirtStickerRef& sticker, qreal side) {
    if (sticker.width <= 0 || sticker.height <= 0) return {side, side};
    const qreal k = std::min<qreal>(side / qreal(std::max(sticker.width, sticker.height)), 1.0);
    return {qreal(sticker.width) * k, qreal(sticker.height) * k};
}

// The ratio is held between 0.5 and 2, so a 300x100 sticker at height 20 is 40 wide, not 60. The
// text editor reserves room and places its pictures with this same function, so a change here
// moves both together.
qreal mirtInlineEmojiWidth(const MirtStickerRef& sticker, qreal height) {
    const qreal ratio = sticker.width >= 1 && sticker.height >= 1 ? qreal(sticker.width) / qreal(sticker.height) : 1.0;
    return std::clamp<qreal>(ratio, 0.5, 2.0) * height;
}

// An odd number of quarter turns swaps the sides: 300x200 becomes 200x300. Without a turn the same
// image is returned.
QImage mirtRotatedImage(const QImage& picture, std::optional<qint64> rotation) {
    const int turns = mirtQuarterTurns(rotation);
    if (turns == 0 || picture.isNull()) return picture;
    return picture.transformed(QTransform().rotate(90.0 * turns));
}

QImage mirtInlineEmojiFallback(QSizeF size, const QColor& colour, QFont font, qreal devicePixelRatio) {
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
    // The pixel buffer is scaled by the device ratio, while drawing below stays in logical units:
    // size 20x20 at ratio 2 gives 40x40 pixels. At least one pixel is kept, since a painter cannot
    // open on a null image.
    QImage image((size * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    font.setPixelSize(std::max(6, int(size.height() / 2)));
    const qreal advance = std::max<qreal>(1, QFontMetricsF(font).horizontalAdvance(u"[表情]"_s));
    // The text starts at half the height and shrinks if it is too wide. At 20x20 the font is 10
    // pixels; if the text then measures 40, the scale is 0.5 and the font 5. The floor of 4 wins
    // over fitting in very small boxes.
    const qreal scale = std::min<qreal>(1.0, size.width() / advance);
    font.setPixelSize(std::max(4, int(font.pixelSize() * scale)));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(QPointF(), size), Qt::AlignCenter, u"[表情]"_s);
    return image;
}

// Pads a picture with transparency to the shape of the box, so that stretching it there later does
// not distort it. 200x100 for a 20x20 box is drawn 20x10, starting 5 down. An empty size returns
// early, which also avoids dividing by zero below.
QImage mirtFitEmojiPicture(const QImage& picture, QSizeF size, qreal devicePixelRatio) {
    if (picture.isNull() || size.isEmpty()) return picture;
    const qreal pictureRatio = qreal(picture.width()) / qreal(picture.height());
    // Shapes within 2 percent count as equal and the picture is returned at its own resolution:
    // 101x100 for a square box differs by 1 percent.
    if (std::abs(pictureRatio / (size.width() / size.height()) - 1.0) < 0.02) return picture;
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
    QImage boxed((size * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    boxed.setDevicePixelRatio(ratio);
    boxed.fill(Qt::transparent);
    const QSizeF fitted = QSizeF(picture.size()).scaled(size, Qt::KeepAspectRatio);
    QPainter p(&boxed);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted),
                picture);
    return boxed;
}

// Takes Qt's general switch for interface effects as the sign: effects off means no motion. It is
// asked when a picture is presented, so a later change does not stop an animation already running.
bool mirtDesktopReducesMotion() { return !QApplication::isEffectEnabled(Qt::UI_General); }

// The movie reads its frames from the buffer as it plays, so both belong to this object, and the
// buffer is filled and opened before the movie gets it. The empty format lets Qt detect the type
// from the data.
MirtStickerAnimation::MirtStickerAnimation(const QByteArray& bytes, QWidget* host,
                                           std::function<void(const QImage&)> onFrame)
    : QObject(host), _host(host), _onFrame(std::move(onFrame)), _bytes(new QBuffer(this)) {
    _bytes->setData(bytes);
    _bytes->open(QIODevice::ReadOnly);
    _movie = new QMovie(_bytes, QByteArray(), this);
    connect(_movie, &QMovie::frameChanged, this, &MirtStickerAnimation::frameArrived);
    host->installEventFilter(this);
    _movie->start();
}

MirtStickerAnimation::~MirtStickerAnimation() {
    _movie->stop();
    if (_host) _host->removeEventFilter(this);
}

QImage MirtStickerAnimation::currentFrame() const { return _movie->currentImage(); }

bool MirtStickerAnimation::isValid() const { return _movie->isValid(); }

// Also true for a movie that has ended or never started, not just for a paused one.
bool MirtStickerAnimation::isPaused() const { return _movie->state() != QMovie::Running; }

// A widget scrolled out of its parent still counts as visible, so the visible region is tested
// too. The frame that triggers the pause is not passed on; currentFrame still returns it when the
// host paints again.
void MirtStickerAnimation::frameArrived() {
    // Frames nobody sees cost a decode each; the next paint asks for them again.
    if (!_host->isVisible() || _host->visibleRegion().isEmpty()) {
        _movie->setPaused(true);
        return;
    }
    if (_onFrame) _onFrame(_movie->currentImage());
}

bool MirtStickerAnimation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host) {
        if (event->type() == QEvent::Hide) _movie->setPaused(true);
        // Only a paused movie is resumed; one that has run to its end is not started again by a
        // repaint. The base class result is returned, so the host still handles the event itself.
        if (event->type() == QEvent::Paint && _movie->state() == QMovie::Paused) _movie->setPaused(false);
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// A theme may leave this colour unset; the general foreground colour then replaces it, here and in
// stickerOutline.
QColor stickerOutlineVariant(const QWidget* w) {
    const auto& c = AppTheme::of(w).colors;
    return c.outlineVariant.isValid() ? c.outlineVariant : c.onSurface;
}

QColor stickerOutline(const QWidget* w) {
    const auto& c = AppTheme::of(w).colors;
    return c.outline.isValid() ? c.outline : c.onSurface;
}

// Centres the icon in logical pixels, with a pixmap made for the screen's ratio. A side of 0 can
// arise when a very small widget's size is halved, and draws nothing.
void stickerDrawIcon(QPainter& p, const QWidget* w, const QString& name, int side, const QColor& color) {
    if (side <= 0) return;
    const QRect box(QPoint((w->width() - side) / 2, (w->height() - side) / 2), QSize(side, side));
    p.drawPixmap(box, MirtIcons::pixmap(name, side, color, w->devicePixelRatioF()));
}

}  // namespace

MirtStickerPicture::MirtStickerPicture(std::shared_ptr<MirtImageFactory> factory, QWidget* parent)
    : QWidget(parent), _factory(std::move(factory)) {}

void MirtStickerPicture::setUrl(const QString& url) {
    // Setting the same url again does nothing, so a failed load is not retried this way. A status
    // still empty lets the first call through even when both urls are empty, so that it reaches
    // the failed state.
    if (url == _url && _status != Status::empty) return;
    _url = url;
    // Raised before the cache is asked, so a load still running for the previous url is outdated
    // even when the new picture is at hand.
    const quint64 generation = ++_generation;
    if (url.isEmpty() || !_factory) {
        delete _animation;
        _animation = nullptr;
        _status = Status::failed;
        update();
        Q_EMIT statusChanged();
        return;
    }
    const QUrl address(url);
    const QString key = mirtStickerCacheKey(url);
    if (auto hit = _factory->cachedPicture(address, key)) {
        present(hit->image, hit->animated);
        return;
    }
    // The picture being replaced stays until the new one is ready.
    _status = _picture.isNull() ? Status::loading : _status;
    update();
    const QPointer<MirtStickerPicture> self(this);
    auto factory = _factory;
    mirtSpawn(run(self, factory, address, key, generation), u"sticker picture"_s);
}

// Static, holding the widget by QPointer and the rest by value, since the widget may be destroyed
// while the load runs.
QCoro::Task<void> MirtStickerPicture::run(QPointer<MirtStickerPicture> self,
                                          std::shared_ptr<MirtImageFactory> factory, QUrl address,
                                          QString key, quint64 generation) {
    MirtFactoryPicture picture;
    bool ok = true;
    try {
        auto loading = factory->loadPicture(address, key);
        picture = co_await loading;
    } catch (const std::exception&) {
        // A picture that cannot be had shows the view's fallback; nothing is reported.
        ok = false;
    }
    // Anything loaded for an earlier url is dropped here, so the last url set wins, whatever order
    // the loads finish in.
    if (!self || self->_generation != generation) co_return;
    if (ok && !picture.image.isNull()) {
        self->present(picture.image, picture.animated);
        co_return;
    }
    // The animation goes as well as the still picture, because picture() prefers its frames and
    // would keep the old sticker on screen in place of the fallback.
    delete self->_animation;
    self->_animation = nullptr;
    self->_picture = QImage();
    self->_status = Status::failed;
    self->update();
    Q_EMIT self->statusChanged();
}

// The still image is kept beside the animation, as the fallback when motion is off, the data is
// not a playable movie or no frame is decoded yet. The old animation is deleted first, so at most
// one movie runs for the widget.
void MirtStickerPicture::present(const QImage& image, const QByteArray& animated) {
    delete _animation;
    _animation = nullptr;
    _picture = image;
    if (!animated.isEmpty() && mirtStickerPlays(_animate, mirtDesktopReducesMotion())) {
        auto* animation = new MirtStickerAnimation(animated, this, [this](const QImage&) { update(); });
        if (animation->isValid()) _animation = animation;
        else delete animation;
    }
    _status = Status::ready;
    update();
    Q_EMIT statusChanged();
}

QImage MirtStickerPicture::picture() const {
    if (_animation) {
        const QImage frame = _animation->currentFrame();
        if (!frame.isNull()) return frame;
    }
    return _picture;
}

void MirtStickerPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QImage shown = picture();
    // A picture at hand is painted whatever the status, which keeps the old one visible while its
    // replacement loads. It is scaled up as well as down: 100x50 in an 80x80 widget is drawn
    // 80x40, starting 20 down.
    if (!shown.isNull()) {
        QSizeF fitted = QSizeF(shown.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, shown);
        return;
    }
    if (_status == Status::failed) paintFailed(p);
    else paintPending(p);
}

MirtStickerView::MirtStickerView(std::shared_ptr<MirtImageFactory> factory, const MirtStickerRef& sticker,
                                 qreal side, bool animate, QWidget* parent)
    : MirtStickerPicture(std::move(factory), parent) {
    const QSizeF size = mirtStickerDisplaySize(sticker, side);
    // Rounded up, so a fractional size such as 33.3 gets 34 pixels and is not cut.
    setFixedSize(qCeil(size.width()), qCeil(size.height()));
    setObjectName(u"sticker_"_s + sticker.id);
    setAccessibleName(u"貼圖"_s);
    // Comes before setUrl, because a cached picture is presented inside that call and the
    // animation choice is made there. In that case statusChanged also fires before an owner can
    // connect to it.
    setAnimate(animate);
    setUrl(animate ? sticker.displayUrl() : sticker.staticUrl());
}

// Half the shorter side, at most 32: a 100x50 view gets 25 and a 120x120 view gets 32.
int MirtStickerView::iconSize() const { return std::min(std::min(width(), height()) / 2, 32); }

void MirtStickerView::paintPending(QPainter& p) {
    stickerDrawIcon(p, this, u"image_outlined"_s, iconSize(), stickerOutlineVariant(this));
}

void MirtStickerView::paintFailed(QPainter& p) {
    stickerDrawIcon(p, this, u"broken_image"_s, iconSize(), stickerOutline(this));
}

MirtStickerCover::MirtStickerCover(std::shared_ptr<MirtImageFactory> factory, const std::optional<QString>& url,
                                   qreal side, bool animate, QWidget* parent)
    : MirtStickerPicture(std::move(factory), parent) {
    setFixedSize(qCeil(side), qCeil(side));
    setAnimate(animate);
    // Without a url the empty string takes setUrl's failed path at once, and the cover shows its
    // icon with no load started.
    setUrl(url ? mirtAbsoluteUrlOrEmpty(*url) : QString());
}

// The cover stays blank while loading; an icon appears once the load has failed.
void MirtStickerCover::paintPending(QPainter&) {}

void MirtStickerCover::paintFailed(QPainter& p) {
    stickerDrawIcon(p, this, u"emoji_emotions_outlined"_s, qRound(0.6 * width()), stickerOutline(this));
}

MirtInlineEmojiImage::MirtInlineEmojiImage(std::shared_ptr<MirtImageFactory> factory,
                                           const MirtStickerRef& sticker, qreal height, bool animate,
                                           QWidget* parent)
    : MirtStickerPicture(std::move(factory), parent) {
    setFixedSize(qCeil(mirtInlineEmojiWidth(sticker, height)), qCeil(height));
    setAccessibleName(u"表情貼"_s);
    setAnimate(animate);
    // Falls back to the still url when the sticker has no animated one, even if animation was
    // asked for.
    const QString url = animate && sticker.animUrl ? mirtAbsoluteUrlOrEmpty(*sticker.animUrl) : sticker.staticUrl();
    setUrl(url);
}

void MirtInlineEmojiImage::paintPending(QPainter&) {}

// Shows the sticker's text form in the widget's own font and at its screen ratio, so the emoji
// stays readable within a line of text.
void MirtInlineEmojiImage::paintFailed(QPainter& p) {
    p.drawImage(QPointF(0, 0), mirtInlineEmojiFallback(size(), stickerOutline(this), font(), devicePixelRatioF()));
}
