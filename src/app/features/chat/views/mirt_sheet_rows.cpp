/*
 * Builds the parts of an action sheet: a row that paints itself as a button, and a header made of
 * ordinary labels. The row takes clicks and keyboard handling from QAbstractButton and keeps its
 * title as the button text, which the paint code reads back. Its height and text layout both
 * depend on whether there is a subtitle.
 */
#include "features/chat/views/mirt_sheet_rows.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MirtSheetActionRow::MirtSheetActionRow(const QString& key, const QString& icon, const QString& title,
                                       const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _subtitle(subtitle) {
    setObjectName(key);
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse test in
    // paintEvent needs.
    setAttribute(Qt::WA_Hover);
}

QSize MirtSheetActionRow::sizeHint() const { return {320, _subtitle.isEmpty() ? 52 : 64}; }

void MirtSheetActionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    if (underMouse() || hasFocus()) {
        QColor hover = c.onSurface;
        // Focus takes the stronger tint even when the pointer is also over the row.
        hover.setAlphaF(hasFocus() ? 0.10 : 0.06);
        p.fillRect(rect(), hover);
    }
    const qreal dpr = devicePixelRatioF();
    const int cy = height() / 2;
    p.drawPixmap(QRect(24, cy - 12, 24, 24), MirtIcons::pixmap(_icon, 24, c.onSurfaceVariant, dpr));
    // Icon margin 24, icon 24 and a gap of 16 make 64; a 320 px row then leaves 232 px for text
    // after the right margin of 24.
    const int left = 64;
    const int textWidth = width() - left - 24;
    const QFont titleFont = theme.font(AppTextStyle::bodyLarge);
    if (_subtitle.isEmpty()) {
        p.setFont(titleFont);
        p.setPen(c.onSurface);
        p.drawText(QRect(left, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(text(), Qt::ElideRight, textWidth));
        return;
    }
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    // The title sits on the middle line and the subtitle hangs 2 px below it: in a 64 px row the
    // title fills 0 to 32 and the subtitle starts at 34.
    p.drawText(QRect(left, 0, textWidth, cy), Qt::AlignLeft | Qt::AlignBottom,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, textWidth));
    p.setFont(theme.font(AppTextStyle::bodySmall));
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRect(left, cy + 2, textWidth, cy - 2), Qt::AlignLeft | Qt::AlignTop,
               p.fontMetrics().elidedText(_subtitle, Qt::ElideRight, textWidth));
}

// The box belongs to the parent and the labels to the box. The labels' object names derive from
// the key: "a" gives "aTitle" and "aSubtitle".
QWidget* mirtSheetHeader(const QString& key, const QString& title, const QString& subtitle, QWidget* parent) {
    const auto& theme = AppTheme::of(parent);
    auto* box = new QWidget(parent);
    box->setObjectName(key);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 4, 24, 12);
    layout->setSpacing(4);
    auto* head = new QLabel(title, box);
    head->setObjectName(key + u"Title"_s);
    head->setWordWrap(true);
    head->setFont(theme.font(AppTextStyle::titleMedium));
    layout->addWidget(head);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, box);
        sub->setObjectName(key + u"Subtitle"_s);
        sub->setWordWrap(true);
        sub->setFont(theme.font(AppTextStyle::bodyMedium));
        // A copy of the label's own palette is changed, so its other colours stay as they were.
        QPalette palette = sub->palette();
        palette.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
        sub->setPalette(palette);
        layout->addWidget(sub);
    }
    return box;
}
