/*
 * Paints a shadow by stacking filled rounded rectangles from the largest inwards, so their
 * opacities also build up towards the card.
 */
#include "core/widgets/mirt_elevation.h"

#include <QtGui/QPainter>

void mirtPaintCardShadow(QPainter& painter, const QRectF& card, qreal radius, QColor shadow,
                         int spread, float alpha, int dy) {
    painter.setPen(Qt::NoPen);
    for (int i = spread; i > 0; --i) {
        // With spread 4 and alpha 0.2 the rings get 0.05, 0.1, 0.15 and 0.2.
        shadow.setAlphaF(alpha * static_cast<float>(spread - i + 1) / static_cast<float>(spread));
        painter.setBrush(shadow);
        painter.drawRoundedRect(card.adjusted(-i, -i + dy, i, i + dy), radius + i, radius + i);
    }
}
