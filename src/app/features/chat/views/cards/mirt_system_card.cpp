/*
 * Paints a fixed-size card by hand, with no child widgets or layout. The constructor stores the
 * texts and the size hint reserves the card's height plus its margins. Each paint then places
 * everything relative to the card rectangle, so moving that rectangle moves the whole drawing.
 */
#include "features/chat/views/cards/mirt_system_card.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace {
constexpr int kCardWidth = 260;
constexpr int kCardHeight = 60;
constexpr int kMarginV = 6;
}  // namespace

MirtSystemCard::MirtSystemCard(QString icon, QString title, QString subtitle, bool alert, QWidget* parent)
    : QWidget(parent), _icon(std::move(icon)), _title(std::move(title)), _subtitle(std::move(subtitle)),
      _alert(alert) {
    // The texts are only painted, so assistive tools need them as the widget's name.
    setAccessibleName(_title + QLatin1Char(' ') + _subtitle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize MirtSystemCard::sizeHint() const { return {kCardWidth, kCardHeight + 2 * kMarginV}; }

void MirtSystemCard::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At a width of 400 the card starts at x = 70; below 260 the start turns negative and both
    // sides are cut equally.
    const QRectF card((width() - kCardWidth) / 2.0, kMarginV, kCardWidth, kCardHeight);
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    p.fillPath(path, c.surfaceContainerHigh);
    const QColor accent = _alert ? c.error : c.primary;
    const QRectF circle(card.left() + 12, card.top() + 12, 36, 36);
    QColor tint = accent;
    tint.setAlphaF(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(circle);
    // The inset of 8 leaves 20 of the circle's 36, matching the requested icon size.
    p.drawPixmap(circle.adjusted(8, 8, -8, -8).toRect(),
                 MirtIcons::pixmap(_icon, 20, accent, devicePixelRatioF()));
    // The text starts 60 from the card's left and is 188 wide, which leaves 12 at the right.
    const QRectF text(circle.right() + 12, card.top() + 10, card.right() - circle.right() - 24, 40);
    p.setPen(c.onSurface);
    p.setFont(theme.font(AppTextStyle::titleSmall));
    p.drawText(text.adjusted(0, 0, 0, -20), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_title, Qt::ElideRight, static_cast<int>(text.width())));
    p.setPen(c.onSurfaceVariant);
    p.setFont(theme.font(AppTextStyle::bodySmall));
    p.drawText(text.adjusted(0, 20, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_subtitle, Qt::ElideRight, static_cast<int>(text.width())));
}
