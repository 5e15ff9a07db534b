/*
 * Keeps the drawing as a stack of whole snapshots plus one stroke in progress. begin() starts that
 * stroke, extend() adds points, and end() pushes a copy of the last snapshot with the stroke
 * added, so undo() only has to pop one. _history is never empty: it starts with an empty drawing
 * and undo() keeps the first entry, which is what makes constLast() valid throughout.
 */
#include "features/viewer/annotation/annotation_controller.h"

#include <algorithm>

namespace {
// Points dragged past the edge stick to the border: 1.2 becomes 1.0.
QPointF clampUnit(QPointF p) {
    return {std::clamp(p.x(), 0.0, 1.0), std::clamp(p.y(), 0.0, 1.0)};
}
}  // namespace

AnnotationController::AnnotationController(QObject* parent) : QObject(parent) {}

void AnnotationController::notify() {
    Q_EMIT changed();
    Q_EMIT repaint();
}

void AnnotationController::begin(QPointF point) {
    // Colour and width are fixed here, so later changes affect only the next stroke.
    _current = AnnotationStroke{_color, _width, {clampUnit(point)}};
    notify();
}

void AnnotationController::extend(QPointF point) {
    if (!_current) return;
    const QPointF p = clampUnit(point);
    // Compared after clamping, so a drag beyond a corner adds no repeated points.
    if (!_current->points.isEmpty() && _current->points.constLast() == p) return;
    _current->points.append(p);
    Q_EMIT repaint();
}

void AnnotationController::end() {
    if (!_current) return;
    QList<AnnotationStroke> next = _history.constLast();
    next.append(std::move(*_current));
    _current.reset();
    _history.append(std::move(next));
    notify();
}

void AnnotationController::cancel() {
    if (!_current) return;
    _current.reset();
    notify();
}

void AnnotationController::undo() {
    if (_current || _history.size() <= 1) return;
    _history.removeLast();
    notify();
}

void AnnotationController::clear() {
    if (isEmpty()) return;
    _current.reset();
    _history.append(QList<AnnotationStroke>{});
    notify();
}

void AnnotationController::setColor(QRgb color) {
    _color = color;
    Q_EMIT changed();
}

void AnnotationController::setWidth(qreal width) {
    _width = width;
    Q_EMIT changed();
}

QList<AnnotationStroke> AnnotationController::strokes() const {
    QList<AnnotationStroke> all = _history.constLast();
    if (_current) all.append(*_current);
    return all;
}

bool AnnotationController::isEmpty() const {
    return !_current && _history.constLast().isEmpty();
}
