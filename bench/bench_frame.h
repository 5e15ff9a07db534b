#pragma once

// The end of the first frame that painted what a benchmark waits for: a filter on the watched
// widget notes the first paint for which a condition holds, and a filter on the top widget takes
// the time when that frame has been flushed.

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

// Notes the first paint of a widget for which ready() holds.
class ReadyPaint final : public QObject {
public:
    explicit ReadyPaint(std::function<bool()> ready) : _ready(std::move(ready)) {}
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted && _ready()) painted = true;
        return false;
    }

private:
    std::function<bool()> _ready;
};

// The end of the first frame that painted what `painted` waits for: the window's expose and
// the top widget's update request are handled here, so the time is taken once the widgets are
// painted and flushed, before any later event of the same pass of the loop.
class FrameEnd final : public QObject {
public:
    FrameEnd(QWidget& top, const QElapsedTimer& timer, const ReadyPaint& painted)
        : _top(&top), _window(top.windowHandle()), _timer(timer), _painted(painted) {
        _window->installEventFilter(this);
        top.installEventFilter(this);
    }
    ~FrameEnd() override {
        if (_window) _window->removeEventFilter(this);
        if (_top) _top->removeEventFilter(this);
    }
    std::optional<qint64> nsecs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (nsecs || _inside || (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest)) {
            return false;
        }
        _inside = true;
        watched->event(event);
        _inside = false;
        if (_painted.painted) nsecs = _timer.nsecsElapsed();
        return true;
    }

private:
    QPointer<QWidget> _top;
    QPointer<QWindow> _window;
    const QElapsedTimer& _timer;
    const ReadyPaint& _painted;
    bool _inside = false;
};
