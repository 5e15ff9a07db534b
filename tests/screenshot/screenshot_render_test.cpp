/*
 * Checks how annotations are painted and how a selection of a capture becomes PNG bytes, by
 * reading back single pixels. One helper builds a capture whose colours encode their own
 * coordinates, so a decoded pixel tells where it came from. The other paints annotations straight
 * onto a white square, with no selection and no encoding in between. Colours are compared exactly,
 * so a blended pixel counts as a miss.
 */
#include "features/screenshot/screenshot_annotations.h"

#include "foundation/errors/mirt_error.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

// Every pixel different: red x, green y, blue 200.
QImage renderPattern(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // qRgb keeps eight bits per channel, so the colours stay distinct only up to 256 by 256.
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x, y, 200));
    }
    return image;
}

QImage paintedOnWhite(const std::vector<ScreenshotAnnotation>& annotations, int size = 64) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintScreenshotAnnotations(painter, annotations);
    painter.end();
    return image;
}

int renderCountOf(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour ? 1 : 0;
    }
    return n;
}

// The alpha byte is included because QImage::pixel returns it and the comparisons cover all 32
// bits.
constexpr QRgb kRed = 0xFFFF0000;

}  // namespace

TEST(ScreenshotRenderTest, PngIsTheSelectionWithTheAnnotationsOn) {
    const QImage capture = renderPattern(120, 90);
    // Annotations use capture coordinates, not selection ones: the block at (40, 30) lands at (40
    // - 30, 30 - 20) = (10, 10) in the PNG and, being 10 wide, ends at 19.
    const MosaicAnnotation mosaic{{{{40, 30, 10, 10}, 0xFF123456}}};
    const RectAnnotation frame{{60, 50, 20, 20}, kRed, 2};
    const QByteArray png = renderScreenshotPng(capture, {30, 20, 60, 50}, {mosaic, frame});
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
    ASSERT_EQ(decoded.size(), QSize(60, 50));
    // Untouched pixels are the capture's, shifted by the selection's origin.
    EXPECT_EQ(decoded.pixel(0, 0), qRgb(30, 20, 200));
    EXPECT_EQ(decoded.pixel(59, 49), qRgb(89, 69, 200));
    EXPECT_EQ(decoded.pixel(5, 45), qRgb(35, 65, 200));
    // The mosaic block fills image pixels 40..49 × 30..39 exactly, edges without blending.
    EXPECT_EQ(decoded.pixel(10, 10), 0xFF123456u);
    EXPECT_EQ(decoded.pixel(19, 19), 0xFF123456u);
    EXPECT_EQ(decoded.pixel(20, 20), qRgb(50, 40, 200));
    EXPECT_EQ(decoded.pixel(9, 9), qRgb(39, 29, 200));
    // The rectangle's left edge runs down image x = 60 (selection x = 30).
    EXPECT_EQ(decoded.pixel(30, 40), kRed);
    // The middle of the frame: an outline must leave its inside as captured.
    EXPECT_EQ(decoded.pixel(40, 40), qRgb(70, 60, 200));
}

TEST(ScreenshotRenderTest, EmptyOrHugeSelectionFails) {
    const QImage capture = renderPattern(10, 10);
    // No width, a negative height, and sides of 2^31, one more than the int in a QSize can hold.
    for (const PixelRect& selection : {PixelRect{0, 0, 0, 5}, PixelRect{0, 0, 5, -1},
                                       PixelRect{0, 0, qint64(1) << 31, qint64(1) << 31}}) {
        try {
            renderScreenshotPng(capture, selection, {});
            ADD_FAILURE() << selection.toString().toStdString();
        } catch (const MirtError& e) {
            EXPECT_EQ(e.message(), u"PNG 編碼失敗"_s);
        }
    }
}

TEST(ScreenshotRenderTest, ArrowHeadIsClampedToTheArrow) {
    EXPECT_EQ(screenshotArrowHeadLength({{0, 0}, {10, 0}, kRed, 3}), 10);
    // Stroke 3 asks for a head of 13.5, which fits into 100 but not into the arrow of length 10
    // above. A negative stroke gives 0, not a negative length.
    EXPECT_EQ(screenshotArrowHeadLength({{0, 0}, {100, 0}, kRed, 3}), 13.5);
    EXPECT_EQ(screenshotArrowHeadLength({{0, 0}, {100, 0}, kRed, -1}), 0);
}

TEST(ScreenshotRenderTest, ShortArrowsAndEmptyPensDrawNothing) {
    const QImage blank = paintedOnWhite({});
    // This arrow is only about 0.71 long, the diagonal of half a pixel each way.
    EXPECT_EQ(paintedOnWhite({ArrowAnnotation{{10, 10}, {10.5, 10.5}, kRed, 6}}), blank);
    EXPECT_EQ(paintedOnWhite({PenAnnotation{{}, kRed, 6}}), blank);
    // A clamped head (length 10, stroke 3 → 13.5) fills from the start: the arrow's tip and a
    // point near its start are both head, and the shaft has no length left.
    const QImage arrow = paintedOnWhite({ArrowAnnotation{{20, 30}, {30, 30}, kRed, 3}});
    EXPECT_EQ(arrow.pixel(25, 30), kRed);
    EXPECT_EQ(arrow.pixel(21, 31), kRed);
    EXPECT_EQ(arrow.pixel(21, 36), qRgb(255, 255, 255));
}

TEST(ScreenshotRenderTest, PenDotLineAndText) {
    // A single point has no segment to stroke, yet it must show as a dot. Width 10 reaches 5 from
    // the centre, and (32, 40) is 8 away.
    const QImage dot = paintedOnWhite({PenAnnotation{{{32, 32}}, kRed, 10}});
    EXPECT_EQ(dot.pixel(32, 32), kRed);
    EXPECT_EQ(dot.pixel(32, 40), qRgb(255, 255, 255));
    const QImage line = paintedOnWhite({PenAnnotation{{{5, 10}, {55, 10}, {55, 50}}, kRed, 4}});
    EXPECT_EQ(line.pixel(30, 10), kRed);
    EXPECT_EQ(line.pixel(55, 30), kRed);
    // The midpoint of the straight line from the last point back to the first: white here means
    // the path is neither closed nor filled.
    EXPECT_EQ(line.pixel(30, 30), qRgb(255, 255, 255));
    const QImage text = paintedOnWhite({TextAnnotation{{4, 20}, u"HH"_s, {kRed, 24}}});
    // Text sits below and right of its position, never above it.
    QImage above = text.copy(0, 0, 64, 19);
    EXPECT_EQ(renderCountOf(above, qRgb(255, 255, 255)), 64 * 19);
    EXPECT_GT(renderCountOf(text, kRed), 20);
}
