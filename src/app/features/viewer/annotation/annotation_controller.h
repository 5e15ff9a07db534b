#pragma once

#include "features/viewer/annotation/annotation_stroke.h"

#include <QtCore/QList>
#include <QtCore/QObject>

#include <optional>

// The drawing of the annotation editor: a history of snapshots (the last is the current
// drawing) and the stroke in progress. clear() pushes an empty snapshot so it can be undone;
// there is no redo. A new point only fires repaint(), so drawing repaints the stroke layer
// without rebuilding the screen; every other step fires changed() and repaint().
class AnnotationController final : public QObject {
    Q_OBJECT
public:
    explicit AnnotationController(QObject* parent = nullptr);

    void begin(QPointF point);
    void extend(QPointF point);
    void end();
    void cancel();
    void undo();
    void clear();
    void setColor(QRgb color);
    void setWidth(qreal width);

    QRgb color() const { return _color; }
    qreal width() const { return _width; }
    // The last snapshot, followed by the stroke in progress.
    QList<AnnotationStroke> strokes() const;
    bool isEmpty() const;
    bool isDrawing() const { return _current.has_value(); }
    bool canUndo() const { return !_current && _history.size() > 1; }

Q_SIGNALS:
    void changed();
    void repaint();

private:
    void notify();

    QList<QList<AnnotationStroke>> _history{QList<AnnotationStroke>{}};
    std::optional<AnnotationStroke> _current;
    QRgb _color = 0xFFE53935;
    qreal _width = 0.008;
};
