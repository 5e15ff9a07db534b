#pragma once

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtGui/QRgb>

// One freehand stroke, kept resolution-free: points are 0..1 across the image as shown and the
// width is a fraction of the image's width, so the same strokes serve the canvas and the output.
struct AnnotationStroke {
    QRgb color = 0xFFE53935;
    qreal width = 0.008;
    QList<QPointF> points;

    bool operator==(const AnnotationStroke&) const = default;
};
