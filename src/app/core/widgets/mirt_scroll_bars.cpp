/*
 * Replaces the scroll bars of chosen scroll areas with slim ones by giving the bars a style of
 * their own. The public functions walk from a widget to its scroll areas and from there to the two
 * bars, which share one style object made on first use. That style works out the handle and page
 * rectangles in a single method, and both painting and hit testing ask it, so what is drawn and
 * what reacts to the mouse stay in step.
 */
#include "core/widgets/mirt_scroll_bars.h"

#include "core/config/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QCommonStyle>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionSlider>

#include <algorithm>

namespace {

constexpr int kThinBarExtent = 10;   // the bar's width, hit area included
constexpr int kThinBarInset = 2;     // room between the handle and the bar's edges
// Keeps the handle easy to grab when the content is very long; a bar shorter than this uses its
// own length instead.
constexpr int kThinBarMinHandle = 32;

// Draws and lays out scroll bars only; every other control keeps the application's style,
// which the bars never paint.
class ThinScrollBarStyle final : public QCommonStyle {
public:
    // Both spacing and overlap are 0, so a bar sits flush beside the viewport and takes its 10
    // pixels from it rather than floating over the content.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_ScrollBarExtent: return kThinBarExtent;
        case PM_ScrollBarSliderMin: return kThinBarMinHandle;
        case PM_ScrollView_ScrollBarSpacing: return 0;
        case PM_ScrollView_ScrollBarOverlap: return 0;
        default: return QCommonStyle::pixelMetric(metric, option, widget);
        }
    }

    // A left click on the groove jumps the handle to that point instead of moving by a page.
    // Transient is off, so the bars don't fade away when idle.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        switch (hint) {
        case SH_ScrollBar_LeftClickAbsolutePosition: return 1;
        case SH_ScrollBar_ContextMenu: return 0;
        case SH_ScrollBar_Transient: return 0;
        default: return QCommonStyle::styleHint(hint, option, widget, returnData);
        }
    }

    // Splits the bar lengthwise into sub page, handle and add page, without gaps. For a length of
    // 400, values 0 to 600 and a page step of 200, the handle is 400 * 200 / 800 = 100 long. At
    // position 300 it starts at 150, leaving 0 to 150 before it and 250 to 400 after it.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) return QCommonStyle::subControlRect(control, option, sub, widget);
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        // Widened to 64 bits because the difference of two ints, and the product of length and
        // page step below, can overflow an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // With nothing to scroll the handle fills the bar, which also keeps the division below
        // away from an empty range.
        int handle = length;
        if (range > 0) {
            handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
            // The lower bound is itself capped at the length, since std::clamp needs low <= high:
            // a bar 20 long gets bounds 20 and 20, not 32 and 20.
            handle = std::clamp(handle, std::min(kThinBarMinHandle, length), length);
        }
        // The handle's start can only travel over the length it doesn't cover, so at the maximum
        // its end meets the end of the bar.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handle, bar->upsideDown);
        auto span = [&](int from, int size) {
            return horizontal ? QRect(r.x() + from, r.y(), size, r.height())
                              : QRect(r.x(), r.y() + from, r.width(), size);
        };
        switch (sub) {
        case SC_ScrollBarAddLine:
        case SC_ScrollBarSubLine: return {};  // no arrow buttons
        case SC_ScrollBarGroove: return r;
        case SC_ScrollBarSlider: return span(start, handle);
        case SC_ScrollBarSubPage: return span(0, start);
        case SC_ScrollBarAddPage: return span(start + handle, length - start - handle);
        default: return {};
        }
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& point, const QWidget* widget) const override {
        if (control != CC_ScrollBar) return QCommonStyle::hitTestComplexControl(control, option, point, widget);
        // The three parts don't overlap and an empty one contains no point, so at most one of them
        // matches.
        for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
            if (subControlRect(control, option, sub, widget).contains(point)) return sub;
        }
        return SC_None;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QCommonStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const auto& colors = AppTheme::of(widget).colors;
        // The groove is the view's own background: nothing to draw.
        if (bar->maximum <= bar->minimum) return;
        QColor ink = colors.onSurfaceVariant;
        // Pressed anywhere, or hovered right on the handle, gives the strongest ink; hovering
        // elsewhere on the bar gives the middle one.
        const bool active = (bar->state & State_Sunken) ||
                            ((bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider));
        ink.setAlphaF(active ? 0.6f : (bar->state & State_MouseOver) ? 0.45f : 0.3f);
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                                  .adjusted(kThinBarInset, kThinBarInset, -kThinBarInset, -kThinBarInset);
        // Half the shorter side makes the ends full half circles: a bar 10 wide leaves a handle of
        // 6 after the insets, so the radius is 3.
        const qreal radius = std::min(handle.width(), handle.height()) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ink);
        painter->drawRoundedRect(handle, radius, radius);
        painter->restore();
    }
};

QStyle* thinScrollBarStyle() {
    // One for the process, going with the application object.
    static QPointer<QStyle> style;
    // The QPointer turns null when the application object deletes the style, so a later call makes
    // a new one instead of returning a dangling pointer.
    if (!style) {
        style = new ThinScrollBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void useThinBar(QScrollBar* bar) {
    // A bar that already wears the style is skipped, so calling this repeatedly on the same area
    // is cheap.
    if (!bar || bar->style() == thinScrollBarStyle()) return;
    // QWidget::setStyle doesn't take ownership, which is why the one style can serve many bars.
    bar->setStyle(thinScrollBarStyle());
    // Makes Qt repaint the bar when the pointer enters or leaves, which the hover shades depend
    // on.
    bar->setAttribute(Qt::WA_Hover);
}

}  // namespace

void mirtUseThinScrollBars(QAbstractScrollArea* area) {
    if (!area) return;
    useThinBar(area->verticalScrollBar());
    useThinBar(area->horizontalScrollBar());
}

void mirtUseThinScrollBarsBelow(QWidget* root) {
    if (!root) return;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(root)) mirtUseThinScrollBars(area);
    // findChildren searches the whole tree below root but leaves out root itself, hence the check
    // before it.
    for (auto* area : root->findChildren<QAbstractScrollArea*>()) mirtUseThinScrollBars(area);
}

bool mirtHasThinScrollBar(const QScrollBar* bar) { return bar && bar->style() == thinScrollBarStyle(); }
