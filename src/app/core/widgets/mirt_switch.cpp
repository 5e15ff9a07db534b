/*
 * Paints a checkable button as a track with a round thumb, choosing colours, thumb size and thumb
 * position from the checked state at each repaint. Keyboard focus adds a ring around the track.
 */
#include "core/widgets/mirt_switch.h"

#include "core/config/theme/app_theme.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtSwitch::MirtSwitch(const QString& key, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(key);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void MirtSwitch::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    // The margin of 2 leaves room for the outline and the focus ring. At the hinted 52 by 32 the
    // track is 48 by 28, with a radius of 14.
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal radius = track.height() / 2;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
    } else {
        p.setPen(QPen(c.outline, 2));
        p.setBrush(c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surfaceVariant);
    }
    p.drawRoundedRect(track, radius, radius);
    const qreal thumb = isChecked() ? 22 : 14;
    // The thumb's centre sits one radius in from the end, the centre of the track's rounded cap,
    // so thumbs of 22 and 14 both look evenly inset.
    const qreal cx = isChecked() ? track.right() - radius : track.left() + radius;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.onPrimary : c.outline);
    p.drawEllipse(QPointF(cx, track.center().y()), thumb / 2, thumb / 2);
    if (hasFocus()) {
        QColor ring = c.primary;
        ring.setAlphaF(0.3f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // One pixel outside the track with a radius one larger, so the two curves stay parallel.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
    }
}
