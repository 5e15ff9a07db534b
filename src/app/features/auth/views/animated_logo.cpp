/*
 * Draws the mark from two animations started together: a single intro that fades and scales it in,
 * and an endless idle that floats and rocks it. Their ticks just request a repaint; paintEvent()
 * works out the whole picture from their current values.
 */
#include "features/auth/views/animated_logo.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

AnimatedLogo::AnimatedLogo(QWidget* parent) : QWidget(parent) {
    setObjectName(u"animatedLogo"_s);
    setFixedSize(sizeHint());
    _intro = new QVariantAnimation(this);
    _intro->setDuration(900);
    _intro->setStartValue(0.0);
    _intro->setEndValue(1.0);
    _idle = new QVariantAnimation(this);
    _idle->setDuration(2400);
    _idle->setStartValue(0.0);
    _idle->setEndValue(1.0);
    _idle->setLoopCount(-1);
    connect(_intro, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(_idle, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _intro->start();
    _idle->start();
}

void AnimatedLogo::paintEvent(QPaintEvent*) {
    const double t = _intro->currentValue().toDouble();
    // Fully opaque at t = 0.4, which is 360 ms into the 900 ms intro.
    const double fade = std::min(1.0, t / 0.4);
    // Grows from 0.5 to 1.0; the elastic curve overshoots before it settles.
    const double scale = 0.5 + 0.5 * QEasingCurve(QEasingCurve::OutElastic).valueForProgress(t);
    // Forth and back: 0 → 1 → 0 over two idle periods, eased.
    const double phase = _idle->currentValue().toDouble();
    const int loop = _idle->currentLoop();
    // Odd loops run backwards, so phase 0.25 in loop 1 gives 0.75. Without this the mark would
    // jump at each loop end.
    const double linear = (loop % 2 == 0) ? phase : 1.0 - phase;
    const double v = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(linear);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade);
    p.translate(width() / 2.0, height() / 2.0 - 10 * v);
    p.scale(scale, scale);
    // v from 0 to 1 turns it from -0.1 to +0.1 radians, about 5.7° either way.
    p.rotate((v - 0.5) * 0.2 * 180.0 / M_PI);
    const QRectF mark(-40, -40, 80, 80);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 0x40));
    p.drawRoundedRect(mark.translated(0, 3), 20, 20);
    p.setBrush(QColor(0x00, 0x80, 0x80));
    p.drawRoundedRect(mark, 20, 20);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(48);
    f.setBold(true);
    p.setFont(f);
    p.drawText(mark, Qt::AlignCenter, u"V"_s);
}
