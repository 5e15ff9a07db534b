/*
 * Shows a track by registering a listener on its frame slot; each notice only asks for a repaint,
 * and paintEvent() pulls the picture. Painting also tells the slot which look is needed, so that
 * later frames arrive already scaled, and scales the frame itself until then. The track and the
 * slot are locked again for each paint, since either may have gone.
 */
#include "media/room/gst_video_view.h"

#include "media/room/gst_room_track.h"

#include <QtGui/QPainter>

GstVideoView::GstVideoView(QWidget* parent) : MediaVideoView(parent) {
    // Qt no longer clears the widget before painting, so paintEvent() must cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

GstVideoView::~GstVideoView() {
    unhook();
}

void GstVideoView::unhook() {
    // The listener captures this view, so it has to leave the slot before the view dies or changes
    // track.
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
    // A reset look makes the next paint register with the new slot, which knows nothing of this
    // view yet.
    _look = {};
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
    // A dead track (its connection gone) draws nothing, even if its slot were still around.
    auto track = _track.lock();
    auto slot = _slot.lock();
    if (!track || !slot) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The box is in device pixels: a 300x200 view at ratio 1.5 asks for 450x300.
    const GstFrameLook look{(QSizeF(size()) * dpr).toSize(), _fit == MediaVideoFit::cover,
                            _mirrored};
    if (look != _look) {
        _look = look;
        slot->setLook(_listener, look);
    }
    // The streaming thread has drawn each frame since the look was set, so painting is a copy.
    QImage drawn = slot->latestFor(look);
    if (drawn.isNull()) {
        // The first frame at a new look: draw it here.
        const QImage frame = slot->latest();
        if (frame.isNull()) {
            p.fillRect(rect(), Qt::black);
            return;
        }
        drawn = gstDrawFrame(frame, look);
    }
    drawn.setDevicePixelRatio(dpr);
    const QSizeF shown = drawn.deviceIndependentSize();
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    if (!target.contains(QRectF(rect()))) {
        p.fillRect(rect(), Qt::black);
    }
    p.drawImage(target.topLeft(), drawn);
    const qint64 received = slot->framesReceived();
    // Repainting the same frame, after an expose for instance, does not raise framesDrawn().
    if (received != _lastFrame) {
        _lastFrame = received;
        ++_drawn;
    }
}
