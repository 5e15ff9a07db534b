/*
 * Turns a button style into a font, a cursor and a style sheet, with colours read from the theme
 * of the button itself. The style picks one fill and one text colour, and the hover, pressed and
 * disabled looks are derived from that pair. The colours are written into the sheet as fixed
 * values, so a button has to be styled again to pick up another theme.
 */
#include "core/widgets/mirt_button.h"

#include "core/config/theme/app_theme.h"

#include <QtWidgets/QAbstractButton>

using namespace Qt::StringLiterals;

namespace {
// Alpha stays a fraction from 0 to 1 here, unlike the 0 to 255 colour channels.
QString rgba(QColor c, qreal alpha) {
    return u"rgba(%1,%2,%3,%4)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
}  // namespace

void mirtStyleButton(QAbstractButton* button, MirtButtonStyle style) {
    const auto& c = AppTheme::of(button).colors;
    QColor fill = Qt::transparent;
    QColor text = c.primary;
    switch (style) {
    case MirtButtonStyle::text: break;
    case MirtButtonStyle::textDestructive: text = c.error; break;
    case MirtButtonStyle::filled: fill = c.primary; text = c.onPrimary; break;
    case MirtButtonStyle::filledDestructive: fill = c.error; text = c.onError; break;
    case MirtButtonStyle::tonal: fill = c.secondaryContainer; text = c.onSecondaryContainer; break;
    }
    // A filled button gets opaque mixes: a fill red of 100 under a text red of 200 becomes 108 on
    // hover and 112 when pressed. Without a fill there is nothing to mix with, so the text colour
    // itself is laid on at that opacity.
    const bool filled = fill.alpha() > 0;
    button->setFont(AppTheme::of(button).font(AppTextStyle::labelLarge));
    button->setCursor(Qt::PointingHandCursor);
    // Hover and press lay the text colour over the fill at 8 % and 12 %, as state layers do.
    button->setStyleSheet(
        uR"(QAbstractButton { background: %1; color: %2; border: none; border-radius: 20px;
  min-height: 40px; padding: 0 %3px; }
QAbstractButton:hover { background: %4; }
QAbstractButton:pressed { background: %5; }
QAbstractButton:disabled { background: %6; color: %7; })"_s
            .arg(filled ? fill.name() : u"transparent"_s, text.name(), filled ? u"24"_s : u"12"_s,
                 filled ? QColor::fromRgbF(fill.redF() * 0.92 + text.redF() * 0.08,
                                           fill.greenF() * 0.92 + text.greenF() * 0.08,
                                           fill.blueF() * 0.92 + text.blueF() * 0.08)
                              .name()
                        : rgba(text, 0.08),
                 filled ? QColor::fromRgbF(fill.redF() * 0.88 + text.redF() * 0.12,
                                           fill.greenF() * 0.88 + text.greenF() * 0.12,
                                           fill.blueF() * 0.88 + text.blueF() * 0.12)
                              .name()
                        : rgba(text, 0.12),
                 filled ? rgba(c.onSurface, 0.12) : u"transparent"_s, rgba(c.onSurface, 0.38)));
}
