/*
 * Shows one picture at a time, still or animated. setSource takes it from the loader's cache when
 * it can and otherwise spawns run, which waits for the load and hands the result to present or
 * fail. _generation ties a load to the setSource call that began it, so a late result for an
 * earlier address is dropped. paintEvent draws what picture() returns, cropped to cover the
 * widget.
 */
#include "core/widgets/images/net_image.h"

#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "foundation/async/spawn.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QMovie>
#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtNetImage::MirtNetImage(MirtImageLoader& loader, QWidget* parent)
    : QWidget(parent), _loader(loader) {}

MirtNetImage::~MirtNetImage() {
    // The QPointer held by run is not cleared until the base class destructor, so the raised
    // number is what turns away a load that resumes while this one runs.
    ++_generation;
    stopMovie();
}

void MirtNetImage::setSource(const QUrl& url, int decodeWidth) {
    // A failed address also counts as unchanged, so setting it again does not reload it. Setting
    // an empty address in between does.
    if (url == _url && decodeWidth == _decodeWidth && _status != Status::empty) return;
    _url = url;
    _decodeWidth = decodeWidth;
    const quint64 generation = ++_generation;
    if (url.isEmpty()) {
        stopMovie();
        _image = QImage();
        _errorStatus.reset();
        setStatus(Status::empty);
        update();
        return;
    }
    // A hit is shown at once without passing through loading. The generation has already been
    // raised, so an older load still under way cannot overwrite it.
    if (const auto hit = _loader.cached(url, decodeWidth)) {
        present(hit->image, hit->animated);
        return;
    }
    setStatus(Status::loading);
    mirtSpawn(run(QPointer<MirtNetImage>(this), generation, url, decodeWidth), u"network image"_s);
}

QCoro::Task<void> MirtNetImage::run(QPointer<MirtNetImage> self, quint64 generation, QUrl url,
                                    int decodeWidth) {
    std::optional<MirtDecodedImage> decoded;
    std::exception_ptr failure;
    try {
        // self is used unchecked here because this runs ahead of the wait. After the wait the
        // widget may be gone.
        auto load = self->_loader.load(url, decodeWidth);
        decoded = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure both pass this test, which is why the exception is stored first. If
    // generation 4 asked and the address has since changed to make it 5, the result of 4 ends
    // here.
    if (!self || self->_generation != generation) co_return;
    if (failure) {
        // Failures are shown, not reported: a picture's link expiring is ordinary.
        self->fail(mirtHttpStatusOf(failure));
        co_return;
    }
    self->present(decoded->image, decoded->animated);
}

void MirtNetImage::present(const QImage& image, const QByteArray& animated) {
    stopMovie();
    _image = image;
    _errorStatus.reset();
    if (!animated.isEmpty()) {
        // QMovie reads its frames from the device as it plays, so the buffer must live as long as
        // the movie; stopMovie deletes the movie first for the same reason.
        _movieBytes = new QBuffer(this);
        _movieBytes->setData(animated);
        _movieBytes->open(QIODevice::ReadOnly);
        _movie = new QMovie(_movieBytes, QByteArray(), this);
        connect(_movie, &QMovie::frameChanged, this, [this] { update(); });
        _movie->start();
    }
    setStatus(Status::ready);
    update();
}

void MirtNetImage::fail(std::optional<int> status) {
    stopMovie();
    _image = QImage();
    _errorStatus = status;
    setStatus(Status::failed);
    update();
}

void MirtNetImage::stopMovie() {
    if (_movie) {
        _movie->stop();
        delete _movie;
        _movie = nullptr;
    }
    delete _movieBytes;
    _movieBytes = nullptr;
}

void MirtNetImage::setStatus(Status status) {
    if (status == _status) return;
    _status = status;
    Q_EMIT statusChanged(status);
}

void MirtNetImage::setQuarterTurns(int turns) {
    // In C++ the remainder of a negative number is negative, hence the added 4: -1 gives -1, then
    // 3, then 3, and 5 gives 1.
    turns = ((turns % 4) + 4) % 4;
    if (turns == _turns) return;
    _turns = turns;
    update();
}

void MirtNetImage::setOverlay(bool overlay) {
    if (overlay == _overlay) return;
    _overlay = overlay;
    update();
}

QImage MirtNetImage::picture() const {
    if (_movie) {
        const QImage frame = _movie->currentImage();
        if (!frame.isNull()) return frame;
    }
    return _image;
}

void MirtNetImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage image = picture();
    if (image.isNull()) {
        if (_overlay) return;
        painter.fillRect(rect(), palette().color(QPalette::AlternateBase));
        if (_status != Status::failed) return;
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, isExpired() ? u"檔案已過期"_s : u"無法載入"_s);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set before the painter is moved and turned, because a clip rect is read in the coordinates
    // current at the time.
    painter.setClipRect(rect());
    // Turned, the picture fills a box with the widget's sides swapped.
    const bool swap = _turns % 2 == 1;
    const QSizeF box = swap ? QSizeF(height(), width()) : QSizeF(size());
    const QSizeF source = image.size();
    // The larger ratio covers the box. A 400 by 400 picture in a 100 by 50 widget gives max(0.25,
    // 0.125) = 0.25, so 400 by 200 of it is shown, cropped from (0, 100).
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF crop(QPointF((source.width() - shown.width()) / 2,
                              (source.height() - shown.height()) / 2),
                      shown);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(90.0 * _turns);
    painter.drawImage(QRectF(QPointF(-box.width() / 2, -box.height() / 2), box), image, crop);
}
