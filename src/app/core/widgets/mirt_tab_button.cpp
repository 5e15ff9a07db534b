/*
 * Paints a text tab with a hover tint and, when checked, a short bar along its bottom edge. The
 * font set in the constructor feeds the size hint, the label and the bar's width alike.
 */
#include "core/widgets/mirt_tab_button.h"

#include "core/config/theme/app_theme.h"

#include <QtGui/QPainter>

#include <algorithm>

MirtTabButton::MirtTabButton(const QString& key, const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(key);
    setText(text);
    setCheckable(true);
    // With this set, checking one tab unchecks its checked sibling, and clicking the checked tab
    // doesn't uncheck it.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(44);
    setFont(AppTheme::of(this).font(AppTextStyle::titleSmall));
}

QSize MirtTabButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 48, 44}; }

void MirtTabButton::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        QColor hover = c.onSurface;
        hover.setAlphaF(0.05);
        p.fillRect(rect(), hover);
    }
    p.setFont(font());
    p.setPen(isChecked() ? c.primary : c.onSurfaceVariant);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (isChecked()) {
        // The bar is 8 wider than the text on either side but keeps 8 clear of the button's edges.
        // A text of 60 in a button of 108 gives min(92, 76) = 76, starting at 16.
        const int w = std::min(width() - 16, fontMetrics().horizontalAdvance(text()) + 16);
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawRoundedRect(QRectF((width() - w) / 2.0, height() - 3, w, 3), 1.5, 1.5);
    }
}

// The hover tint is read from underMouse() while painting, so entering and leaving must ask for a
// repaint.
void MirtTabButton::enterEvent(QEnterEvent*) { update(); }
void MirtTabButton::leaveEvent(QEvent*) { update(); }
