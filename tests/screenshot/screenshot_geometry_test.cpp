/*
 * Checks the arithmetic that turns a mouse drag into a selection, maps it between window
 * coordinates and image pixels, and places the toolbar beside it. The functions under test get all
 * their input as arguments, so the tests need no widgets or event loop and can run in any order.
 * Most rows live in local tables whose message names the failing row. The scale is image size over
 * window size, and a window or image without a size must give zeros, not a division by zero.
 */
#include "features/screenshot/screenshot_geometry.h"

#include "screenshot/screenshot_printers.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>

using namespace Qt::StringLiterals;

// Found by gtest through the argument's namespace, which is the global one.
void PrintTo(const QRectF& r, std::ostream* os);
void PrintTo(const QRectF& r, std::ostream* os) {
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

TEST(PixelRectTest, TextFormEqualityAndHash) {
    EXPECT_EQ(PixelRect({1, 2, 3, 4}).toString(), u"PixelRect(1, 2, 3 × 4)"_s);
    // 1LL << 40 does not fit in 32 bits, so the text has to be formed from the full 64-bit width.
    EXPECT_EQ(PixelRect({-5, 0, 1LL << 40, 7}).toString(), u"PixelRect(-5, 0, 1099511627776 × 7)"_s);
    const PixelRect a{1, 2, 3, 4};
    // The right and bottom edges are exclusive: 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_EQ(a.right(), 4);
    EXPECT_EQ(a.bottom(), 6);
    QHash<PixelRect, int> seen;
    seen.insert(a, 1);
    // Swapping width and height makes a different key, and a freshly built equal rectangle must
    // still find the first entry.
    seen.insert(PixelRect{1, 2, 4, 3}, 2);
    EXPECT_EQ(seen.value(PixelRect{1, 2, 3, 4}), 1);
    EXPECT_EQ(seen.size(), 2);
}

TEST(ScreenshotGeometryTest, NormalizeSelectionClampsBothPointsIntoTheWindow) {
    const QSizeF window(100, 50);
    // Dragging up and to the left still gives a positive size: 80 - 10 = 70 and 40 - 5 = 35.
    EXPECT_EQ(normalizeSelection({80, 40}, {10, 5}, window), QRectF(10, 5, 70, 35));
    EXPECT_EQ(normalizeSelection({-20, 70}, {150, -3}, window), QRectF(0, 0, 100, 50));
    EXPECT_EQ(normalizeSelection({30, 30}, {30, 30}, window), QRectF(30, 30, 0, 0));
}

TEST(ScreenshotGeometryTest, WindowRectToImagePixelsRoundsHalvesAwayAndClamps) {
    struct Case {
        QRectF rect;
        QSizeF window;
        qint64 w, h;
        PixelRect expected;
    };
    const Case cases[] = {
        // Scale 2: exact.
        {{10, 20, 30, 40}, {720, 450}, 1440, 900, {20, 40, 60, 80}},
        // 0.25 × 2 = 0.5 rounds up, 1.25 × 2 = 2.5 rounds to 3 (never to even).
        {{0.25, 1.25, 1, 1}, {512, 256}, 1024, 512, {1, 3, 2, 2}},
        // Past the window: clamped to the image.
        {{700, 400, 100, 100}, {720, 450}, 1440, 900, {1400, 800, 40, 100}},
        {{-50, -50, 30, 30}, {720, 450}, 1440, 900, {0, 0, 0, 0}},
        // No window: everything at 0.
        {{10, 10, 10, 10}, {0, 0}, 1440, 900, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The expected rectangle in the message tells which row of the table failed.
        EXPECT_EQ(windowRectToImagePixels(c.rect, c.window, c.w, c.h), c.expected)
            << c.expected.toString().toStdString();
    }
}

TEST(ScreenshotGeometryTest, WindowToImageAndBack) {
    EXPECT_EQ(windowToImage({360, 225}, {720, 450}, 1440, 900), QPointF(720, 450));
    // Neither rounded nor clamped.
    EXPECT_EQ(windowToImage({-1.25, 300}, {512, 256}, 1024, 512), QPointF(-2.5, 600));
    // One zero side of the window is enough to send both coordinates to 0, even though the height
    // here is usable.
    EXPECT_EQ(windowToImage({5, 5}, {0, 450}, 1440, 900), QPointF(0, 0));
    EXPECT_EQ(imageRectToWindow({20, 40, 60, 80}, {720, 450}, 1440, 900), QRectF(10, 20, 30, 40));
    EXPECT_EQ(imageRectToWindow({20, 40, 60, 80}, {720, 450}, 0, 900), QRectF());
}

TEST(ScreenshotGeometryTest, ToolbarPlacement) {
    const QSizeF window(3360, 1080);
    const std::vector<QRectF> monitors{{0, 0, 1920, 1080}, {1920, 0, 600, 1080}, {2520, 0, 840, 1080}};
    struct Case {
        const char* name;
        QRectF selection;
        QRectF expected;
    };
    // The bar is 700 × 52 and keeps a gap of 8. In the first row the selection ends at x = 1700
    // and y = 400, giving 1700 - 700 = 1000 and 400 + 8 = 408. In the third, 1070 + 8 + 52 = 1130
    // passes 1080, so it goes above: 900 - 8 - 52 = 840.
    const Case cases[] = {
        {"below, right-aligned", {900, 100, 800, 300}, {1000, 408, 700, 52}},
        {"kept on the monitor's left edge", {10, 100, 200, 300}, {0, 408, 700, 52}},
        {"at the monitor's bottom: above", {900, 900, 800, 170}, {1000, 840, 700, 52}},
        {"fills the monitor: inside at the bottom", {0, 0, 1920, 1080}, {1220, 1020, 700, 52}},
        {"monitor narrower than 700: its width, at its left edge", {2000, 100, 300, 200},
         {1920, 308, 600, 52}},
        // Centre on the shared edge x = 1920 belongs to the right monitor (right edge exclusive).
        {"centre on a shared edge", {1820, 100, 200, 100}, {1920, 208, 600, 52}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeScreenshotToolbar(monitors, c.selection, window), c.expected) << c.name;
    }
}

TEST(ScreenshotGeometryTest, ToolbarMonitorByLargestOverlapThenWindow) {
    const QSizeF window(2000, 1000);
    // Centre (1050, 500) is in neither: the gap between them. The right one overlaps more.
    const std::vector<QRectF> monitors{{0, 0, 1000, 1000}, {1100, 0, 900, 1000}};
    // The selection spans 900 to 1250, so it covers 100 of the left monitor and 150 of the right.
    // Right-aligned the bar would start at 1250 - 700 = 550, which is then pushed to the chosen
    // monitor's left edge, 1100.
    EXPECT_EQ(placeScreenshotToolbar(monitors, {900, 100, 350, 100}, window),
              QRectF(1100, 208, 700, 52));
    // Equal overlaps: the earlier monitor wins.
    EXPECT_EQ(placeScreenshotToolbar(monitors, {950, 100, 200, 100}, window),
              QRectF(300, 208, 700, 52));
    // No monitors at all: the whole window.
    EXPECT_EQ(placeScreenshotToolbar({}, {100, 100, 100, 100}, window), QRectF(0, 208, 700, 52));
}
