#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointF>

#include <functional>
#include <optional>

class QWidget;

// A long press of a touch or a stylus (either end) on a widget: a press that rests 500 ms without
// moving more than 18 px. The mouse never makes one; it has the secondary button for menus.
// It only watches, so taps, links and selection keep working. The position is in the watched
// widget's coordinates.
class MirtLongPress final : public QObject {
public:
    MirtLongPress(QWidget* target, MirtClock& clock, std::function<void(QPoint)> onLongPress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(QPointF position);
    void moveTo(QPointF position);

    MirtClockHandle _clock;
    std::function<void(QPoint)> _onLongPress;
    std::optional<MirtTimer> _timer;
    QPointF _origin;
};
