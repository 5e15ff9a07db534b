/*
 * Draws a turning arc driven by an endless animation. The animation writes the current angle and
 * asks for a repaint, and the paint method reads that angle; the show and hide events start and
 * stop the animation.
 */
#include "core/widgets/mirt_spinner.h"

#include "core/config/theme/app_theme.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtSpinner::MirtSpinner(int size, qreal stroke, QWidget* parent)
    : QWidget(parent), _size(size), _stroke(stroke), _turn(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAccessibleName(u"讀取中"_s);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(1000);
    // A loop count of -1 repeats until stop() is called, one turn a second.
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toReal();
        update();
    });
}

// An invalid colour brings back the theme's primary at the next paint.
void MirtSpinner::setColor(QColor color) {
    _color = color;
    update();
}

void MirtSpinner::showEvent(QShowEvent*) { _turn->start(); }
void MirtSpinner::hideEvent(QHideEvent*) { _turn->stop(); }

void MirtSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color.isValid() ? _color : AppTheme::of(this).colors.primary, _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Half the pen falls outside the arc's path, so the ring moves in by that plus half a pixel
    // for the soft edge: a stroke of 3 gives 2.
    const qreal inset = _stroke / 2 + 0.5;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Three quarters of a ring, turned; Qt counts arcs in sixteenths of a degree, anticlockwise.
    p.drawArc(ring, int(-_angle * 16), 270 * 16);
}
