/*
 * Checks the desktop rules that are plain functions of their arguments, with no window, tray or
 * clock. Saved bounds are tried against the displays present, rectangles are converted between
 * logical and physical pixels, and the unread count, tray text and startup command are built from
 * simple values. Odd input such as NaN, infinity and negative numbers is part of the tables.
 */
#include "core/desktop/desktop_settings.h"
#include "desktop/desktop_shell_rules.h"
#include "features/chat/models/mirt_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// One row of the table. No expected rectangle means that the saved bounds must be refused.
struct BoundsCase {
    const char* name;
    std::optional<QRectF> saved;
    QList<QRectF> displays;
    std::optional<QRectF> expected;
};

// Covers x from 0 to 1440 and y from 25 to 900; the overlaps in the table are counted from these
// edges.
const QRectF kDisplay(0, 25, 1440, 875);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DesktopRules, RestorableBounds) {
    // The size is first raised to at least 400 by 600, then the overlap with a display decides. A
    // left edge at 1340 leaves 1440 - 1340 = 100 pixels, which is refused, and 1320 leaves 120,
    // which is kept. A top at 860 leaves 900 - 860 = 40, which is enough in height. One display
    // that qualifies will do.
    const BoundsCase cases[] = {
        {"widened to the minimum size", QRectF(100, 100, 300, 200), {kDisplay}, QRectF(100, 100, 400, 600)},
        {"large enough stays", QRectF(50, 60, 900, 700), {kDisplay}, QRectF(50, 60, 900, 700)},
        // 100 pixels of the widened window lie on the display: too little.
        {"100-pixel overlap rejected", QRectF(1340, 100, 500, 600), {kDisplay}, std::nullopt},
        {"120-pixel overlap kept", QRectF(1320, 100, 500, 600), {kDisplay}, QRectF(1320, 100, 500, 600)},
        {"40 high is enough", QRectF(100, 860, 500, 600), {kDisplay}, QRectF(100, 860, 500, 600)},
        {"the second display qualifies", QRectF(2000, 100, 500, 600), {kDisplay, QRectF(1440, 0, 1920, 1080)},
         QRectF(2000, 100, 500, 600)},
        {"off every display", QRectF(5000, 5000, 800, 600), {kDisplay}, std::nullopt},
        {"no bounds", std::nullopt, {kDisplay}, std::nullopt},
        {"empty display list", QRectF(100, 100, 800, 600), {}, std::nullopt},
        {"zero width", QRectF(100, 100, 0, 600), {kDisplay}, std::nullopt},
        {"negative height", QRectF(100, 100, 800, -5), {kDisplay}, std::nullopt},
        {"left not finite", QRectF(kNaN, 100, 800, 600), {kDisplay}, std::nullopt},
        {"width infinite", QRectF(100, 100, kInf, 600), {kDisplay}, std::nullopt},
        {"top infinite", QRectF(100, -kInf, 800, 600), {kDisplay}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restorableBounds(c.saved, c.displays), c.expected) << c.name;
    }
}

TEST(DesktopRules, PixelRatioConversions) {
    const QRectF r(10, 20, 300, 400);
    EXPECT_EQ(logicalToPhysical(r, 2), QRectF(20, 40, 600, 800));
    EXPECT_EQ(physicalToLogical(r, 2), QRectF(5, 10, 150, 200));
    // A ratio that is zero, negative or not finite gives the rectangle back unchanged, so no
    // division by zero spreads into the bounds.
    for (const double ratio : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_EQ(logicalToPhysical(r, ratio), r) << ratio;
        EXPECT_EQ(physicalToLogical(r, ratio), r) << ratio;
    }
}

TEST(DesktopRules, TotalUnreadAndTooltip) {
    QList<MirtRoomView> rooms;
    // The negative count is skipped and not subtracted: 2 + 0 + 5 = 7, where a plain sum would
    // give 6.
    for (const qint64 n : {2, 0, -1, 5}) {
        MirtRoomView room;
        room.id = rooms.size() + 1;
        room.unread = n;
        rooms.append(room);
    }
    EXPECT_EQ(totalUnread(rooms), 7);
    EXPECT_EQ(totalUnread({}), 0);
    EXPECT_EQ(trayTooltip(0), u"Velkin"_s);
    EXPECT_EQ(trayTooltip(-3), u"Velkin"_s);
    EXPECT_EQ(trayTooltip(7), u"Velkin（7 則未讀）"_s);
}

// The quotes keep a path with spaces in one piece, and are added even where the path has none.
TEST(DesktopRules, StartupCommandQuotesThePath) {
    EXPECT_EQ(startupCommand(u"C:\\Program Files\\Velkin\\velkin.exe"_s),
              u"\"C:\\Program Files\\Velkin\\velkin.exe\" --minimized"_s);
    EXPECT_EQ(startupCommand(u"/opt/velkin/bin/velkin"_s), u"\"/opt/velkin/bin/velkin\" --minimized"_s);
}

}  // namespace
