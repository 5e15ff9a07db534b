/*
 * Turns upward wheel travel and downward drags at the top of its content into a pull, and a long
 * enough pull into one run of the owner's task. Events on tracked viewports arrive first through
 * eventFilter(); those on other parts bubble up to the wrapper's own handlers. Both routes end in
 * onWheel() or onMouse(), which share _pull and _press. refresh() starts the run, and a guard
 * object in the coroutine calls finishRefresh() when it ends.
 */
#include "core/widgets/refresh/mirt_pull_to_refresh.h"

#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/refresh/mirt_pull_indicator.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Ends the refresh however the owner's task ends, a thrown failure included (that one still
// goes on to the error sink).
struct MirtPullRunEnd {
    QPointer<MirtPullToRefresh> view;
    int generation;
    ~MirtPullRunEnd() {
        if (view) view->finishRefresh(generation);
    }
};

namespace {

// refresh is taken by value so that it lives in this coroutine's frame: a lambda's captures stay
// valid until its task ends, even if the view is deleted meanwhile.
QCoro::Task<void> mirtPullRefreshRun(QPointer<MirtPullToRefresh> view, int generation,
                                     MirtPullToRefresh::Refresh refresh) {
    // Made before refresh() is called, so a failure thrown by the call itself also ends the run.
    const MirtPullRunEnd end{view, generation};
    auto running = refresh();
    co_await std::move(running);
}

// A press a list may answer by picking the row up: that drag moves the row, not the list.
bool mirtPullPressPicksRowUp(QWidget* viewport, QMouseEvent* event) {
    auto* list = viewport ? qobject_cast<MirtKeyedListView*>(viewport->parentWidget()) : nullptr;
    // A press Qt made from touch is let through, so a finger can still pull on a list whose rows
    // can be dragged with the mouse.
    if (!list || !list->keyDragEnabled() || event->source() != Qt::MouseEventNotSynthesized) return false;
    const QModelIndex row = list->indexAt(viewport->mapFromGlobal(event->globalPosition().toPoint()));
    return row.isValid() && (row.flags() & Qt::ItemIsDragEnabled);
}

}  // namespace

MirtPullToRefresh::MirtPullToRefresh(QWidget* content, Refresh refresh, QWidget* parent)
    : QWidget(parent), _content(content), _refresh(std::move(refresh)),
      _indicator(new MirtPullIndicator(this)), _clock(MirtClock::system().handle()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // A click on a state that takes no focus itself focuses the area, for F5.
    setFocusPolicy(Qt::ClickFocus);
    // findChildren() does not return content itself, so it is tracked separately.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(content)) track(area);
    for (auto* area : content->findChildren<QAbstractScrollArea*>()) track(area);
    // Adding content to the layout put it above the indicator, which was created earlier.
    _indicator->raise();
}

MirtPullToRefresh::~MirtPullToRefresh() = default;

void MirtPullToRefresh::track(QAbstractScrollArea* area) {
    if (!area || _tracked.contains(area)) return;
    _tracked.append(area);
    area->viewport()->installEventFilter(this);
}

bool MirtPullToRefresh::refresh() {
    if (_refreshing || !_refresh) return false;
    _refreshing = true;
    const int generation = ++_generation;
    // Comes after _refreshing is set, so it clears only the count; the indicator resets its own
    // progress in setRefreshing().
    setPull(0);
    _indicator->setRefreshing(true);
    const QPointer<MirtPullToRefresh> self(this);
    Q_EMIT refreshingChanged(true);
    // A slot of the signal may have deleted this view; then no run is started and no member is
    // touched.
    if (self) mirtSpawn(mirtPullRefreshRun(self, generation, _refresh), u"pull to refresh"_s);
    return true;
}

void MirtPullToRefresh::finishRefresh(int generation) {
    // Only the end of the current run counts, and a second call for the same run finds _refreshing
    // already false.
    if (generation != _generation || !_refreshing) return;
    _refreshing = false;
    _indicator->setRefreshing(false);
    Q_EMIT refreshingChanged(false);
}

void MirtPullToRefresh::setPull(int pixels) {
    _pull = std::max(pixels, 0);
    if (!_refreshing) _indicator->setPull(qreal(_pull) / kThreshold);
}

bool MirtPullToRefresh::atTop(const QWidget* origin) const {
    // Walks outward to the wrapper, so a nested list scrolled partway down blocks the pull even
    // when the area around it is at its top. With no scroll area on the way, the answer is true.
    for (auto* w = origin; w && w != this; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
        if (!area) continue;
        const QScrollBar* bar = area->verticalScrollBar();
        if (bar->value() > bar->minimum()) return false;
    }
    return true;
}

bool MirtPullToRefresh::inTracked(const QWidget* origin) const {
    return std::any_of(_tracked.begin(), _tracked.end(), [origin](const QPointer<QAbstractScrollArea>& area) {
        return area && (area->viewport() == origin || area->viewport()->isAncestorOf(origin));
    });
}

QWidget* MirtPullToRefresh::originAt(QPoint pos) {
    QWidget* child = childAt(pos);
    return child ? child : this;
}

void MirtPullToRefresh::wheelRested() {
    _wheelMustRest = false;
    // A rest that falls within a drag lifts the wheel's lock but leaves the drag's pull alone.
    if (!_press.pulling) setPull(0);
}

bool MirtPullToRefresh::onWheel(QWidget* origin, QWheelEvent* event) {
    // A touchpad's glide after the fingers lift never pulls.
    if (event->phase() == Qt::ScrollMomentum) return false;
    const QPoint angle = event->angleDelta();
    // Mostly sideways scrolling is left to the content.
    if (qAbs(angle.x()) > qAbs(angle.y())) return false;
    // Positive scrolls up, as the scroll bars read it; a mouse notch counts 60 px.
    const int dy = event->pixelDelta().isNull() ? angle.y() / 2 : event->pixelDelta().y();
    if (dy == 0) return false;
    if (dy < 0) {
        // Scrolling back down drops a wheel pull at once, and the event still goes on to the
        // content.
        if (!_press.pulling && _pull > 0) {
            _wheelRest.cancel();
            setPull(0);
        }
        return false;
    }
    if (!atTop(origin)) return false;
    // Started before the checks below, so upward events swallowed during a refresh or a lock count
    // as wheel motion too.
    _wheelRest = mirtClockOrSystem(_clock).timer(kWheelRestMs, [this] { wheelRested(); });
    if (_refreshing || _wheelMustRest || _press.pulling) return true;
    // With kThreshold 72, a first mouse notch gives 60 and only shows the chip; a second one
    // before the rest gives 120 and refreshes.
    const int pull = _pull + dy;
    if (pull < kThreshold) {
        setPull(pull);
        return true;
    }
    // Set before refresh(), whose signal may run code that deletes this view.
    _wheelMustRest = true;
    refresh();
    return true;
}

bool MirtPullToRefresh::onMouse(QWidget* origin, QWidget* viewport, QMouseEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton) return false;
        _press = {};
        if (_refreshing || !atTop(origin) || mirtPullPressPicksRowUp(viewport, event)) return false;
        _press.active = true;
        _press.start = event->globalPosition();
        _press.viewport = viewport;
        return false;  // a press may still be a tap
    case QEvent::MouseMove: {
        if (!_press.active || !(event->buttons() & Qt::LeftButton)) return false;
        const QPointF moved = event->globalPosition() - _press.start;
        if (!_press.pulling) {
            if (_refreshing || moved.y() < kDragSlop || moved.y() <= qAbs(moved.x())) {
                // Too early to tell is not the same as refused: a move of (4, 8) keeps the press
                // waiting, while (12, 11) is sideways and gives it up for good.
                if (_refreshing || qAbs(moved.x()) >= kDragSlop || moved.y() <= -kDragSlop) _press = {};
                return false;
            }
            _press.pulling = true;
            // The drag owns _pull from here on, so the wheel's spring-back is dropped.
            _wheelRest.cancel();
            // The view took the press: end it off every row, so that it neither clicks nor
            // drags, nor opens a menu on a long press.
            if (auto* taken = _press.viewport.data()) {
                QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-1, -1), taken->mapToGlobal(QPointF(-1, -1)),
                                    Qt::LeftButton, Qt::NoButton, event->modifiers(), event->pointingDevice());
                // Without this flag eventFilter() would take the made-up release for the real one
                // and end the pull that has just begun.
                _cancellingPress = true;
                QCoreApplication::sendEvent(taken, &release);
                _cancellingPress = false;
            }
        }
        // The slop is taken off first, so the pull starts from 0. Reaching 72 takes a drag of 154
        // px: (154 - 10) / 2 = 72.
        setPull(int((moved.y() - kDragSlop) / 2));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (event->button() != Qt::LeftButton || !_press.active) return false;
        // Both answers are read before the press is cleared and the pull set to 0.
        const bool pulling = _press.pulling;
        const bool reached = _pull >= kThreshold;
        _press = {};
        if (!pulling) return false;
        setPull(0);
        if (reached) refresh();
        return true;
    }
    default:
        return false;
    }
}

bool MirtPullToRefresh::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (!viewport || _cancellingPress) return false;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // The deepest child under the pointer is the origin, so atTop() also checks scroll areas
        // nested inside this viewport.
        QWidget* origin = viewport->childAt(wheel->position().toPoint());
        return onWheel(origin ? origin : viewport, wheel);
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QWidget* origin = viewport->childAt(mouse->position().toPoint());
        return onMouse(origin ? origin : viewport, viewport, mouse);
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        // Moves and releases count only on the viewport where the press began; a press given up
        // has none, so the view gets them untouched.
        if (_press.viewport != viewport) return false;
        return onMouse(viewport, viewport, static_cast<QMouseEvent*>(event));
    default:
        return false;
    }
}

// What reaches the wrapper itself went up from a part that did not take it: nothing scrolled.

void MirtPullToRefresh::wheelEvent(QWheelEvent* event) {
    QWidget* origin = originAt(event->position().toPoint());
    // An event from a tracked viewport has already been through eventFilter(); without this check
    // one notch would be added twice.
    event->setAccepted(!inTracked(origin) && onWheel(origin, event));
}

void MirtPullToRefresh::mousePressEvent(QMouseEvent* event) {
    QWidget* origin = originAt(event->position().toPoint());
    if (!inTracked(origin)) onMouse(origin, nullptr, event);
    // Ignored even when the press was noted, since it may still be a tap meant for a widget
    // further out.
    event->ignore();
}

void MirtPullToRefresh::mouseMoveEvent(QMouseEvent* event) {
    // A press with a viewport belongs to eventFilter(), so only one begun on an untracked part is
    // followed here.
    event->setAccepted(_press.active && !_press.viewport && onMouse(this, nullptr, event));
}

void MirtPullToRefresh::mouseReleaseEvent(QMouseEvent* event) {
    event->setAccepted(_press.active && !_press.viewport && onMouse(this, nullptr, event));
}

void MirtPullToRefresh::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        refresh();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MirtPullToRefresh::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _indicator->place();
}
