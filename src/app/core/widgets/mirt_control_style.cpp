/*
 * Replaces how the application draws check boxes and radio buttons and leaves the rest to the
 * style it wraps. pixelMetric() fixes the indicator size that layouts reserve, and drawPrimitive()
 * sends the indicator elements to drawCheck() and drawRadio(). Both take their colours from inks()
 * and scale their shapes to the rectangle they are given.
 */
#include "core/widgets/mirt_control_style.h"

#include "core/config/theme/app_theme.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>

namespace {

constexpr int kControlIndicator = 18;

class MirtControlStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Layout and drawing have to agree on the size: option->rect is normally cut to these metrics,
    // so a change here also scales the shapes drawn below.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight: return kControlIndicator;
        default: return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorItemViewItemCheck: drawCheck(option, painter, widget); return;
        case PE_IndicatorRadioButton: drawRadio(option, painter, widget); return;
        default: QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

private:
    // frame outlines an indicator that is off and the radio ring, fill covers the checked area,
    // and mark is the tick or dash on top of that fill.
    struct Inks {
        QColor frame, fill, mark;
    };
    static Inks inks(const QStyleOption* option, const QWidget* widget, bool on) {
        const auto& c = AppTheme::of(widget).colors;
        Inks ink{on ? c.primary : c.onSurfaceVariant, c.primary, c.onPrimary};
        // Frame and fill fade to 38 % of the text colour when disabled. The mark takes the opaque
        // surface colour instead, so that it still stands out from the faded fill.
        if (!(option->state & State_Enabled)) {
            ink.frame = ink.fill = c.onSurface;
            ink.frame.setAlphaF(0.38f);
            ink.fill.setAlphaF(0.38f);
            ink.mark = c.surface;
        }
        return ink;
    }
    // The largest centred square of the indicator's rectangle.
    static QRectF square(const QRect& r) {
        // A rectangle 22 wide and 18 high gives a side of 18, moved 2 to the right and 0 down.
        const qreal side = std::min(r.width(), r.height());
        return QRectF(r.x() + (r.width() - side) / 2.0, r.y() + (r.height() - side) / 2.0, side, side);
    }

    static void drawCheck(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
        // A partly checked box counts as on, so it is filled like a checked one and differs only
        // by a dash in place of the tick.
        const bool partial = option->state & State_NoChange;
        const bool on = partial || (option->state & State_On);
        const Inks ink = inks(option, widget, on);
        // The 1.5 margin on each side turns the 18 pixel indicator into a box of 15. One unit is
        // then exactly 1 pixel, and the coordinates below can be read on a 15 by 15 grid.
        const QRectF box = square(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const qreal unit = box.width() / 15.0;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink.fill);
            painter->drawRoundedRect(box, 2.5 * unit, 2.5 * unit);
            // The stroke never gets thinner than 1.5 pixels, so the mark stays visible in small
            // indicators.
            QPen pen(ink.mark, std::max(1.5, 2.0 * unit), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            const QPointF o = box.topLeft();
            if (partial) {
                painter->drawLine(o + QPointF(4 * unit, 7.5 * unit), o + QPointF(11 * unit, 7.5 * unit));
            } else {
                const QPointF tick[] = {o + QPointF(3.5 * unit, 7.8 * unit), o + QPointF(6.3 * unit, 10.6 * unit),
                                        o + QPointF(11.6 * unit, 4.8 * unit)};
                painter->drawPolyline(tick, 3);
            }
        } else {
            const qreal width = std::max(1.5, 2.0 * unit);
            painter->setPen(QPen(ink.frame, width));
            painter->setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the path moves in by half the width to keep the
            // outer edge of the frame on the box.
            const QRectF inner = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
            painter->drawRoundedRect(inner, 2 * unit, 2 * unit);
        }
        painter->restore();
    }

    static void drawRadio(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
        const bool on = option->state & State_On;
        const Inks ink = inks(option, widget, on);
        const QRectF ring = square(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        // With the usual 18 pixel indicator the ring is 15 across and the stroke 2 wide.
        const qreal width = std::max(1.5, ring.width() / 7.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ink.frame, width));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(ring.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink.fill);
            // A ring of 15 gives an inset of 4.05 on each side, which leaves a dot 6.9 across.
            const qreal inset = ring.width() * 0.27;
            painter->drawEllipse(ring.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
    }
};

}  // namespace

void mirtInstallControlStyle() {
    // Calling this again while the style is in place does nothing, so wrappers do not pile up.
    // Without an application object there is nothing to set a style on.
    if (!qApp || dynamic_cast<MirtControlStyle*>(QApplication::style())) return;
    // The application takes the new style and deletes the one it had.
    QApplication::setStyle(new MirtControlStyle(QApplication::style()->name()));
}
