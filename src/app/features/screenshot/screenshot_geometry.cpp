/*
 * Converts between overlay window points and capture pixels, and finds a place for the toolbar.
 * The conversions are stateless and take the window and image sizes on each call, scaling each
 * axis on its own. The toolbar is placed in two steps: first the monitor that belongs to the
 * selection is chosen, then the rectangle is fitted into that monitor.
 */
#include "features/screenshot/screenshot_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// std::round rounds halves away from zero, which the edges need (never banker's rounding).
qint64 screenshotScale(qint64 count, double value, double extent) {
    // Written as a negation so a NaN extent is caught along with zero and negative ones before the
    // division.
    if (!(extent > 0)) return 0;
    const double scaled = std::round(value / extent * static_cast<double>(count));
    if (!(scaled > 0)) return 0;  // NaN too
    // Limits the value before the cast, since converting a double outside qint64's range is
    // undefined.
    if (scaled >= static_cast<double>(count)) return count;
    return static_cast<qint64>(scaled);
}

// Left and top inclusive, right and bottom exclusive, so a centre on a shared edge picks one.
bool screenshotMonitorHolds(const QRectF& monitor, QPointF point) {
    return point.x() >= monitor.left() && point.x() < monitor.right() &&
           point.y() >= monitor.top() && point.y() < monitor.bottom();
}

QRectF screenshotMonitorOf(const std::vector<QRectF>& monitors, const QRectF& selection,
                           QSizeF window) {
    const QPointF centre = selection.center();
    for (const QRectF& monitor : monitors) {
        if (screenshotMonitorHolds(monitor, centre)) return monitor;
    }
    // The centre can fall in a gap between monitors, so the largest overlap decides. The strict
    // comparison keeps the first monitor on a tie and never picks one that the selection does not
    // overlap.
    const QRectF* best = nullptr;
    double bestArea = 0;
    for (const QRectF& monitor : monitors) {
        const QRectF overlap = monitor.intersected(selection);
        const double area = overlap.isValid() ? overlap.width() * overlap.height() : 0;
        if (area > bestArea) {
            bestArea = area;
            best = &monitor;
        }
    }
    if (best) return *best;
    return QRectF(QPointF(0, 0), window);
}

}  // namespace

QRectF normalizeSelection(QPointF a, QPointF b, QSizeF window) {
    // The inner max keeps the upper bound at or above zero, as std::clamp requires, even for a
    // negative window size.
    const auto clampX = [&](double v) { return std::clamp(v, 0.0, std::max(0.0, window.width())); };
    const auto clampY = [&](double v) { return std::clamp(v, 0.0, std::max(0.0, window.height())); };
    const double ax = clampX(a.x()), ay = clampY(a.y()), bx = clampX(b.x()), by = clampY(b.y());
    return QRectF(QPointF(std::min(ax, bx), std::min(ay, by)),
                  QPointF(std::max(ax, bx), std::max(ay, by)));
}

PixelRect windowRectToImagePixels(const QRectF& rect, QSizeF window, qint64 imageWidth,
                                  qint64 imageHeight) {
    // Edges are rounded one by one and the size is their difference, so neighbouring rectangles
    // still meet. At 1.5 pixels per unit, 1 to 2 becomes pixels 2 to 3 and 2 to 3 becomes 3 to 5;
    // rounding the widths instead would give 2 each and make them overlap.
    const qint64 left = screenshotScale(imageWidth, rect.left(), window.width());
    const qint64 top = screenshotScale(imageHeight, rect.top(), window.height());
    const qint64 right = screenshotScale(imageWidth, rect.right(), window.width());
    const qint64 bottom = screenshotScale(imageHeight, rect.bottom(), window.height());
    return {left, top, right - left, bottom - top};
}

QPointF windowToImage(QPointF point, QSizeF window, qint64 imageWidth, qint64 imageHeight) {
    if (!(window.width() > 0) || !(window.height() > 0)) return {};
    return {point.x() / window.width() * static_cast<double>(imageWidth),
            point.y() / window.height() * static_cast<double>(imageHeight)};
}

QRectF imageRectToWindow(const PixelRect& rect, QSizeF window, qint64 imageWidth,
                         qint64 imageHeight) {
    if (imageWidth < 1 || imageHeight < 1) return {};
    const double sx = window.width() / static_cast<double>(imageWidth);
    const double sy = window.height() / static_cast<double>(imageHeight);
    const double left = static_cast<double>(rect.x) * sx;
    const double top = static_cast<double>(rect.y) * sy;
    return QRectF(QPointF(left, top), QPointF(static_cast<double>(rect.width) * sx + left,
                                              static_cast<double>(rect.height) * sy + top));
}

QRectF placeScreenshotToolbar(const std::vector<QRectF>& monitors, const QRectF& selection,
                              QSizeF window) {
    const QRectF monitor = screenshotMonitorOf(monitors, selection, window);
    // On a monitor smaller than the toolbar, the toolbar shrinks to the monitor's size.
    const double width = std::min(kScreenshotToolbarWidth, monitor.width());
    const double height = std::min(kScreenshotToolbarHeight, monitor.height());
    // On a monitor from 0 to 1920, a selection ending at 300 would put a 700 wide toolbar at -400,
    // so it moves to 0. The max keeps the clamp's bounds in order if rounding leaves the upper one
    // just below the left edge.
    const double x = std::clamp(selection.right() - width, monitor.left(),
                                std::max(monitor.left(), monitor.right() - width));
    const auto fits = [&](double top) {
        return top >= monitor.top() && top + height <= monitor.bottom();
    };
    // On a monitor from 0 to 1080, a selection from 200 to 1050 would need 1058 to 1110 below, so
    // the toolbar goes above at 140. A selection filling the monitor fits neither way and gets
    // 1020.
    double y = selection.bottom() + kScreenshotToolbarGap;
    if (!fits(y)) {
        y = selection.top() - kScreenshotToolbarGap - height;
        if (!fits(y)) y = std::max(monitor.top(), monitor.bottom() - height - kScreenshotToolbarGap);
    }
    return {x, y, width, height};
}
