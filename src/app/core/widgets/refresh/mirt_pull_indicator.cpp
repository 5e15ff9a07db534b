/*
 * Draws the pull chip and moves it along its parent's top edge. setPull() and setRefreshing()
 * store their state and go through sync(), which decides visibility, position and repainting.
 * During a pull the ring is painted here; during a refresh the child spinner replaces it.
 */
#include "core/widgets/refresh/mirt_pull_indicator.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_elevation.h"
#include "core/widgets/mirt_spinner.h"

#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPullChipInset = 4;  // room for the shadow around the chip
constexpr int kPullRingSize = 20;
}  // namespace

MirtPullIndicator::MirtPullIndicator(QWidget* parent)
    : QWidget(parent), _spinner(new MirtSpinner(kPullRingSize, 2.5, this)) {
    setObjectName(u"pullToRefreshIndicator"_s);
    setAccessibleName(u"重新整理"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The widget is 40 + 2 * 4 = 48 px square, so the 20 px spinner sits at (48 - 20) / 2 = 14.
    setFixedSize(kSize + 2 * kPullChipInset, kSize + 2 * kPullChipInset);
    _spinner->move((width() - kPullRingSize) / 2, (height() - kPullRingSize) / 2);
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner->hide();
    hide();
}

void MirtPullIndicator::setPull(qreal progress) {
    _progress = std::clamp<qreal>(progress, 0, 1);
    sync();
}

void MirtPullIndicator::setRefreshing(bool refreshing) {
    _refreshing = refreshing;
    // Cleared so that the chip hides when the refresh ends instead of returning to the old pull.
    if (refreshing) _progress = 0;
    sync();
}

void MirtPullIndicator::sync() {
    _spinner->setVisible(_refreshing);
    setVisible(_refreshing || _progress > 0);
    place();
    update();
}

void MirtPullIndicator::place() {
    auto* area = parentWidget();
    // With kSize 40 and kRestTop 16, the top is -40 at progress 0, -12 at 0.5 and 16 at 1, so a
    // refresh starts without a jump.
    if (!area) return;
    // The chip slides in from above the edge as the pull grows and stops where it rests.
    const int top = _refreshing ? kRestTop : int(-kSize + _progress * (kSize + kRestTop));
    move((area->width() - width()) / 2, top - kPullChipInset);
    raise();
}

void MirtPullIndicator::paintEvent(QPaintEvent*) {
    const auto& colors = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chip(kPullChipInset, kPullChipInset, kSize, kSize);
    QColor shadow = colors.shadow;
    shadow.setAlphaF(0.2f);
    mirtPaintCardShadow(p, chip, kSize / 2.0, shadow, 3, 0.35f, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.surfaceContainerHigh);
    p.drawEllipse(chip);
    if (_refreshing) return;  // the spinner draws the ring
    // The ring fills clockwise from the top as the pull nears the threshold.
    QPen pen(colors.primary, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half the pen width is added so the stroke stays within the ring's size: 10 + 1.25 = 11.25
    // leaves a 17.5 px box, and the 2.5 px stroke brings it to 20 across.
    const qreal inset = (kSize - kPullRingSize) / 2.0 + 1.25;
    const QRectF ring = chip.adjusted(inset, inset, -inset, -inset);
    p.setOpacity(0.4 + 0.6 * _progress);
    // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise. Progress 0.5
    // draws 150 degrees; 1 draws 300, leaving a gap of 60.
    p.drawArc(ring, 90 * 16, int(-_progress * 300 * 16));
}
