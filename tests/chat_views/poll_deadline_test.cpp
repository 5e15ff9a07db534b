/*
 * Moves a fake clock by hand and checks when a poll's deadline timer arms, when it asks for a
 * redraw and when it drops an earlier plan. Each test builds polls with pollEnding() and hands
 * them to setPoll(). The timer reads the time through a callback, which lets the first test run
 * the server ahead of the local clock.
 */
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/views/cards/mirt_poll_deadline.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtPollView pollEnding(const std::optional<QString>& deadline, bool closed = false) {
    MirtPollView poll;
    poll.deadline = deadline;
    poll.closed = closed;
    return poll;
}

// Milliseconds must survive the text form, since the first test tells the deadline from the
// instant 1 ms before it.
QString iso(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

}  // namespace

TEST(PollDeadline, EndsTheCardShortlyAfterTheDeadlineOnTheServerClock) {
    FakeClock clock;
    // The server runs 5 s ahead of this machine.
    const auto serverNow = [&clock] { return clock.now().addMSecs(5000); };
    int redraws = 0;
    MirtPollDeadline timer(clock, serverNow, [&] { ++redraws; });
    const MirtPollView poll = pollEnding(iso(serverNow().addMSecs(2 * MirtPollDeadline::kDayMs + 1000)));
    timer.setPoll(poll);

    // Two day-steps, then the last stretch plus the grace.
    clock.advance(MirtPollDeadline::kDayMs);
    clock.advance(MirtPollDeadline::kDayMs);
    EXPECT_TRUE(timer.isArmed());
    clock.advance(1000 + MirtPollDeadline::kGraceMs - 1);
    EXPECT_EQ(redraws, 0);
    // The server clock now reads deadline + grace - 1 ms, so taking the grace off lands 1 ms
    // before the deadline, when the poll is still open.
    EXPECT_FALSE(mirtPollIsClosed(poll, serverNow().addMSecs(-MirtPollDeadline::kGraceMs)));
    clock.advance(1);
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(mirtPollIsClosed(poll, serverNow()));
    EXPECT_FALSE(timer.isArmed());
}

TEST(PollDeadline, ArmsOnlyForAnOpenPollWithAFutureDeadline) {
    FakeClock clock;
    const auto now = [&clock] { return clock.now(); };
    // The clock stands still through the loop, so the last case is a deadline equal to now, which
    // must not arm.
    const std::pair<MirtPollView, bool> cases[] = {
        {pollEnding(iso(clock.now().addSecs(60))), true},
        {pollEnding(iso(clock.now().addSecs(60)), true), false},
        {pollEnding(std::nullopt), false},
        {pollEnding(u"下週一"_s), false},
        {pollEnding(iso(clock.now().addSecs(-1))), false},
        {pollEnding(iso(clock.now())), false},
    };
    for (const auto& [poll, armed] : cases) {
        MirtPollDeadline timer(clock, now, [] {});
        timer.setPoll(poll);
        EXPECT_EQ(timer.isArmed(), armed) << poll.deadline.value_or(u"none"_s).toStdString();
    }
}

TEST(PollDeadline, AChangedDeadlineOrClosingRearms) {
    FakeClock clock;
    int redraws = 0;
    MirtPollDeadline timer(clock, [&clock] { return clock.now(); }, [&] { ++redraws; });
    timer.setPoll(pollEnding(iso(clock.now().addSecs(60))));
    // Moved earlier: the old timer must not be the one that fires.
    timer.setPoll(pollEnding(iso(clock.now().addSecs(10))));
    clock.advance(10'200);
    EXPECT_EQ(redraws, 1);
    // Goes past the first deadline at 60 s as well, so a leftover timer would show as a second
    // redraw.
    clock.advance(60'000);
    EXPECT_EQ(redraws, 1);

    timer.setPoll(pollEnding(iso(clock.now().addSecs(10))));
    // The clock has not moved, so the deadline text is the same and only the closed flag can
    // disarm the timer.
    timer.setPoll(pollEnding(iso(clock.now().addSecs(10)), true));
    EXPECT_FALSE(timer.isArmed());
    clock.advance(20'000);
    EXPECT_EQ(redraws, 1);
}
