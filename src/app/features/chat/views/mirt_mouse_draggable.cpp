/*
 * Turns a real mouse's left press, moves and release on the source widget into drag signals,
 * through an event filter that consumes nothing. The press position is kept until release, and the
 * move that first exceeds the slop emits dragStarted alone; dragMoved begins with the next move. A
 * release without a started drag emits nothing.
 */
#include "features/chat/views/mirt_mouse_draggable.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QWidget>

#include <cmath>

namespace {

bool draggableIsRealMouse(const QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized) return false;
    const QPointingDevice* device = event->pointingDevice();
    // An event without a device still counts as a mouse once the source check has passed.
    return !device || device->type() == QInputDevice::DeviceType::Mouse;
}

}  // namespace

MirtMouseDraggable::MirtMouseDraggable(QWidget* source) : QObject(source), _source(source) {
    source->installEventFilter(this);
}

bool MirtMouseDraggable::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _source) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && draggableIsRealMouse(e)) {
            _press = e->position();
            _dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!_press || !draggableIsRealMouse(e)) break;
        if (_dragging) {
            Q_EMIT dragMoved(e->globalPosition().toPoint());
            break;
        }
        const QPointF moved = e->position() - *_press;
        // The slop is a diagonal distance: (5, 6) is about 7.8 px and does not start a drag, (6,
        // 6) is about 8.5 px and does.
        if (std::hypot(moved.x(), moved.y()) > kSlop) {
            _dragging = true;
            Q_EMIT dragStarted(_press->toPoint());
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (_dragging) Q_EMIT dragEnded(e->globalPosition().toPoint());
        _press.reset();
        _dragging = false;
        break;
    }
    default:
        break;
    }
    return false;
}
