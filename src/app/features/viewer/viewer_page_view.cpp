/*
 * Turns mouse, touch and wheel input into page slides, pans, zooms and taps. The view rests on one
 * position plus a shift measured in page widths; a drag or the slide animation changes the shift,
 * and layoutPages places the pages from these two values. Mouse and single-finger input share the
 * path press, move, release, and release either slides on to a neighbour, slides back or reports a
 * tap. Pages are built the first time the layout needs them and are hidden, not deleted, when out
 * of sight, so they keep their state until their file leaves the list.
 */
#include "features/viewer/viewer_page_view.h"

#include "features/viewer/viewer_pages.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QEventPoint>
#include <QtGui/QMouseEvent>
#include <QtGui/QTouchEvent>
#include <QtGui/QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr int kViewerSlideMs = 200;
// In pixels. Without this threshold the small jitter of a click would start a drag and the tap
// would be lost.
constexpr double kViewerDragStart = 8;
}  // namespace

MirtViewerPageView::MirtViewerPageView(MakePage makePage, QWidget* parent)
    : QWidget(parent), _makePage(std::move(makePage)) {
    setObjectName(u"viewerPageView"_s);
    setAttribute(Qt::WA_AcceptTouchEvents);
    _slide = new QVariantAnimation(this);
    _slide->setDuration(kViewerSlideMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shift = v.toDouble();
        layoutPages();
    });
}

void MirtViewerPageView::setFiles(const QList<MirtFileRef>& files, int position) {
    _files = files;
    QSet<QString> ids;
    for (const auto& f : files) ids.insert(f.id);
    // Pages of files that left are deleted here, as are entries whose page was destroyed
    // elsewhere. The others are kept and only receive the new file data, so a changed rotation
    // does not rebuild them.
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (!ids.contains(it.key()) || !*it) {
            delete it->data();
            it = _pages.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& f : files) {
        if (auto* page = existingPage(f.id)) page->setFile(f);
    }
    jumpTo(position);
}

void MirtViewerPageView::jumpTo(int position) {
    // The animation has to stop first, or its next tick would overwrite the shift set below.
    _slide->stop();
    cancelDrag();
    _position = _files.isEmpty() ? 0 : std::clamp(position, 0, count() - 1);
    _shift = 0;
    layoutPages();
}

void MirtViewerPageView::animateTo(int position) {
    if (position < 0 || position >= count() || position == _position) return;
    cancelDrag();
    // The viewport keeps its place on screen and slides on to the new page.
    const double from = _shift + (position - _position);
    _position = position;
    _shift = from;
    layoutPages();
    Q_EMIT pageChanged(_position);
    _slide->stop();
    _slide->setStartValue(from);
    _slide->setEndValue(0.0);
    _slide->start();
}

MirtViewerPage* MirtViewerPageView::existingPage(const QString& fileId) const {
    const auto it = _pages.constFind(fileId);
    return it == _pages.cend() ? nullptr : it->data();
}

MirtViewerPage* MirtViewerPageView::pageAt(int position) {
    if (position < 0 || position >= count()) return nullptr;
    const MirtFileRef& file = _files[position];
    if (auto* page = existingPage(file.id)) return page;
    MirtViewerPage* page = _makePage ? _makePage(file, this) : nullptr;
    // Nothing is stored when no page could be made, so the next layout asks again.
    if (!page) return nullptr;
    _pages.insert(file.id, page);
    page->setGeometry(rect());
    page->lower();
    return page;
}

bool MirtViewerPageView::isSettled() const {
    return !_dragging && std::abs(_shift - std::round(_shift)) < 0.001 &&
           _slide->state() != QAbstractAnimation::Running;
}

void MirtViewerPageView::setSwipeEnabled(bool enabled) {
    _swipeEnabled = enabled;
    if (!enabled && _dragging) cancelDrag();
}

void MirtViewerPageView::layoutPages() {
    const int w = width();
    QSet<MirtViewerPage*> shown;
    // The current page and whichever neighbour the slide shows.
    for (int p = _position - 1; p <= _position + 1; ++p) {
        // With a width of 400 and a shift of 0.7 the current page lies at 280, the previous one at
        // -120 and the next at 680, which is out of view and therefore not even built.
        const double x = (p - _position + _shift) * w;
        if (p != _position && std::abs(x) >= w) continue;
        if (p != _position && std::abs(_shift) < 0.001) continue;
        if (auto* page = pageAt(p)) {
            page->setGeometry(QRect(static_cast<int>(std::lround(x)), 0, w, height()));
            page->show();
            shown.insert(page);
        }
    }
    for (const auto& page : std::as_const(_pages)) {
        if (page && !shown.contains(page.data())) page->hide();
    }
}

void MirtViewerPageView::resizeEvent(QResizeEvent*) { layoutPages(); }

void MirtViewerPageView::press(QPointF at) {
    _pressAt = at;
    _lastAt = at;
    _dragging = false;
    _panning = false;
}

void MirtViewerPageView::move(QPointF at) {
    // No press means cancelDrag ended the gesture; the rest of it is ignored until a new press.
    if (!_pressAt) return;
    const QPointF delta = at - _lastAt;
    _lastAt = at;
    auto* page = currentPage();
    // A zoomed page takes the movement for itself, so paging is not possible until it is zoomed
    // out. The panning flag keeps the release from counting as a tap.
    if (page && page->isZoomed()) {
        _panning = true;
        page->panBy(delta);
        return;
    }
    if (!_dragging) {
        const QPointF total = at - *_pressAt;
        // A mostly vertical movement does not start a drag either.
        if (!_swipeEnabled || std::abs(total.x()) < kViewerDragStart || std::abs(total.x()) < std::abs(total.y())) return;
        _dragging = true;
        _slide->stop();
    }
    if (!_swipeEnabled || width() <= 0) return;
    // Positive means the pages move right and the previous one comes into view, negative uncovers
    // the next.
    double shift = (at.x() - _pressAt->x()) / width();
    // No page beyond the ends: the drag stops there.
    if (_position == 0) shift = std::min(shift, 0.0);
    if (_position == count() - 1) shift = std::max(shift, 0.0);
    _shift = std::clamp(shift, -1.0, 1.0);
    layoutPages();
}

void MirtViewerPageView::release(QPointF at) {
    if (!_pressAt) return;
    // The flags are cleared before animateTo runs: its cancelDrag would otherwise see a drag and
    // reset the shift to 0, and the page would jump back before sliding.
    const bool dragging = _dragging;
    const bool panning = _panning;
    _pressAt.reset();
    _dragging = false;
    _panning = false;
    if (!dragging) {
        // A click while a slide is still moving is not a tap.
        if (!panning && _shift == 0) {
            if (auto* page = currentPage()) page->tap();
        }
        return;
    }
    Q_UNUSED(at);
    const double shift = _shift;
    // A fifth of the width is enough to change page: 80 pixels at a width of 400. A shorter drag
    // slides back without a page change report.
    if (shift <= -0.2 && _position < count() - 1) {
        animateTo(_position + 1);
    } else if (shift >= 0.2 && _position > 0) {
        animateTo(_position - 1);
    } else {
        _slide->stop();
        _slide->setStartValue(shift);
        _slide->setEndValue(0.0);
        _slide->start();
    }
}

void MirtViewerPageView::cancelDrag() {
    _pressAt.reset();
    if (_dragging) {
        _dragging = false;
        _shift = 0;
        layoutPages();
    }
}

void MirtViewerPageView::mousePressEvent(QMouseEvent* event) {
    // Only the primary button drags; a press another finger made is handled as touch.
    if (event->button() != Qt::LeftButton || event->source() != Qt::MouseEventNotSynthesized) return;
    press(event->position());
}

void MirtViewerPageView::mouseMoveEvent(QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized) return;
    move(event->position());
}

void MirtViewerPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->source() != Qt::MouseEventNotSynthesized) return;
    release(event->position());
}

void MirtViewerPageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The first click has already been reported as a tap by now. The release that follows finds no
    // press, because this handler records none, so no second tap comes.
    if (auto* page = currentPage()) page->doubleTap(event->position());
}

void MirtViewerPageView::wheelEvent(QWheelEvent* event) {
    auto* page = currentPage();
    if (!page) return;
    // A usual wheel notch is 120 units. One notch up scales by 1.2, two by 1.44, and one down
    // divides by 1.2.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    page->zoomBy(std::pow(1.2, steps), event->position());
}

bool MirtViewerPageView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const int before = static_cast<int>(_touches.size());
        // Read before the touch points change, since the handling below may cancel the drag and
        // make the page look settled.
        const bool settled = isSettled();
        for (const auto& point : touch->points()) {
            if (point.state() == QEventPoint::Pressed) _touches.insert(point.id());
            if (point.state() == QEventPoint::Released) _touches.remove(point.id());
        }
        // The sequence is over, so no id may linger, or the next single finger would count as a
        // second one.
        if (event->type() == QEvent::TouchCancel || event->type() == QEvent::TouchEnd) _touches.clear();
        if (static_cast<int>(_touches.size()) != before) Q_EMIT touchesChanged(static_cast<int>(_touches.size()), settled);
        // One finger drags as the mouse does; a second one stops the drag.
        if (_touches.size() == 1 && !touch->points().isEmpty()) {
            const QPointF at = touch->points().first().position();
            if (event->type() == QEvent::TouchBegin || touch->points().first().state() == QEventPoint::Pressed) {
                press(at);
            } else {
                // When one of two fingers lifts, this is reached without a press, as the second
                // finger cancelled it, so the remaining finger does not make the page jump.
                move(at);
            }
        } else if (_touches.isEmpty() && !touch->points().isEmpty()) {
            release(touch->points().first().position());
        } else {
            cancelDrag();
        }
        // Accepting the first touch event is what makes Qt deliver the rest of the sequence here.
        event->accept();
        return true;
    }
    default:
        return QWidget::event(event);
    }
}
