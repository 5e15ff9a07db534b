#include "media/room/gst_video_view.h"

#include "media/room/gst_room_track.h"

#include <QtGui/QPainter>

GstVideoView::GstVideoView(QWidget* parent) : MediaVideoView(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

GstVideoView::~GstVideoView() {
    unhook();
}

void GstVideoView::unhook() {
    if (auto slot = _slot.lock(); slot && _listener) slot->removeListener(_listener);
    _slot.reset();
    _listener = 0;
}

void GstVideoView::setTrack(const MediaTrackRef& track) {
    if (track == _track) return;
    unhook();
    _track = track;
    _drawn = 0;
    _lastFrame = -1;
    if (auto locked = track.lock()) {
        if (auto* room = dynamic_cast<GstRoomTrack*>(locked.get()); room && room->frames()) {
            _slot = room->frames();
            _listener = room->frames()->addListener([this] { update(); });
        }
    }
    update();
}

void GstVideoView::setFit(MediaVideoFit fit) {
    if (fit == _fit) return;
    _fit = fit;
    update();
}

void GstVideoView::setMirrored(bool mirrored) {
    if (mirrored == _mirrored) return;
    _mirrored = mirrored;
    update();
}

void GstVideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // A dead track (its connection gone) draws nothing, even if its slot were still around.
    auto track = _track.lock();
    auto slot = _slot.lock();
    if (!track || !slot) return;
    const QImage frame = slot->latest();
    if (frame.isNull()) return;
    const QSize scaled =
        frame.size().scaled(size(), _fit == MediaVideoFit::cover ? Qt::KeepAspectRatioByExpanding
                                                                 : Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                       scaled);
    if (_mirrored) {
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame);
    const qint64 received = slot->framesReceived();
    if (received != _lastFrame) {
        _lastFrame = received;
        ++_drawn;
    }
}
