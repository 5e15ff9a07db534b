// The app-visibility binding: visible exactly while the app is in front and no screenshot runs,
// told on each change and never at the moment of binding.
#include "features/screenshot/app_visibility.h"
#include "support/fake_platform_adapters.h"

#include <gtest/gtest.h>

namespace {

TEST(AppVisibilityTest, FollowsForegroundAndScreenshotUntilEnded) {
    FakePlatform fakes;
    ProviderContainer container({mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters())});
    QList<bool> told;
    auto end = bindAppVisibility(container, [&](bool visible) { told.append(visible); });
    EXPECT_TRUE(told.isEmpty()) << "nothing at binding";

    auto screenshot = container.notifier(screenshotActiveProvider);
    fakes.foreground->set(false);
    screenshot->set(true);
    fakes.foreground->set(true);   // in front, but the screenshot still runs
    screenshot->set(false);
    EXPECT_EQ(told, (QList<bool>{false, false, false, true}));

    end();
    fakes.foreground->set(false);
    screenshot->set(true);
    EXPECT_EQ(told.size(), 4) << "nothing after the end";
}

TEST(AppVisibilityTest, AnUnknownLifecycleCountsAsInFront) {
    EXPECT_TRUE(mirtLifecycleForeground(nullptr));
    FakeAppForeground foreground;
    foreground.set(false);
    EXPECT_FALSE(mirtLifecycleForeground(&foreground));
}

}  // namespace
