/*
 * Follows an annotated picture from its strokes to the JPEG: output size and file name, the stroke
 * history, painting, composing with a quarter turn, and encoding under a byte limit. Stroke points
 * and widths are fractions of the output, which is already turned, so the composer rotates the
 * picture but not the strokes. Colour checks allow a margin where smoothing may shift a value,
 * while the encoder's output is compared byte for byte.
 */
#include "features/viewer/annotation/annotated_image.h"
#include "features/viewer/annotation/annotation_controller.h"

#include "foundation/errors/mirt_error.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QRandomGenerator>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The expected size is the one after the turn, so width and height are swapped for 90 and 270.
struct SizeCase {
    int width, height, rotation;
    QSize expected;
};

TEST(AnnotatedOutputSize, ScalesTheLongestSideAndSwapsOnOddTurns) {
    // For 4000 x 3000 the scale is 3072 / 4000 = 0.768, which gives 3072 x 2304. Pictures within
    // 3072 px keep their size and are never enlarged, as 1 x 1 shows.
    const SizeCase cases[] = {
        {4000, 3000, 90, {2304, 3072}},
        {4000, 3000, 0, {3072, 2304}},
        {4000, 3000, 180, {3072, 2304}},
        {4000, 3000, 270, {2304, 3072}},
        {4000, 3000, 45, {3072, 2304}},  // not a quarter turn: none
        {3072, 100, 0, {3072, 100}},
        {10000, 1, 0, {3072, 1}},  // 0.3072 rounds to 0, raised to 1
        {1, 1, 90, {1, 1}},
        {6144, 3, 0, {3072, 2}},  // 1.5 rounds away from zero
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(annotatedOutputSize(c.width, c.height, c.rotation), c.expected)
            << c.width << "x" << c.height << " at " << c.rotation;
    }
}

TEST(AnnotatedFileName, CutsTheExtensionAndKeepsOnePlainName) {
    // The cut is at the last dot, so photo.final.png keeps photo.final, and the space before .jpeg
    // is trimmed after the cut. Slashes, backslashes and control characters are dropped rather
    // than replaced: the four dots of ../../ end up side by side. A name with nothing left gets a
    // fallback word.
    const std::pair<QString, QString> cases[] = {
        {u"photo.final.png"_s, u"標註_photo.final.jpg"_s},
        {u".png"_s, u"標註_圖片.jpg"_s},
        {u""_s, u"標註_圖片.jpg"_s},
        {u"  貓咪 .jpeg"_s, u"標註_貓咪.jpg"_s},
        {u"noext"_s, u"標註_noext.jpg"_s},
        {u"../../etc/pass\nwd.png"_s, u"標註_....etcpasswd.jpg"_s},
        {u"a\\b\u0007c.png"_s, u"標註_abc.jpg"_s},
    };
    for (const auto& [name, expected] : cases) {
        const QString result = annotatedFileName(name);
        EXPECT_EQ(result, expected) << name.toStdString();
        EXPECT_FALSE(result.contains(u'/') || result.contains(u'\\'));
    }
}

TEST(AnnotationController, StepsAndHistory) {
    AnnotationController c;
    int changes = 0, repaints = 0;
    // The two signals are counted apart: a growing stroke asks for repaints without reporting a
    // change for each point.
    QObject::connect(&c, &AnnotationController::changed, [&] { ++changes; });
    QObject::connect(&c, &AnnotationController::repaint, [&] { ++repaints; });

    c.undo();  // right after opening: nothing
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(changes, 0);

    c.begin({0.1, 0.2});
    c.extend({0.1, 0.2});  // the same point again adds nothing
    // The point is moved onto the picture's edge, (1.5, -0.5) becoming (1.0, 0.0), rather than
    // being dropped.
    c.extend({1.5, -0.5});  // clamped
    EXPECT_EQ(changes, 1);
    // Three calls but two repaints, because the repeated point is ignored.
    EXPECT_EQ(repaints, 2);
    c.undo();  // during a stroke: nothing
    ASSERT_EQ(c.strokes().size(), 1);
    EXPECT_EQ(c.strokes()[0].points, (QList<QPointF>{{0.1, 0.2}, {1.0, 0.0}}));
    c.end();
    EXPECT_FALSE(c.isEmpty());
    EXPECT_TRUE(c.canUndo());

    c.setColor(0xFF000000);
    c.setWidth(0.016);
    c.begin({0.5, 0.5});
    c.end();
    ASSERT_EQ(c.strokes().size(), 2);
    EXPECT_EQ(c.strokes()[1].color, 0xFF000000u);
    EXPECT_EQ(c.strokes()[1].width, 0.016);

    // Clearing is itself a step that can be undone. The history is now empty, one stroke, two
    // strokes, empty, so the three effective undos below lead back to two strokes, one and none.
    // Had the second clear stored a snapshot, the first undo would bring back an empty picture
    // instead.
    c.clear();
    EXPECT_TRUE(c.isEmpty());
    c.clear();  // already empty: no new snapshot
    c.undo();  // brings the strokes back
    EXPECT_EQ(c.strokes().size(), 2);
    c.undo();
    c.undo();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_FALSE(c.canUndo());

    c.begin({0.3, 0.3});
    // Cancelling removes the open stroke and leaves no history step behind.
    c.cancel();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_FALSE(c.canUndo());
}

TEST(PaintAnnotationStrokes, ATapIsARoundDotOfTheStrokeWidth) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // 0.1 of 200 px: a dot 20 px across at (100, 50).
    paintAnnotationStrokes(painter, QSizeF(200, 100), {AnnotationStroke{0xFFFF0000, 0.1, {{0.5, 0.5}}}});
    painter.end();
    EXPECT_EQ(image.pixel(100, 50), qRgb(255, 0, 0));
    // The radius is 10 px: this point is 8 px from the centre and inside, (100, 62) is 12 px away
    // and outside. (108, 58) lies within the 20 px box but about 11.3 px from the centre, so only
    // a square dot would colour it.
    EXPECT_EQ(image.pixel(100, 42), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(100, 62), qRgb(255, 255, 255));
    // round, not square: the box's corner stays white
    EXPECT_EQ(image.pixel(108, 58), qRgb(255, 255, 255));
}

TEST(PaintAnnotationStrokes, AHairlineIsStillOnePixelWide) {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // 0.004 of 10 px is 0.04 px, which would be nearly invisible without a minimum width. At y =
    // 0.55 * 10 = 5.5 the line runs through the middle of pixel row 5. The second stroke has no
    // points and must paint nothing, wide as it is.
    paintAnnotationStrokes(painter, QSizeF(10, 10),
                           {AnnotationStroke{0xFF000000, 0.004, {{0.0, 0.55}, {1.0, 0.55}}},
                            AnnotationStroke{0xFF000000, 0.5, {}}});
    painter.end();
    EXPECT_LT(qRed(image.pixel(5, 5)), 128);
    EXPECT_EQ(image.pixel(5, 2), qRgb(255, 255, 255));
}

// Compares the colour channels with a margin of under 40 each, to allow for smoothing; alpha is
// ignored.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

TEST(ComposeAnnotatedImage, TurnsTheImageButNotTheStrokes) {
    // Landscape, grey, with a red top-left corner.
    QImage source(400, 300, QImage::Format_RGB32);
    source.fill(qRgb(128, 128, 128));
    QPainter(&source).fillRect(0, 0, 40, 40, Qt::red);
    // Drawn at the canvas's top left, which shows the image already turned.
    const AnnotationStroke stroke{0xFF0000FF, 0.05, {{0.02, 0.02}, {0.06, 0.06}}};
    // On the 300 x 400 output the stroke runs from (6, 8) to (18, 24), so the pixel checked at
    // (12, 12) is about 2.4 px from its centre line.
    const QImage out = await(composeAnnotatedImage(source, 90, {stroke}));
    ASSERT_EQ(out.size(), QSize(300, 400));
    EXPECT_TRUE(near(out.pixel(280, 20), qRgb(255, 0, 0)));  // the red corner is at the top right
    EXPECT_TRUE(near(out.pixel(12, 12), qRgb(0, 0, 255)));  // the stroke stays top left
    EXPECT_TRUE(near(out.pixel(150, 200), qRgb(128, 128, 128)));
}

TEST(ComposeAnnotatedImage, EachQuarterTurnPutsTheRedCornerInItsPlace) {
    QImage source(400, 300, QImage::Format_RGB32);
    source.fill(qRgb(128, 128, 128));
    QPainter(&source).fillRect(0, 0, 40, 40, Qt::red);
    // red is where the source point (20, 20) lands. A clockwise quarter turn maps (x, y) to (300 -
    // y, x), giving (280, 20). -90 must give the same result as 270.
    const struct {
        int rotation;
        QSize size;
        QPoint red;
    } cases[] = {{0, {400, 300}, {20, 20}}, {90, {300, 400}, {280, 20}}, {180, {400, 300}, {380, 280}},
                 {270, {300, 400}, {20, 380}}, {-90, {300, 400}, {20, 380}}};
    for (const auto& c : cases) {
        const QImage out = await(composeAnnotatedImage(source, c.rotation, {}));
        ASSERT_EQ(out.size(), c.size) << c.rotation;
        EXPECT_TRUE(near(out.pixel(c.red), qRgb(255, 0, 0))) << c.rotation;
        EXPECT_TRUE(near(out.pixel(c.size.width() / 2, c.size.height() / 2), qRgb(128, 128, 128))) << c.rotation;
    }
}

// An opaque source is drawn without a white ground first: each output pixel must come from it.
TEST(ComposeAnnotatedImage, AnOpaqueSourceCoversEveryOutputPixelAtEachQuarterTurn) {
    // Odd sides put the centre of rotation on half a pixel, where a rounding slip would leave an
    // edge row or column uncovered. 3073 is one pixel over the limit, so that size is also scaled
    // very slightly.
    for (const QSize size : {QSize(5, 3), QSize(333, 777), QSize(3073, 1001)}) {
        QImage source(size, QImage::Format_RGB32);
        source.fill(qRgb(200, 30, 60));
        for (const int rotation : {0, 90, 180, 270}) {
            // Converted so that the scan lines can be read as QRgb whatever format the composer
            // returns.
            const QImage out =
                await(composeAnnotatedImage(source, rotation, {})).convertToFormat(QImage::Format_RGB32);
            int stray = 0;
            for (int y = 0; y < out.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(out.constScanLine(y));
                for (int x = 0; x < out.width(); ++x) stray += near(line[x], qRgb(200, 30, 60)) ? 0 : 1;
            }
            EXPECT_EQ(stray, 0) << size.width() << "x" << size.height() << " at " << rotation;
        }
    }
}

// Large outputs are drawn in bands side by side: each band must match one whole turned draw, so
// no row is skipped, doubled or shifted at a seam.
TEST(ComposeAnnotatedImage, BandsMatchOneWholeDrawAtEachQuarterTurn) {
    QImage source(1200, 700, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        // Neighbouring columns differ by at least 7 in red and neighbouring rows by at least 13 in
        // green, so a shift of one pixel in either direction stands out against the tolerance of
        // 1.
        for (int x = 0; x < source.width(); ++x) line[x] = qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 251);
    }
    for (const int rotation : {0, 90, 180, 270}) {
        const QImage out = await(composeAnnotatedImage(source, rotation, {}));
        const QSize output = out.size();
        // The picture's size before the turn. The reference draw rotates about the output's
        // centre, so it needs the unturned box: for 90 degrees the output is 700 x 1200 and the
        // box 1200 x 700.
        const QSize box = rotation % 180 ? output.transposed() : output;
        QImage whole(output, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the pixels are compared.
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.translate(output.width() / 2.0, output.height() / 2.0);
            painter.rotate(rotation);
            painter.translate(-box.width() / 2.0, -box.height() / 2.0);
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(box)), source);
        }
        int worst = 0;
        for (int y = 0; y < output.height(); ++y) {
            for (int x = 0; x < output.width(); ++x) {
                const QRgb a = out.pixel(x, y);
                const QRgb b = whole.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // The largest difference in any channel of any pixel; 1 leaves room for rounding.
        EXPECT_LE(worst, 1) << rotation;
    }
}

TEST(ComposeAnnotatedImage, TransparencyLandsOnWhite) {
    QImage source(400, 300, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    // The left half is blue and the right half stays transparent. After the turn source x becomes
    // output y, so blue fills rows 0 to 199 and row 300 comes from the transparent part.
    QPainter(&source).fillRect(0, 0, 200, 300, QColor(0, 0, 255));
    const QImage out = await(composeAnnotatedImage(source, 90, {}));
    ASSERT_EQ(out.size(), QSize(300, 400));
    EXPECT_FALSE(out.hasAlphaChannel());
    EXPECT_TRUE(near(out.pixel(150, 100), qRgb(0, 0, 255)));  // the left half is now on top
    EXPECT_TRUE(near(out.pixel(150, 300), qRgb(255, 255, 255)));
}

TEST(ComposeAnnotatedImage, ScalesDownToTheOutputSize) {
    QImage source(4000, 3000, QImage::Format_RGB32);
    source.fill(Qt::green);
    const QImage out = await(composeAnnotatedImage(source, 90, {}));
    EXPECT_EQ(out.size(), QSize(2304, 3072));
    // Opposite corners show that the scaled picture reaches both ends of the output.
    EXPECT_TRUE(near(out.pixel(0, 0), qRgb(0, 255, 0)));
    EXPECT_TRUE(near(out.pixel(2303, 3071), qRgb(0, 255, 0)));
}

// Reference encoder: writes the picture through Qt's own JPEG writer at the given quality, so that
// the tests can tell from the bytes which quality was used.
QByteArray jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

TEST(EncodeAnnotatedJpeg, AnOrdinaryPictureIsQuality90) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    const QByteArray bytes = await(encodeAnnotatedJpeg(image));
    // The comparison is exact, so the reference is given RGBA8888 pixels, the format the noise
    // picture below already has.
    EXPECT_EQ(bytes, jpeg(image.convertToFormat(QImage::Format_RGBA8888), 90));
    EXPECT_EQ(QImage::fromData(bytes).size(), QSize(300, 200));
}

TEST(EncodeAnnotatedJpeg, NoiseAboveTheLimitIsSentAtQuality70) {
    // Noise compresses worst; 4096 x 3072 of it is above the limit at quality 90.
    QImage noise(4096, 3072, QImage::Format_RGBA8888);
    // The fixed seed gives the same noise on each run, so the size check below does not vary by
    // chance.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        // On a little-endian machine the top byte is alpha in this format; setting it makes the
        // noise opaque.
        for (int x = 0; x < noise.width(); ++x) line[x] = random.generate() | 0xFF000000u;
    }
    ASSERT_GT(jpeg(noise, 90).size(), kAnnotatedMaxBytes);  // the case this test is about
    const QByteArray bytes = await(encodeAnnotatedJpeg(noise), 60000);
    EXPECT_LE(bytes.size(), kAnnotatedMaxBytes);
    // Equal bytes show that the picture was encoded again at 70, not merely shrunk to fit.
    EXPECT_EQ(bytes, jpeg(noise, 70));
}

TEST(EncodeAnnotatedJpeg, NoPixelsFail) {
    try {
        // A null image has to surface as a MirtError through the awaited task, not as an empty
        // byte array.
        await(encodeAnnotatedJpeg(QImage()));
        FAIL() << "expected an error";
    } catch (const MirtError& error) {
        EXPECT_EQ(error.message(), u"無法讀取合成圖"_s);
    }
}

}  // namespace
