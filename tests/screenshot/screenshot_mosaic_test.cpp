/*
 * Checks how a region of an image is divided into mosaic blocks and how each block gets its mean
 * colour. Most tests use a gradient whose channels follow from the pixel's position, so the
 * expected means can be worked out by hand. The block size comes from the region, the grid starts
 * at the region's corner after it is cut to the image, and blocks come row by row. Bytes that
 * cannot cover the stated size must give no blocks.
 */
#include "features/screenshot/screenshot_mosaic.h"

#include "screenshot/screenshot_printers.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

namespace {

// A BGRA image whose pixel (x, y) has blue x, green y, red x + y (all below 256 here).
QByteArray mosaicGradient(int width, int height) {
    // Four bytes per pixel and no padding between rows, so pixel (x, y) starts at (y × width + x)
    // × 4.
    QByteArray bytes(width * height * 4, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            char* p = bytes.data() + (y * width + x) * 4;
            p[0] = static_cast<char>(x);
            p[1] = static_cast<char>(y);
            p[2] = static_cast<char>(x + y);
            // Not opaque on purpose: the blocks' colours must come out with alpha 0xFF all the
            // same.
            p[3] = static_cast<char>(0x7f);
        }
    }
    return bytes;
}

}  // namespace

TEST(ScreenshotMosaicTest, BlockSize) {
    const struct {
        // The size is a quarter of the shorter side, rounded up, and at least 20: 400 / 4 = 100,
        // 81 / 4 = 20.25 gives 21, and 10 / 4 falls under the minimum.
        qint64 w, h, expected;
    } cases[] = {{10, 500, 20}, {400, 900, 100}, {81, 81, 21}, {0, 0, 20}, {80, 80, 20}};
    for (const auto& c : cases) EXPECT_EQ(screenshotMosaicBlockSize(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(ScreenshotMosaicTest, LastColumnAndRowAreSmaller) {
    const QByteArray image = mosaicGradient(100, 60);
    // The shorter side, 20, gives blocks of 20, so a width of 45 splits into 20, 20 and 5 in a
    // single row.
    const auto blocks = computeMosaicBlocks(image, 100, 60, {10, 5, 45, 20});
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].rect, PixelRect({10, 5, 20, 20}));
    EXPECT_EQ(blocks[1].rect, PixelRect({30, 5, 20, 20}));
    EXPECT_EQ(blocks[2].rect, PixelRect({50, 5, 5, 20}));
    // Block 0: blue = mean of 10..29 = 19.5 → 20; green = mean of 5..24 = 14.5 → 15;
    // red = 19.5 + 14.5 = 34 exactly. Opaque whatever the source alpha.
    EXPECT_EQ(blocks[0].argb, 0xFF000000u | 34u << 16 | 15u << 8 | 20u);
    // Block 2: blue = mean of 50..54 = 52, green 14.5 → 15, red 66.5 → 67.
    EXPECT_EQ(blocks[2].argb, 0xFF000000u | 67u << 16 | 15u << 8 | 52u);
}

TEST(ScreenshotMosaicTest, RowsThenColumns) {
    const QByteArray image = mosaicGradient(100, 100);
    // Three columns by three rows, so a block's index is row × 3 + column: 3 starts the second row
    // and 8 is the cut corner.
    const auto blocks = computeMosaicBlocks(image, 100, 100, {0, 0, 50, 45});
    ASSERT_EQ(blocks.size(), 9u);
    EXPECT_EQ(blocks[1].rect, PixelRect({20, 0, 20, 20}));
    EXPECT_EQ(blocks[3].rect, PixelRect({0, 20, 20, 20}));
    EXPECT_EQ(blocks[8].rect, PixelRect({40, 40, 10, 5}));
    // Each block sums only its own pixels: (20..39, 20..39) and (40..49, 40..44).
    EXPECT_EQ(blocks[4].argb, 0xFF000000u | 59u << 16 | 30u << 8 | 30u);
    // Blue is 44.5 → 45, green 42, and red 86.5 → 87. In block 4 above, red is 29.5 + 29.5 = 59;
    // adding the rounded channels would give 60.
    EXPECT_EQ(blocks[8].argb, 0xFF000000u | 87u << 16 | 42u << 8 | 45u);
}

TEST(ScreenshotMosaicTest, RegionIsCutAtTheImage) {
    const QByteArray image = mosaicGradient(40, 30);
    const struct {
        const char* name;
        PixelRect region;
        std::vector<PixelRect> expected;
    } cases[] = {
        {"partly outside", {-10, 20, 30, 40}, {{0, 20, 20, 10}}},
        {"wider than the image", {-10, 0, 100, 30}, {{0, 0, 20, 20}, {20, 0, 20, 20}, {0, 20, 20, 10}, {20, 20, 20, 10}}},
        {"past the right and bottom", {30, 25, 100, 100}, {{30, 25, 10, 5}}},
        {"wholly outside", {50, 0, 10, 10}, {}},
        {"wholly above", {0, -20, 10, 10}, {}},
        {"empty", {5, 5, 0, 10}, {}},
    };
    // Only the rectangles are compared. In the row that is wider than the image the grid starts at
    // 0 and not at -10, or the first column would end at 10.
    for (const auto& c : cases) {
        std::vector<PixelRect> rects;
        for (const MosaicBlock& block : computeMosaicBlocks(image, 40, 30, c.region)) rects.push_back(block.rect);
        EXPECT_EQ(rects, c.expected) << c.name;
    }
}

TEST(ScreenshotMosaicTest, HalfRoundsUp) {
    // Two pixels, red 1 and 2: the mean 1.5 gives 2.
    QByteArray image(8, '\0');
    // Bytes 2 and 6 are the red channels of the two BGRA pixels; everything else stays 0.
    image[2] = 1;
    image[6] = 2;
    const auto blocks = computeMosaicBlocks(image, 2, 1, {0, 0, 2, 1});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].argb, 0xFF020000u);
}

TEST(ScreenshotMosaicTest, BytesShorterThanTheImageGiveNoBlocks) {
    const QByteArray image = mosaicGradient(10, 10);
    // The image needs 10 × 10 × 4 = 400 bytes, so 399 is one too few, while the full 400 are
    // accepted below.
    EXPECT_TRUE(computeMosaicBlocks(image.left(399), 10, 10, {0, 0, 10, 10}).empty());
    // 2^40 × 2^40 is 2^80, far past 64 bits. A product that wrapped round to 0 would make these
    // few bytes look sufficient.
    EXPECT_TRUE(computeMosaicBlocks(image, qint64(1) << 40, qint64(1) << 40, {0, 0, 10, 10}).empty());
    EXPECT_EQ(computeMosaicBlocks(image, 10, 10, {0, 0, 10, 10}).size(), 1u);
}
