#pragma once

#include "features/screenshot/pixel_rect.h"
#include "features/screenshot/screenshot_mosaic.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QRgb>

#include <variant>
#include <vector>

class QImage;
class QPainter;

// What the user draws on a screenshot, in image pixels, so that what was drawn on the scaled
// preview lands at full resolution in the output. Colours are ARGB.
struct PenAnnotation {
    std::vector<QPointF> points;
    QRgb color = 0;
    double strokeWidth = 0;
    bool operator==(const PenAnnotation&) const = default;
};

struct ArrowAnnotation {
    QPointF start;
    QPointF end;
    QRgb color = 0;
    double strokeWidth = 0;
    bool operator==(const ArrowAnnotation&) const = default;
};

struct RectAnnotation {
    QRectF rect;
    QRgb color = 0;
    double strokeWidth = 0;
    bool operator==(const RectAnnotation&) const = default;
};

struct MosaicAnnotation {
    std::vector<MosaicBlock> blocks;
    bool operator==(const MosaicAnnotation&) const = default;
};

// Colour and size in image pixels.
struct ScreenshotTextStyle {
    QRgb color = 0;
    double fontSize = 14;
    bool operator==(const ScreenshotTextStyle&) const = default;
};

// One line of text whose top-left corner is `position`.
struct TextAnnotation {
    QPointF position;
    QString text;
    ScreenshotTextStyle style;
    bool operator==(const TextAnnotation&) const = default;
};

using ScreenshotAnnotation =
    std::variant<PenAnnotation, ArrowAnnotation, RectAnnotation, MosaicAnnotation, TextAnnotation>;

// An arrow's head length: 4.5 × the stroke, at most the arrow's length.
double screenshotArrowHeadLength(const ArrowAnnotation& arrow);

// Paints the annotations in order; one unit of the painter is one image pixel.
void paintScreenshotAnnotations(QPainter& painter,
                                const std::vector<ScreenshotAnnotation>& annotations);

// The selection of the capture with the annotations on, as PNG. Throws MirtError
// "PNG 編碼失敗" when nothing could be rendered or encoded.
QByteArray renderScreenshotPng(const QImage& capture, const PixelRect& selection,
                               const std::vector<ScreenshotAnnotation>& annotations);
