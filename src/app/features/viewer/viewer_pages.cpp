/*
 * Builds the pages the viewer shows for pictures, videos and other files, and the block they share
 * for a failed load. A picture page keeps a scale and an offset and works out the geometry again
 * from them on each change, while a video page owns one player at a time and redraws its controls
 * from that player's callbacks. In both, one function brings the ring, the content and the error
 * in line with the current state: statusChanged for pictures, refresh for videos. Gestures are not
 * read here; they arrive as calls such as tap, panBy and zoomBy.
 */
#include "features/viewer/viewer_pages.h"

#include "core/media/mirt_media_module.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/images/net_image.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/viewer/viewer_files.h"
#include "foundation/async/spawn.h"

#include <QtCore/QUrl>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr double kViewerMaxScale = 5.0;
constexpr double kViewerDoubleTapScale = 2.5;

QLabel* viewerSymbol(const QString& icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Rendered for the parent's pixel ratio so that the symbol stays sharp on a scaled display.
    label->setPixmap(MirtIcons::pixmap(icon, size, QColor(255, 255, 255, 200), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* viewerText(const QString& text, const QString& key, int px, int alpha, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(u"color: rgba(255,255,255,%1); font-size: %2px;"_s.arg(alpha).arg(px));
    return label;
}

void viewerCenter(QWidget* child, QWidget* parent) {
    // Bounding the hint by the parent keeps the margins from turning negative on a very small
    // page.
    const QSize hint = child->sizeHint().boundedTo(parent->size());
    child->setGeometry(QRect(QPoint((parent->width() - hint.width()) / 2, (parent->height() - hint.height()) / 2), hint));
}

}  // namespace

MirtViewerLoadError::MirtViewerLoadError(bool expired, const QString& what, const QString& hint,
                                         std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"viewerLoadErrorView"_s);
    // One compact block in the middle of the page, whatever the page's height.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    // An expired address would fail again, so this branch ends without a retry button or hint,
    // even when the caller passed them.
    if (expired) {
        layout->addWidget(viewerSymbol(u"hourglass_empty"_s, 56, this));
        layout->addSpacing(4);
        layout->addWidget(viewerText(u"檔案已過期"_s, u"viewerExpired"_s, 17, 235, this));
        layout->addWidget(viewerText(u"請回到聊天室重新載入訊息後再開啟"_s, {}, 14, 170, this));
        layout->addStretch(1);
        return;
    }
    layout->addWidget(viewerSymbol(u"broken_image"_s, 56, this));
    layout->addSpacing(4);
    layout->addWidget(viewerText(u"無法載入"_s + what, u"viewerLoadError"_s, 17, 235, this));
    if (!hint.isEmpty()) layout->addWidget(viewerText(hint, u"viewerLoadHint"_s, 14, 170, this));
    if (retry) {
        layout->addSpacing(8);
        auto* button = new QPushButton(u"重試"_s, this);
        button->setObjectName(u"viewerRetry"_s);
        // Without focus the button leaves the keyboard where it was, so a click does not take key
        // presses away from the viewer.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(u"QPushButton { color: white; background: rgba(255,255,255,36); border: 1px solid rgba(255,255,255,90);"
                              u" border-radius: 18px; padding: 7px 22px; font-size: 14px; }"
                              u"QPushButton:hover { background: rgba(255,255,255,60); }"_s);
        // The function is copied into the connection because the constructor's parameter is gone
        // by the time of the click.
        connect(button, &QPushButton::clicked, this, [retry] { retry(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

MirtViewerPage::MirtViewerPage(MirtFileRef file, QWidget* parent) : QWidget(parent), _file(std::move(file)) {
    // The key has to come from the member: the parameter has been moved from at this point.
    setObjectName(keyOf(_file));
}

// The kind is part of the key, so an image with id 7 is named viewerImage_7 and a video with the
// same id viewerVideo_7.
QString MirtViewerPage::keyOf(const MirtFileRef& file) {
    switch (file.kind) {
    case MirtFileKind::image: return u"viewerImage_"_s + file.id;
    case MirtFileKind::video: return u"viewerVideo_"_s + file.id;
    default: return u"viewerFile_"_s + file.id;
    }
}

// Image page ----------------------------------------------------------------------------------

MirtViewerImagePage::MirtViewerImagePage(MirtFileRef file, MirtImageLoader* loader, QWidget* parent)
    : MirtViewerPage(std::move(file), parent), _loader(loader) {
    _ring = new MirtSpinner(40, 3, this);
    _ring->setObjectName(u"viewerProgress"_s);
    _ring->setColor(Qt::white);
    if (_loader) {
        _image = new MirtNetImage(*_loader, this);
        // Mouse events pass through the picture, so that drags and clicks on it reach the page and
        // the view around it.
        _image->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Connected before the source is set, so a status reported during that call is not missed.
        connect(_image, &MirtNetImage::statusChanged, this, [this] { statusChanged(); });
        _image->setSource(QUrl(mirtFullUrl(_file)));
    }
    // Needed without a loader too: no signal will ever come then, and this call shows the error.
    statusChanged();
}

void MirtViewerImagePage::setFile(const MirtFileRef& file) {
    // Compared before the base class replaces the stored file. An update that changes only the
    // rotation keeps the address, and the picture and its zoom stay without a new load.
    const bool newAddress = mirtFullUrl(file) != mirtFullUrl(_file);
    MirtViewerPage::setFile(file);
    if (newAddress && _image) _image->setSource(QUrl(mirtFullUrl(_file)));
}

void MirtViewerImagePage::setQuarterTurns(int turns) {
    if (turns == _turns) return;
    _turns = turns;
    if (_image) _image->setQuarterTurns(turns);
    // The offset was worked out for the old orientation and would point to another part of the
    // turned picture.
    resetZoom();
    place();
}

void MirtViewerImagePage::statusChanged() {
    const auto status = _image ? _image->status() : MirtNetImage::Status::failed;
    _ring->setVisible(status == MirtNetImage::Status::loading || status == MirtNetImage::Status::empty);
    // Until the picture is there the net image paints a light box: only the ring shows meanwhile.
    if (_image) _image->setVisible(status == MirtNetImage::Status::ready);
    if (status == MirtNetImage::Status::failed) {
        if (!_error) {
            // Pictures get neither a hint nor a retry function, so the block shows no button for
            // them.
            _error = new MirtViewerLoadError(_image && _image->isExpired(), u"圖片"_s, {}, {}, this);
            _error->show();
        }
    } else if (_error) {
        delete _error;
    }
    place();
}

void MirtViewerImagePage::resetZoom() { setTransform(1, {}); }

void MirtViewerImagePage::doubleTap(QPointF) {
    // From the view's origin, as the zoom gesture's own double tap does.
    if (isZoomed()) {
        resetZoom();
    } else {
        setTransform(kViewerDoubleTapScale, {});
    }
}

void MirtViewerImagePage::panBy(QPointF delta) {
    if (!isZoomed()) return;
    setTransform(_scale, _offset + delta);
}

void MirtViewerImagePage::zoomBy(double factor, QPointF at) {
    const double next = std::clamp(_scale * factor, 1.0, kViewerMaxScale);
    // At either limit nothing changes: at scale 5 further zooming in is ignored, and so is zooming
    // out at 1.
    if (next == _scale) return;
    // The point under the cursor stays where it is.
    const QPointF offset = at - (at - _offset) * (next / _scale);
    setTransform(next, next <= 1.0 ? QPointF() : offset);
}

void MirtViewerImagePage::setTransform(double scale, QPointF offset) {
    _scale = scale;
    _offset = offset;
    // Placed before the signal goes out, so a listener finds the final geometry; place may also
    // correct the offset just set.
    place();
    // Reported only when the page changes between zoomed and not zoomed, not at every step of the
    // scale.
    if (isZoomed() != _wasZoomed) {
        _wasZoomed = isZoomed();
        Q_EMIT zoomChanged(_wasZoomed);
    }
}

void MirtViewerImagePage::place() {
    viewerCenter(_ring, this);
    if (_error) _error->setGeometry(rect());
    if (!_image) return;
    QSize natural = _image->picture().size();
    // Without a picture there is no shape to fit, so the widget fills the page; statusChanged
    // places it again once the picture is ready.
    if (natural.isEmpty()) {
        _image->setGeometry(rect());
        return;
    }
    // One or three quarter turns lay the picture on its side, so width and height are swapped
    // before fitting.
    if (_turns % 2 == 1) natural.transpose();
    // Small pictures are enlarged as well: the result touches the page's edges in at least one
    // direction.
    const QSize fitted = natural.scaled(size(), Qt::KeepAspectRatio);
    const QRectF base(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), QSizeF(fitted));
    QRectF shown(base.topLeft() * _scale + _offset, base.size() * _scale);
    // Zoomed in, the picture is kept over the viewport; where it is narrower, centred.
    const auto clampAxis = [](double pos, double length, double view) {
        // For a page of 400 x 600 and a picture fitted to 400 x 300, scale 2.5 gives 1000 x 750 at
        // y = 375. Vertically the position must lie between -150 and 0, so it becomes 0 and the
        // picture covers the page.
        if (length <= view) return (view - length) / 2;
        return std::clamp(pos, view - length, 0.0);
    };
    if (_scale > 1.0) {
        const QPointF clamped(clampAxis(shown.x(), shown.width(), width()), clampAxis(shown.y(), shown.height(), height()));
        // The correction is written back to the offset. Otherwise a pan past the edge would pile
        // up unseen, and the user would have to drag all of it back before the picture moved.
        _offset += clamped - shown.topLeft();
        shown.moveTopLeft(clamped);
    }
    _image->setGeometry(shown.toAlignedRect());
}

void MirtViewerImagePage::resizeEvent(QResizeEvent*) { place(); }

// Video page ----------------------------------------------------------------------------------

MirtViewerVideoPage::MirtViewerVideoPage(MirtFileRef file, MakeVideo makeVideo, QWidget* parent)
    : MirtViewerPage(std::move(file), parent), _makeVideo(std::move(makeVideo)) {
    _ring = new MirtSpinner(40, 3, this);
    _ring->setObjectName(u"viewerProgress"_s);
    _ring->setColor(Qt::white);
    _playSymbol = new QLabel(this);
    _playSymbol->setObjectName(u"viewerPlaySymbol"_s);
    _playSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    _playSymbol->setAlignment(Qt::AlignCenter);
    _playSymbol->setPixmap(MirtIcons::pixmap(u"play_arrow"_s, 56, Qt::white, devicePixelRatioF()));
    _playSymbol->setStyleSheet(u"background: rgba(0,0,0,110); border-radius: 40px;"_s);
    _playSymbol->setFixedSize(80, 80);
    _progress = new QSlider(Qt::Horizontal, this);
    _progress->setObjectName(u"viewerVideoProgress"_s);
    _progress->setFocusPolicy(Qt::NoFocus);
    _progress->setStyleSheet(u"QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,70); border-radius: 2px; }"
                             u"QSlider::sub-page:horizontal { background: white; border-radius: 2px; }"
                             u"QSlider::handle:horizontal { background: white; width: 14px; margin: -5px 0; border-radius: 7px; }"_s);
    // sliderMoved comes only from the user's drag, so the values set in refresh do not cause a
    // seek.
    connect(_progress, &QSlider::sliderMoved, this, [this](int ms) {
        if (_player) _player->seek(ms);
    });
    // Comes last because start may fail at once, and fail and refresh use the widgets made above.
    start();
}

// The player goes while this class's members still exist; left to the parent's cleanup it would
// outlive them.
MirtViewerVideoPage::~MirtViewerVideoPage() { dropPlayer(); }

void MirtViewerVideoPage::start() {
    const QString address = mirtFullPlayUrl(_file);
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        fail(u"網址格式錯誤"_s);
        return;
    }
    MirtMediaVideoView* player = _makeVideo ? _makeVideo(this, url) : nullptr;
    if (!player) {
        fail(u"此裝置無法播放影片"_s);
        return;
    }
    _player = player;
    // Puts the player beneath the ring, the play symbol and the slider.
    _player->lower();
    QPointer<MirtViewerVideoPage> self(this);
    // Each callback checks that its player is still the page's: a retry makes a new one.
    player->onStatus = [self, player](MirtMediaVideoView::Status status, const QString& error) {
        if (!self || self->_player != player) return;
        if (status == MirtMediaVideoView::Status::failed) {
            // Logged only for a failure before the first ready status; a later one is just shown
            // to the user.
            if (!self->_ready) mirtSpawn(ErrorReporter::log(u"影片初始化失敗："_s + error));
            self->fail(error);
            return;
        }
        // Playback starts by itself on the first ready status only, so a repeated one does not
        // undo the user's pause.
        if (status == MirtMediaVideoView::Status::ready && !self->_ready) {
            self->_ready = true;
            player->play();
        }
        self->refresh();
        if (status == MirtMediaVideoView::Status::ended && self) Q_EMIT self->ended();
    };
    player->onChanged = [self, player] {
        if (self && self->_player == player) self->refresh();
    };
    player->show();
    refresh();
}

void MirtViewerVideoPage::fail(const QString& error) {
    // The first error stays until retry clears it; later ones do not stack a second block on top.
    if (_error) return;
    _error = error;
    // Hidden rather than deleted, because this can run inside the player's own status callback.
    // The player is deleted on retry or with the page.
    if (_player) _player->hide();
    // The hint about conversion is given only for files with a play address of their own.
    const bool separatePlay = _file.playUrl.has_value() && !_file.playUrl->isEmpty();
    _errorView = new MirtViewerLoadError(isMirtFileExpiredText(error), u"影片"_s,
                                         separatePlay ? u"影片可能仍在轉檔處理中，請稍後再試"_s : QString(),
                                         [this] { retry(); }, this);
    _errorView->show();
    refresh();
}

void MirtViewerVideoPage::retry() {
    // The old player, error and ready flag have to be gone before start: fail returns at once
    // while an error is set, and a ready flag left on would prevent automatic playback.
    dropPlayer();
    _error.reset();
    _ready = false;
    // Deleted later, since the click that led here still comes from a button inside this block.
    // The pointer is cleared at once because start may fail and put a new block there.
    if (_errorView) _errorView->deleteLater();
    _errorView.clear();
    start();
}

void MirtViewerVideoPage::dropPlayer() {
    if (!_player) return;
    MirtMediaVideoView* player = _player;
    // The page lets go of the player and its callbacks before deleting it, so nothing reported
    // during destruction comes back to the page.
    _player = nullptr;
    player->onStatus = nullptr;
    player->onChanged = nullptr;
    delete player;
}

void MirtViewerVideoPage::tap() {
    // Clicks do nothing until the player is ready, or while an error is shown.
    if (!_player || !_ready || _error) return;
    if (_player->isPlaying()) {
        _player->pause();
    } else {
        _player->play();
    }
    refresh();
}

void MirtViewerVideoPage::refresh() {
    const bool showing = _player && _ready && !_error;
    // The ring covers only the wait for the first ready status; it does not return once the video
    // has been ready.
    _ring->setVisible(!_error && !_ready);
    _playSymbol->setVisible(showing && !_player->isPlaying());
    _progress->setVisible(showing);
    if (showing) {
        const qint64 duration = _player->durationMs();
        // A negative duration becomes 0, which gives the slider an empty but valid range.
        _progress->setRange(0, static_cast<int>(std::max<qint64>(duration, 0)));
        // While the user holds the handle, playback must not pull it away.
        if (!_progress->isSliderDown()) _progress->setValue(static_cast<int>(_player->positionMs()));
    }
    // Called directly to lay everything out again; the handler does not use its event, so null is
    // fine.
    resizeEvent(nullptr);
}

void MirtViewerVideoPage::resizeEvent(QResizeEvent*) {
    if (_player) _player->setGeometry(rect());
    if (_errorView) _errorView->setGeometry(rect());
    viewerCenter(_ring, this);
    _playSymbol->move((width() - _playSymbol->width()) / 2, (height() - _playSymbol->height()) / 2);
    // Leaves 24 pixels at each side and 20 below; on a page narrower than 48 pixels the width
    // stops at 0.
    _progress->setGeometry(24, height() - 44, std::max(0, width() - 48), 24);
    _playSymbol->raise();
    _progress->raise();
}

// Other files ---------------------------------------------------------------------------------

MirtViewerFilePage::MirtViewerFilePage(MirtFileRef file, std::function<void(const MirtFileRef&)> open, QWidget* parent)
    : MirtViewerPage(std::move(file), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->setSpacing(14);
    layout->addWidget(viewerSymbol(u"insert_drive_file"_s, 72, this));
    _name = viewerText(_file.name, u"viewerFileName"_s, 16, 235, this);
    layout->addWidget(_name);
    auto* button = new QPushButton(MirtIcons::icon(u"open_in_new"_s, Qt::white), u"開啟檔案"_s, this);
    button->setObjectName(u"viewerOpenFile"_s);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(u"QPushButton { color: white; background: rgba(255,255,255,36); border: 1px solid rgba(255,255,255,90);"
                          u" border-radius: 18px; padding: 8px 22px; font-size: 14px; }"
                          u"QPushButton:hover { background: rgba(255,255,255,60); }"_s);
    // The stored file is read at the time of the click, so data set after construction is what
    // gets opened. Without a function the button does nothing.
    connect(button, &QPushButton::clicked, this, [this, open] {
        if (open) open(_file);
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
