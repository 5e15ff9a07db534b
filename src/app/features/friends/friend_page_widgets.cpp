/*
 * Draws the friend pages' shared pieces by hand and builds a scrolling column for such pages. Each
 * paint reads the theme or palette again, so no member holds a colour that a theme change would
 * leave stale. In the entry row, enter and leave events set a hover flag and ask for a repaint,
 * painting turns that flag and the focus into a tint, and a left click or an activating key ends
 * in the same signal.
 */
#include "features/friends/friend_page_widgets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// A plain QLabel asks for room for its whole text, which would stop a layout from narrowing it.
// Two ellipsis widths let it shrink until paintEvent has to cut.
QSize FriendElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(u"…"_s) * 2, QLabel::minimumSizeHint().height()};
}

void FriendElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

FriendCard::FriendCard(QWidget* parent) : QWidget(parent) {}

void FriendCard::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.outlineVariant.isValid() ? c.outlineVariant : c.outline, 1));
    p.setBrush(c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface);
    // The inset puts the one-pixel pen on whole pixels: a card 100 wide gets a path from 0.5 to
    // 99.5, so the stroke fills 0 to 1 and 99 to 100 without being clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

FriendEntryRow::FriendEntryRow(const QString& key, const QString& icon, const QString& title, const QString& line,
                               QWidget* parent)
    : QWidget(parent), _icon(icon), _title(title), _line(line) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(72);
    // The text is only painted, so assistive tools learn it from these two properties.
    setAccessibleName(title);
    setAccessibleDescription(line);
}

void FriendEntryRow::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outlineVariant.isValid() ? c.outlineVariant : c.outline, 1));
    QColor fill = c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface;
    p.setBrush(fill);
    p.drawRoundedRect(box, 16, 16);
    if (_hover || hasFocus()) {
        QColor layer = c.onSurface;
        layer.setAlphaF(hasFocus() ? 0.10 : 0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(layer);
        p.drawRoundedRect(box, 16, 16);
    }
    const int circle = 40;
    const QRect iconBox(16, (height() - circle) / 2, circle, circle);
    p.setPen(Qt::NoPen);
    p.setBrush(c.secondaryContainer);
    p.drawEllipse(iconBox);
    p.drawPixmap(iconBox.adjusted(9, 9, -9, -9),
                 MirtIcons::pixmap(_icon, 22, c.onSecondaryContainer, devicePixelRatioF()));
    const int textLeft = iconBox.right() + 16;
    const int chevron = 24;
    // QRect::right() is left + width - 1, so the text starts at 16 + 40 - 1 + 16 = 71. A row 400
    // wide leaves it 281, ending at 352, 8 short of the chevron at 360.
    const int textWidth = width() - textLeft - chevron - 16 - 8;
    const QFont titleFont = theme.font(AppTextStyle::titleSmall);
    const QFont lineFont = theme.font(AppTextStyle::bodySmall);
    const QFontMetrics tm(titleFont);
    const QFontMetrics lm(lineFont);
    const int block = tm.height() + 2 + lm.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    p.drawText(QRect(textLeft, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(_title, Qt::ElideRight, textWidth));
    p.setFont(lineFont);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRect(textLeft, top + tm.height() + 2, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(_line, Qt::ElideRight, textWidth));
    p.drawPixmap(QRect(width() - 16 - chevron, (height() - chevron) / 2, chevron, chevron),
                 MirtIcons::pixmap(u"chevron_right"_s, chevron, c.onSurfaceVariant, devicePixelRatioF()));
}

// The release goes to the row that took the press, even outside it, so dragging off before letting
// go cancels the click.
void FriendEntryRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

void FriendEntryRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FriendEntryRow::enterEvent(QEnterEvent*) {
    _hover = true;
    update();
}

void FriendEntryRow::leaveEvent(QEvent*) {
    _hover = false;
    update();
}

QScrollArea* friendPageScroll(QVBoxLayout** column, int maxWidth) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    inner->setMaximumWidth(maxWidth);
    // Stretches on both sides centre the column once it reaches its widest.
    row->addStretch(1);
    // In a narrow window the factor of 1000 to 1 gives the column nearly all the width. In one
    // 1000 wide it stops at 560 and the stretches take 220 each.
    row->addWidget(inner, 1000);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(12);
    scroll->setWidget(canvas);
    // setWidget turns the canvas's background fill on, so this has to come after it.
    canvas->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    *column = layout;
    return scroll;
}
