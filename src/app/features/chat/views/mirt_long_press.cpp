/*
 * Reports a long press by watching the target's mouse events through an event filter. A left press
 * from a touch screen or stylus stores its position and starts a timer; when the timer runs out,
 * the callback gets the stored position. Moving too far, a release, hiding the widget or a press
 * that does not qualify drops the timer first, and the callback with it.
 */
#include "features/chat/views/mirt_long_press.h"

#include <QtCore/QLineF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QWidget>

namespace {
constexpr qint64 kLongPressMs = 500;
// Straight-line distance from the press, not per axis: a move of (12, 12) is about 17 px and still
// counts as resting, while (13, 13) is about 18.4 px and cancels.
constexpr qreal kLongPressSlop = 18;
}  // namespace

MirtLongPress::MirtLongPress(QWidget* target, MirtClock& clock, std::function<void(QPoint)> onLongPress)
    : QObject(target), _clock(clock.handle()), _onLongPress(std::move(onLongPress)) {
    target->installEventFilter(this);
}

void MirtLongPress::start(QPointF position) {
    _origin = position;
    auto* clock = _clock.get();
    if (!clock) return;
    // The timer is this object's: it goes with the widget.
    _timer = clock->timer(kLongPressMs, [this] {
        _timer.reset();
        if (_onLongPress) _onLongPress(_origin.toPoint());
    });
}

void MirtLongPress::moveTo(QPointF position) {
    if (_timer && QLineF(_origin, position).length() > kLongPressSlop) _timer.reset();
}

namespace {

// Touches and stylus presses reach widgets as mouse events made from them, with their device.
bool longPressDevice(const QMouseEvent* event) {
    const QPointingDevice* device = event->pointingDevice();
    if (!device) return false;
    if (device->type() == QInputDevice::DeviceType::TouchScreen) return true;
    const auto pointer = device->pointerType();
    return device->type() == QInputDevice::DeviceType::Stylus &&
           (pointer == QPointingDevice::PointerType::Pen || pointer == QPointingDevice::PointerType::Eraser);
}

}  // namespace

bool MirtLongPress::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && longPressDevice(mouse)) {
                start(mouse->position());
            } else {
                // A mouse press or another button ends a touch press still being timed.
                _timer.reset();
            }
            break;
        }
        case QEvent::MouseMove:
            moveTo(static_cast<QMouseEvent*>(event)->position());
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::Hide:
            _timer.reset();
            break;
        default:
            break;
    }
    return false;
}
