/*
 * Draws annotations through a QPainter and renders the selected part of a capture, with them on
 * it, to PNG bytes. The renderer shifts the painter's origin by the selection, so annotations keep
 * their capture coordinates, and then hands over to the shared painting function. That function
 * visits the variants in order, with the painter's state saved and restored around each one, so a
 * later annotation covers an earlier one but never inherits its pen, brush, font or hints.
 */
#include "features/screenshot/screenshot_annotations.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QBuffer>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QPolygonF>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QPen annotationStroke(QRgb color, double width) {
    QPen pen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

struct AnnotationPainter {
    QPainter& painter;

    void operator()(const PenAnnotation& pen) const {
        if (pen.points.empty()) return;
        // A path of one point has no segment to stroke, so a single click becomes a filled dot as
        // wide as the stroke: width 6 gives radius 3.
        if (pen.points.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(pen.color));
            const double radius = pen.strokeWidth / 2;
            painter.drawEllipse(pen.points.front(), radius, radius);
            return;
        }
        QPainterPath path(pen.points.front());
        for (size_t i = 1; i < pen.points.size(); ++i) path.lineTo(pen.points[i]);
        painter.strokePath(path, annotationStroke(pen.color, pen.strokeWidth));
    }

    void operator()(const ArrowAnnotation& arrow) const {
        const QPointF d = arrow.end - arrow.start;
        const double length = std::hypot(d.x(), d.y());
        // Below one pixel there is no useful direction, and the division that follows needs a
        // non-zero length. The negated test also turns away NaN.
        if (!(length >= 1)) return;
        const QPointF u = d / length;
        const double head = screenshotArrowHeadLength(arrow);
        // The shaft stops where the head begins, so its round cap doesn't blunt the tip. From
        // (0,0) to (100,0) with stroke 4 the head is 18 long, the base is (82,0) and the
        // triangle's other corners are (82,9) and (82,-9).
        const QPointF base = arrow.end - u * head;
        const QPointF n(-u.y(), u.x());
        painter.setPen(annotationStroke(arrow.color, arrow.strokeWidth));
        painter.drawLine(arrow.start, base);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(arrow.color));
        const QPolygonF triangle{arrow.end, base + n * head / 2, base - n * head / 2};
        painter.drawPolygon(triangle);
    }

    void operator()(const RectAnnotation& rect) const {
        // The miter join keeps the corners square. The stroke is centred on the edge, so half its
        // width falls outside the rectangle.
        painter.setPen(QPen(QColor::fromRgba(rect.color), rect.strokeWidth, Qt::SolidLine,
                            Qt::RoundCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.rect);
    }

    void operator()(const MosaicAnnotation& mosaic) const {
        // Without anti-aliasing neighbouring blocks meet without seams.
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const MosaicBlock& block : mosaic.blocks) {
            painter.fillRect(QRectF(static_cast<double>(block.rect.x), static_cast<double>(block.rect.y),
                                    static_cast<double>(block.rect.width),
                                    static_cast<double>(block.rect.height)),
                             QColor::fromRgba(block.argb));
        }
    }

    void operator()(const TextAnnotation& text) const {
        QFont font = painter.font();
        // Pixel size, not point size, ties the text to image pixels whatever the device's DPI.
        // QFont rejects sizes below 1, hence the floor; 13.6 rounds to 14.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(text.style.fontSize))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(text.style.color));
        // No width limit: one line from the top-left corner.
        painter.drawText(QRectF(text.position, QSizeF(1e6, 1e6)),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                         text.text);
    }
};

}  // namespace

double screenshotArrowHeadLength(const ArrowAnnotation& arrow) {
    const QPointF d = arrow.end - arrow.start;
    const double length = std::hypot(d.x(), d.y());
    // Stroke 4 asks for 18 pixels; on an arrow 10 long the head is cut to 10, which puts its base
    // on the start point.
    return std::clamp(4.5 * arrow.strokeWidth, 0.0, length);
}

void paintScreenshotAnnotations(QPainter& painter,
                                const std::vector<ScreenshotAnnotation>& annotations) {
    for (const ScreenshotAnnotation& annotation : annotations) {
        painter.save();
        // Set anew for every annotation, because the caller's painter may have it off; the mosaic
        // switches it off again for itself.
        painter.setRenderHint(QPainter::Antialiasing, true);
        std::visit(AnnotationPainter{painter}, annotation);
        painter.restore();
    }
}

QByteArray renderScreenshotPng(const QImage& capture, const PixelRect& selection,
                               const std::vector<ScreenshotAnnotation>& annotations) {
    const QString failed = u"PNG 編碼失敗"_s;
    // QImage takes int sizes; a larger selection cannot be rendered.
    constexpr qint64 kMaxEdge = 1 << 15;
    // Checked while the sizes are still 64-bit, so the casts to int below can't truncate.
    if (selection.width < 1 || selection.height < 1 || selection.width > kMaxEdge ||
        selection.height > kMaxEdge) {
        throw MirtError(failed);
    }
    QImage out(static_cast<int>(selection.width), static_cast<int>(selection.height),
               QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation as a null image rather than by throwing.
    if (out.isNull()) throw MirtError(failed);
    // A new QImage holds uninitialised pixels. Where the selection reaches past the capture, this
    // fill is what remains.
    out.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // With a selection at (200,100), capture pixel (200,100) lands on output pixel (0,0), and
        // whatever falls outside the output is clipped.
        painter.translate(-static_cast<double>(selection.x), -static_cast<double>(selection.y));
        painter.drawImage(QPointF(0, 0), capture);
        paintScreenshotAnnotations(painter, annotations);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG") || png.isEmpty()) throw MirtError(failed);
    return png;
}
