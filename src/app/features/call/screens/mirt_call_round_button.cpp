/*
 * Draws a round icon button with a text label below it. The setters store icon, label, active
 * state and fill and ask for a repaint; paintEvent derives the colours from these and from the
 * hover, press, focus and enabled states. Clicks and keys are handled by QAbstractButton.
 */
#include "features/call/screens/mirt_call_round_button.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kLabelGap = 6;
constexpr int kLabelHeight = 18;

QFont roundButtonFont(const QWidget* w) {
    QFont f = AppTheme::of(w).font(AppTextStyle::labelMedium);
    f.setPixelSize(12);
    return f;
}
}  // namespace

MirtCallRoundButton::MirtCallRoundButton(const QString& key, int diameter, QWidget* parent)
    : QAbstractButton(parent), _diameter(diameter) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

QSize MirtCallRoundButton::sizeHint() const {
    // A diameter of 56 gives 72 by 80: the minimum width leaves room for the label, and the height
    // adds 6 and 18 to the circle.
    return {std::max(72, _diameter + 8), _diameter + kLabelGap + kLabelHeight};
}

void MirtCallRoundButton::setIconName(const QString& icon) {
    if (icon == _icon) return;
    _icon = icon;
    update();
}

void MirtCallRoundButton::setLabel(const QString& label) {
    if (label == _label) return;
    _label = label;
    setAccessibleName(label);
    update();
}

void MirtCallRoundButton::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    update();
}

// A valid colour takes precedence over the active look; an invalid one brings back the look chosen
// by setActive.
void MirtCallRoundButton::setFill(const QColor& fill) {
    _fill = fill;
    update();
}

void MirtCallRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - _diameter) / 2.0, 0, _diameter, _diameter);
    QColor fill;
    QColor ink;
    if (_fill.isValid()) {
        fill = _fill;
        ink = Qt::white;
    } else if (_active) {
        fill = QColor(0xF1, 0xF3, 0xF4);
        ink = QColor(0x20, 0x21, 0x24);
    } else {
        fill = QColor(255, 255, 255, 38);
        ink = Qt::white;
    }
    // Pressed wins over hovered, so a button held down gets darker.
    if (isEnabled() && (_hovered || isDown())) fill = isDown() ? fill.darker(115) : fill.lighter(112);
    // The plain fill is white already and cannot get lighter, so hovering raises its opacity from
    // 38 to 64 instead.
    if (isEnabled() && _hovered && !_active && !_fill.isValid()) fill.setAlpha(64);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    // The ring appears only when the window's focus was last moved by keyboard, not after a mouse
    // click.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(QColor(255, 255, 255, 160), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(-3, -3, 3, 3));
    }
    if (!isEnabled()) ink.setAlphaF(0.4f);
    // Scales the icon with the circle: 56 gives 26, while 40 would give 18 and is raised to 20.
    const int iconSize = std::max(20, _diameter * 26 / 56);
    const QPixmap icon = MirtIcons::pixmap(_icon, iconSize, ink, devicePixelRatioF());
    const QSizeF s = icon.deviceIndependentSize();
    p.drawPixmap(QPointF(circle.center().x() - s.width() / 2, circle.center().y() - s.height() / 2), icon);
    const QFont font = roundButtonFont(this);
    p.setFont(font);
    QColor text(255, 255, 255, isEnabled() ? 230 : 110);
    p.setPen(text);
    const QRect labelRect(0, _diameter + kLabelGap, width(), kLabelHeight);
    p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(font).elidedText(_label, Qt::ElideRight, width()));
}

void MirtCallRoundButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Kept by hand because paintEvent needs it; the repaint must be requested after the change.
    _hovered = true;
    update();
}

void MirtCallRoundButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}
