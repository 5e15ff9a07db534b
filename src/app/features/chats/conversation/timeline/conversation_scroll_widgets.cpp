/*
 * Builds a ready-styled button and two widgets that paint themselves, with colours and fonts taken
 * from AppTheme. The chip lays out its spinner, label and cancel button once in its constructor
 * and leaves just the rounded background to paintEvent(). A cancel press goes straight out through
 * the caller's callback; the chip keeps no state about the jump.
 */
#include "features/chats/conversation/timeline/conversation_scroll_widgets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

QToolButton* mirtNewMessagesButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(u"newMessagesButton"_s);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(MirtIcons::icon(u"arrow_downward"_s));
    b->setIconSize(QSize(18, 18));
    b->setText(u"有新訊息"_s);
    b->setAccessibleName(u"有新訊息"_s);
    b->setFixedHeight(40);
    mirtStyleButton(b, MirtButtonStyle::filled);
    // Last, because the size hint depends on the icon, text and style set above; the fixed height
    // still holds.
    b->adjustSize();
    return b;
}

ConversationJumpChip::ConversationJumpChip(std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"jumpProgress"_s);
    setAttribute(Qt::WA_StyledBackground, false);
    const auto& theme = AppTheme::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 4, 6, 4);
    row->setSpacing(8);
    auto* spinner = new MirtSpinner(16, 2);
    spinner->setColor(theme.colors.primary);
    row->addWidget(spinner);
    auto* text = new QLabel(u"正在往前找原訊息…"_s);
    text->setObjectName(u"jumpProgressText"_s);
    text->setFont(theme.font(AppTextStyle::bodyMedium));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, theme.colors.onSurface);
    text->setPalette(pal);
    row->addWidget(text, 1);
    auto* cancel = new QPushButton(u"取消"_s);
    cancel->setObjectName(u"jumpCancel"_s);
    mirtStyleButton(cancel, MirtButtonStyle::text);
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    row->addWidget(cancel);
}

void ConversationJumpChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& c = AppTheme::of(this).colors;
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the outline inside the
    // widget. A height of 40 gives r a height of 39 and a radius of 19.5, a half-circle at both
    // ends.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surfaceContainerHigh);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

ConversationSpinner::ConversationSpinner(int size, int stroke, QWidget* parent)
    : QWidget(parent), _size(size), _stroke(stroke) {
    setFixedSize(size, size);
}

void ConversationSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& c = AppTheme::of(this).colors;
    // Inset by a whole stroke: size 16 and stroke 2 give a 12 px box at 2, its ink starting 1 px
    // from the edge.
    const QRectF r(_stroke, _stroke, _size - 2.0 * _stroke, _size - 2.0 * _stroke);
    p.setPen(QPen(c.surfaceContainerHighest, _stroke));
    p.drawEllipse(r);
    p.setPen(QPen(c.primary, _stroke, Qt::SolidLine, Qt::RoundCap));
    // Angles are sixteenths of a degree: from twelve o'clock, 270 degrees clockwise to nine.
    p.drawArc(r, 90 * 16, -270 * 16);
}
