/*
 * Draws a small pill with the count of answers to a buzz and opens the list of targets when
 * clicked. The widget keeps its own copy of the buzz, from which the text, the size, the colours
 * and the sheet's content are all worked out. That copy is not changed after construction, so new
 * answers need a new badge.
 */
#include "features/buzz/badge/mirt_buzz_badge.h"

#include "core/config/theme/app_theme.h"
#include "features/buzz/badge/mirt_buzz_targets.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

using namespace Qt::StringLiterals;

namespace {
constexpr int kBuzzPadX = 8;
constexpr int kBuzzPadY = 3;
}  // namespace

// The fixed size policy makes sizeHint() the badge's actual size in a layout. The accessible name
// is set just once, which is enough because the buzz does not change.
MirtBuzzBadge::MirtBuzzBadge(MirtBuzzView buzz, bool mine, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), _buzz(std::move(buzz)), _mine(mine), _now(std::move(now)) {
    setObjectName(u"buzzBadge_"_s + QString::number(_buzz.id));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
}

QString MirtBuzzBadge::text() const {
    return u"🔔 已確認 "_s + QString::number(mirtBuzzAckCount(_buzz)) + u'/' + QString::number(_buzz.targets.size());
}

bool MirtBuzzBadge::isComplete() const {
    // Without the first test a buzz with no targets would compare 0 with 0 and count as complete.
    return !_buzz.targets.isEmpty() && mirtBuzzAckCount(_buzz) == _buzz.targets.size();
}

QSize MirtBuzzBadge::sizeHint() const {
    const QFontMetrics metrics(AppTheme::of(this).font(AppTextStyle::labelSmall));
    // Padding is added on both sides: text 90 wide and 16 high gives a badge of 106 by 22.
    return {metrics.horizontalAdvance(text()) + 2 * kBuzzPadX, metrics.height() + 2 * kBuzzPadY};
}

void MirtBuzzBadge::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool complete = isComplete();
    const QColor fill = complete ? theme.colors.secondaryContainer : theme.colors.surfaceContainerHigh;
    const QColor ink = complete ? theme.colors.onSecondaryContainer : theme.colors.onSurfaceVariant;
    // The half-pixel inset centres the 1 px outline on whole pixels, so it stays sharp and is not
    // cut off at the edge. A height of 22 leaves a box of 21 and a corner radius of 10.5, which
    // makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(complete ? Qt::NoPen : QPen(theme.colors.outlineVariant, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(theme.font(AppTextStyle::labelSmall));
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, text());
}

void MirtBuzzBadge::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the badge cancels the tap, and other buttons are left to the base class.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    showMirtBuzzTargets(this, _buzz, _now);
}
