#include "features/chat/logic/chat_send_limiter.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Limiter : ::testing::Test {
    FakeClock clock;
    ChatSendLimiter limiter{clock};

    // Posts n times to the room, `gapMs` apart (the clock moves after each post but the last).
    void post(qint64 room, int n, qint64 gapMs) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(limiter.waitFor(room), 0ms) << "post " << i;
            limiter.record(room);
            if (i + 1 < n) clock.advance(gapMs);
        }
    }
};

TEST_F(Limiter, FivePerSecondToARoom) {
    post(1, 5, 100);  // the last at 400 ms
    EXPECT_EQ(limiter.waitFor(1), 900ms);  // until the first is 1.3 s old
    EXPECT_EQ(limiter.waitFor(2), 0ms);
    clock.advance(899);
    EXPECT_EQ(limiter.waitFor(1), 1ms);
    clock.advance(1);
    EXPECT_EQ(limiter.waitFor(1), 0ms);
}

TEST_F(Limiter, TwentyPerTenSecondsToARoom) {
    post(1, 20, 450);  // spread over 8.55 s: the one-second rule never fills
    const qint64 elapsed = 19 * 450;
    EXPECT_EQ(limiter.waitFor(1), std::chrono::milliseconds(10'300 - elapsed));
}

TEST_F(Limiter, SixtyPerMinuteInAll) {
    for (int room = 0; room < 60; ++room) {
        post(100 + room, 1, 0);
        if (room < 59) clock.advance(900);
    }
    const qint64 elapsed = 59 * 900;
    EXPECT_EQ(limiter.waitFor(7), std::chrono::milliseconds(60'300 - elapsed));
    EXPECT_EQ(limiter.waitFor(100), std::chrono::milliseconds(60'300 - elapsed));
}

TEST_F(Limiter, CancelledPostsNoLongerCount) {
    post(1, 4, 0);
    auto token = limiter.record(1);
    EXPECT_EQ(limiter.waitFor(1), 1'300ms);
    limiter.cancelAll(token);
    EXPECT_TRUE(token.isEmpty());
    EXPECT_EQ(limiter.waitFor(1), 0ms);
    limiter.record(1);
    limiter.cancelAll(token);  // an emptied token takes nothing back
    EXPECT_EQ(limiter.waitFor(1), 1'300ms);
}

TEST_F(Limiter, ClockSetBack) {
    post(1, 5, 0);
    clock.setNow(clock.now().addMSecs(-500));
    EXPECT_EQ(limiter.waitFor(1), 1'800ms);  // half a second back keeps the history
    clock.setNow(clock.now().addMSecs(-2'000));
    EXPECT_EQ(limiter.waitFor(1), 0ms);  // two seconds back forgets it
    limiter.record(1);
    EXPECT_EQ(limiter.waitFor(1), 0ms);
}

TEST_F(Limiter, ClearForgetsEveryStamp) {
    post(1, 5, 0);
    limiter.clear();
    EXPECT_EQ(limiter.waitFor(1), 0ms);
}

}  // namespace
