#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;

// A soft shadow under a rounded card: rings that fade outwards over spread pixels, dropped by dy.
// alpha is the innermost ring's opacity. The painter's pen and brush are left changed.
void mirtPaintCardShadow(QPainter& painter, const QRectF& card, qreal radius, QColor shadow,
                         int spread, float alpha, int dy);
