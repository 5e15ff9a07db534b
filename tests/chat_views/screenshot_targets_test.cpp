// The registry of panes a screenshot can be sent to: the latest registered pane on screen wins.
#include "features/screenshot/screenshot_targets.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<ScreenshotTarget> targetFor(qint64 room, const bool* active) {
    auto t = std::make_shared<ScreenshotTarget>();
    t->isActive = [active] { return *active; };
    t->roomId = [room] { return room; };
    return t;
}

TEST(ScreenshotTargets, TheLatestActivePaneIsCurrent) {
    bool firstShown = true, secondShown = true;
    ScreenshotTargetRegistry registry;
    EXPECT_EQ(registry.current(), nullptr);
    const auto first = targetFor(1, &firstShown);
    const auto second = targetFor(2, &secondShown);
    registry.add(first);
    registry.add(second);
    EXPECT_EQ(registry.current(), second);

    secondShown = false;  // covered by a page pushed over it
    EXPECT_EQ(registry.current(), first) << "an older pane on screen takes it";
    firstShown = false;
    EXPECT_EQ(registry.current(), nullptr);

    secondShown = true;
    registry.remove(second);
    EXPECT_EQ(registry.current(), nullptr) << "a removed pane is never current";
    EXPECT_EQ(registry.targets().size(), 1u);
}

}  // namespace
