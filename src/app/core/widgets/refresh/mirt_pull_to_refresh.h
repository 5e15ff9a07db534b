#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class MirtPullIndicator;
class QAbstractScrollArea;
class QMouseEvent;
class QWheelEvent;

// Pull to refresh around a refreshable area: a scroll area, a list view (the painted
// MirtKeyedListView too), an empty or error state, or a page that swaps them. At the top, a
// further upward wheel or touchpad scroll, or a drag down with the mouse or a finger (touch
// arrives as the mouse events Qt makes of it), past kThreshold shows the indicator and starts
// the owner's refresh task; the indicator stays until the task ends. One refresh at a time: a
// pull or F5 meanwhile is ignored. F5 refreshes the area holding the focus. Content shorter
// than its view, and anything that does not scroll, is always at the top, so it can be pulled.
class MirtPullToRefresh final : public QWidget {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;
    // Pixels of pull (wheel travel, or half a drag's travel) that start a refresh.
    static constexpr int kThreshold = 72;
    // A wheel pull short of the threshold that rests this long springs back; after a wheel
    // refresh the wheel must rest as long before it pulls again, so a touchpad's glide does not
    // start a second one.
    static constexpr qint64 kWheelRestMs = 300;
    // A drag moves this far down before it pulls rather than presses.
    static constexpr int kDragSlop = 10;

    // content becomes the wrapper's child; scroll areas in it now are tracked (see track).
    MirtPullToRefresh(QWidget* content, Refresh refresh, QWidget* parent = nullptr);
    ~MirtPullToRefresh() override;

    void setClock(MirtClock& clock) { _clock = clock.handle(); }
    // A scroll area added inside the content later: its rows may take the mouse (a list), so a
    // drag on it is watched before the view sees it.
    void track(QAbstractScrollArea* area);

    // Starts the owner's refresh; false (and nothing started) while one runs.
    bool refresh();
    bool isRefreshing() const { return _refreshing; }
    // The current pull in pixels, 0 when none.
    int pullDistance() const { return _pull; }
    QWidget* content() const { return _content; }

Q_SIGNALS:
    void refreshingChanged(bool refreshing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct MirtPullRunEnd;

    // origin: the widget the event was meant for; viewport: the tracked viewport it reached
    // first, if any. Each answers whether the event was used up.
    bool onWheel(QWidget* origin, QWheelEvent* event);
    bool onMouse(QWidget* origin, QWidget* viewport, QMouseEvent* event);
    bool atTop(const QWidget* origin) const;
    bool inTracked(const QWidget* origin) const;
    QWidget* originAt(QPoint pos);
    void setPull(int pixels);
    void wheelRested();
    void finishRefresh(int generation);

    QWidget* _content;
    Refresh _refresh;
    MirtPullIndicator* _indicator;
    MirtClockHandle _clock;
    QList<QPointer<QAbstractScrollArea>> _tracked;
    bool _refreshing = false;
    int _generation = 0;
    int _pull = 0;
    // Wheel pulls: the rest that springs a short pull back, and whether the wheel must rest.
    MirtTimer _wheelRest;
    bool _wheelMustRest = false;
    // A press that may become a drag pull.
    struct Press {
        bool active = false;
        bool pulling = false;
        QPointF start;  // global
        QPointer<QWidget> viewport;
    } _press;
    bool _cancellingPress = false;
};
