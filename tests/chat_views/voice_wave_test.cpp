/*
 * Checks the voice wave's bar geometry for a given size and time, then when the widget animates
 * and how its phase follows the fake clock.
 */
#include "features/chat/views/message/chat_voice_wave.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VoiceWave, BarsStandInAlternateSlotsWithTheirFactors) {
    const auto still = mirtVoiceWaveBars(QSizeF(20, 20), std::nullopt);
    ASSERT_EQ(still.size(), 4);
    // Four bars and three gaps of 2.381 take 16.667 of the 20, which leaves 1.667 at either side.
    // Each bar starts two slots, 4.762, after the last.
    const qreal lefts[] = {1.667, 6.429, 11.190, 15.952};
    const qreal heights[] = {8.33, 16.67, 11.67, 14.17};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(still[i].left(), lefts[i], 0.01) << i;
        EXPECT_NEAR(still[i].width(), 2.381, 0.01);
        EXPECT_NEAR(still[i].height(), heights[i], 0.01) << i;
        EXPECT_NEAR(still[i].center().y(), 10, 1e-9);
    }
    // At t = 0 the second bar is at its peak (a quarter ahead) and the fourth at its lowest.
    const auto moving = mirtVoiceWaveBars(QSizeF(20, 20), 0.0);
    EXPECT_NEAR(moving[1].height(), 16.667, 0.01);
    EXPECT_NEAR(moving[3].height(), 0.30 * 16.667, 0.01);
}

TEST(VoiceWave, AnimatesOnlyWhilePlayingAndMotionIsAllowed) {
    FakeClock clock;
    ChatVoiceWave wave(clock, u"play_arrow"_s);
    EXPECT_FALSE(wave.isAnimating());
    wave.setPlaying(true);
    EXPECT_TRUE(wave.isAnimating());
    clock.advance(ChatVoiceWave::kPeriodMs + 225);
    // The whole period drops out, and the remaining 225 ms are a quarter of the next one.
    EXPECT_NEAR(*wave.phase(), 0.25, 0.02);
    wave.setReduceMotion(true);
    EXPECT_FALSE(wave.isAnimating());
    EXPECT_FALSE(wave.phase());
    wave.setReduceMotion(false);
    wave.setPlaying(false);
    EXPECT_FALSE(wave.isAnimating());
    // A wave at rest must leave no timer behind on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0);
}
