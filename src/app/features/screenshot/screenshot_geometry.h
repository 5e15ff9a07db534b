#pragma once

#include "features/screenshot/pixel_rect.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include <vector>

// Window coordinates are the overlay's logical pixels, origin at its top-left corner; image
// coordinates are capture pixels. The overlay covers exactly the capture, so the two differ by one
// scale per axis.

// The rectangle spanned by two window points, each clamped into the window first.
QRectF normalizeSelection(QPointF a, QPointF b, QSizeF window);

// Rounds each edge to the nearest pixel (halves away from zero) and clamps it into the image.
PixelRect windowRectToImagePixels(const QRectF& rect, QSizeF window, qint64 imageWidth,
                                  qint64 imageHeight);

// Neither rounded nor clamped; the origin for an empty window.
QPointF windowToImage(QPointF point, QSizeF window, qint64 imageWidth, qint64 imageHeight);

// The empty rectangle at the origin for an empty image.
QRectF imageRectToWindow(const PixelRect& rect, QSizeF window, qint64 imageWidth,
                         qint64 imageHeight);

inline constexpr double kScreenshotToolbarWidth = 700;
inline constexpr double kScreenshotToolbarHeight = 52;
inline constexpr double kScreenshotToolbarGap = 8;

// The toolbar's rectangle: on the selection's monitor, right-aligned with the selection, below it,
// else above it, else inside it at the monitor's bottom. Monitors in window coordinates.
QRectF placeScreenshotToolbar(const std::vector<QRectF>& monitors, const QRectF& selection,
                              QSizeF window);
