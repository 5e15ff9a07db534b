/*
 * Checks the rotation arithmetic, the rule for who may rotate, and the queue that turns quick
 * clicks into few sends. A click changes the shown rotation at once; the target is sent 400 ms
 * after the last click, with one send at a time for a file. When a send settles and nothing newer
 * waits, the stored rotation is shown again. The fake clock and the hand-completed sends let each
 * test choose the exact order of these events.
 */
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/logic/files/mirt_rotation_queue.h"

#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "rule_support.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace {

TEST(Rotation, Arithmetic) {
    // Whole quarter turns wrap into 0 to 270: -450 plus two full turns is 270. An angle between
    // quarters, like 45, and a missing one both count as 0.
    const struct {
        std::optional<qint64> degrees;
        int normal;
    } normals[] = {{0, 0},   {90, 90},   {-90, 270}, {360, 0}, {450, 90},
                   {45, 0},  {-450, 270}, {std::nullopt, 0}};
    for (const auto& c : normals) {
        SCOPED_TRACE(c.degrees.value_or(-1));
        EXPECT_EQ(mirtNormalRotation(c.degrees), c.normal);
    }
    EXPECT_EQ(mirtQuarterTurns(-90), 3);
    EXPECT_TRUE(mirtRotationSwapsSides(270));
    EXPECT_FALSE(mirtRotationSwapsSides(45));
    EXPECT_FALSE(mirtRotationSwapsSides(180));

    EXPECT_EQ(mirtRotateStep(270, 1), 0);
    EXPECT_EQ(mirtRotateStep(0, -1), 270);
    // The 45 is first normalised to 0, so one step gives 90, not 135.
    EXPECT_EQ(mirtRotateStep(45, 1), 90);
    EXPECT_EQ(mirtRotateStep(90, 0), 90);
    // Only the sign of the step counts: 5 turns once, from 90 to 180.
    EXPECT_EQ(mirtRotateStep(90, 5), 180);

    // A video is shown unrotated whatever is stored, while the image's 450 is normalised to 90.
    EXPECT_EQ(MirtFileRefRotation::displayRotation(ruleFile(u"v"_s, 90, 1, MirtFileKind::video)), 0);
    EXPECT_EQ(MirtFileRefRotation::displayRotation(ruleFile(u"i"_s, 450, 1)), 90);
}

TEST(Rotation, WhoMayRotate) {
    auto mine = ruleMessage(u"10"_s, 1, MirtMessageKind::image);
    EXPECT_TRUE(mirtCanRotateMessage(mine, false, 1, true));
    EXPECT_FALSE(mirtCanRotateMessage(mine, false, 2, true));           // another member's
    EXPECT_FALSE(mirtCanRotateMessage(mine, false, std::nullopt, true));
    EXPECT_FALSE(mirtCanRotateMessage(mine, true, 1, true));            // not sent yet
    EXPECT_FALSE(mirtCanRotateMessage(mine, false, 1, false));          // archived or locked
    // Once recalled, the message can't be rotated even by its own sender, who passed the same
    // check above.
    mine.recalledAt = u"t"_s;
    EXPECT_FALSE(mirtCanRotateMessage(mine, false, 1, true));
}

// A rotation queue on a fake clock whose sends the test completes by hand.
class RotationQueueTest : public ::testing::Test {
protected:
    // The completer kept here is a copy that shares its state with the future given to the queue,
    // so completing it settles the queue's send.
    struct Sent {
        QString fileId;
        int rotation;
        Completer<void> done;
    };

    RotationQueueTest() {
        queue = std::make_unique<MirtRotationQueue>(
            clock,
            [this](QString fileId, int rotation) {
                Completer<void> done;
                sends.push_back({fileId, rotation, done});
                return done.future();
            },
            [this] { ++changes; }, [this](std::exception_ptr, const QString&) { ++errors; });
    }

    // One click on rotate clockwise, as the viewer makes it.
    void click(const MirtFileRef& f) {
        // The step starts from the shown rotation, so quick clicks add up before anything is
        // stored. The stored rotation goes along as well, so that the queue can tell when the
        // target is back where it began.
        queue->rotate(f.id, mirtRotateStep(queue->displayRotation(f), 1),
                      MirtFileRefRotation::displayRotation(f));
    }
    void finishSend(std::size_t i) { sends.at(i).done.complete(); }
    void failSend(std::size_t i) {
        sends.at(i).done.completeError(std::make_exception_ptr(MirtError(u"boom"_s)));
    }

    FakeClock clock;
    // Finishing one send can start the next, which appends here while the first completer is still
    // running. A deque keeps references to its elements valid on push_back; a vector could move
    // them.
    std::deque<Sent> sends;
    int changes = 0;
    int errors = 0;
    // Must be declared after the clock, the sends and the counters: members are destroyed in
    // reverse order, and the queue's destructor can still send and so use them.
    std::unique_ptr<MirtRotationQueue> queue;
    const MirtFileRef file = ruleFile(u"f1"_s, 0, 0);
};

TEST_F(RotationQueueTest, ThreeQuickClicksSendOnce) {
    click(file);
    EXPECT_EQ(queue->displayRotation(file), 90);
    clock.advance(300);
    click(file);
    EXPECT_EQ(queue->displayRotation(file), 180);
    clock.advance(300);
    click(file);
    EXPECT_EQ(queue->displayRotation(file), 270);
    EXPECT_EQ(changes, 3);

    // Each click restarts the 400 ms, which is why the two pauses of 300 ms sent nothing. The send
    // comes exactly 400 ms after the third click.
    clock.advance(399);
    EXPECT_TRUE(sends.empty());
    clock.advance(1);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].fileId, u"f1"_s);
    EXPECT_EQ(sends[0].rotation, 270);
    EXPECT_EQ(queue->displayRotation(file), 270);  // shown until the send settles

    finishSend(0);
    // The test's file still has 0 stored, so 0 is shown once the queue lets go; settling is the
    // fourth change.
    EXPECT_EQ(queue->displayRotation(file), 0);  // the stored copy takes over
    EXPECT_EQ(changes, 4);
    clock.advance(10000);
    EXPECT_EQ(sends.size(), 1u);
}

TEST_F(RotationQueueTest, FourClicksBackToTheStartSendNothing) {
    // Four quarter turns end at the stored 0, so the waiting timer is dropped rather than left to
    // send a rotation that changes nothing.
    for (int i = 0; i < 4; ++i) click(file);
    EXPECT_EQ(queue->displayRotation(file), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(10000);
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(changes, 4);
}

TEST_F(RotationQueueTest, ClickDuringASendQueuesBehindIt) {
    click(file);
    clock.advance(400);
    ASSERT_EQ(sends.size(), 1u);  // 90 in flight

    click(file);  // target 180
    clock.advance(400);
    EXPECT_EQ(sends.size(), 1u);  // waits for the 90 send
    finishSend(0);
    // The clock hasn't moved since the first send finished: the second had already served its
    // delay and starts at once.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].rotation, 180);
    EXPECT_EQ(queue->displayRotation(file), 180);  // not the settled 90

    finishSend(1);
    EXPECT_EQ(queue->displayRotation(file), 0);
}

TEST_F(RotationQueueTest, ClickBackToTheTargetInFlightNeedsNoSecondSend) {
    click(file);
    clock.advance(400);
    ASSERT_EQ(sends.size(), 1u);  // 90 in flight
    click(file);                  // 180
    // Asks for 90 directly, with 0 as the stored rotation. The target differs from the stored
    // value but equals the one in flight, so the timer for 180 is dropped.
    queue->rotate(file.id, 90, 0);  // and back to 90
    EXPECT_EQ(queue->displayRotation(file), 90);
    EXPECT_EQ(clock.pendingTimers(), 0);
    finishSend(0);
    clock.advance(10000);
    EXPECT_EQ(sends.size(), 1u);
    EXPECT_EQ(queue->displayRotation(file), 0);
}

TEST_F(RotationQueueTest, FailedSendsAreReportedOnceAndFallBack) {
    // Stored at 90, so its click aims for 180, and a fall back to 90 can be told from the other
    // file's 0.
    const auto other = ruleFile(u"f2"_s, 90, 3);
    click(file);
    click(other);
    clock.advance(400);
    ASSERT_EQ(sends.size(), 2u);  // files are independent
    failSend(0);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(queue->displayRotation(file), 0);

    // Cancelled with its send still in flight: the stored 90 shows at once, and the later failure
    // adds no error.
    queue->cancelFile(other.id);
    EXPECT_EQ(queue->displayRotation(other), 90);
    failSend(1);
    EXPECT_EQ(errors, 1);
    click(other);  // a cancelled file is left alone
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(RotationQueueTest, CancelAllDropsEverythingAndSilencesFailures) {
    click(file);
    clock.advance(400);
    // Leaves a second rotation waiting behind the one in flight, so that cancelAll has both to
    // drop. Clicks after it start nothing.
    click(file);
    queue->cancelAll();
    EXPECT_EQ(queue->displayRotation(file), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
    failSend(0);
    EXPECT_EQ(errors, 0);
    click(file);
    clock.advance(10000);
    EXPECT_EQ(sends.size(), 1u);
}

TEST_F(RotationQueueTest, DisposeSendsPendingRotationsAtOnce) {
    click(file);
    // The clock isn't advanced: dispose sends the waiting rotation without its delay, and later
    // clicks are ignored.
    queue->dispose();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].rotation, 90);
    const int changesAtDispose = changes;
    click(file);
    clock.advance(10000);
    EXPECT_EQ(sends.size(), 1u);
    failSend(0);
    EXPECT_EQ(errors, 1);  // still reported
    EXPECT_EQ(changes, changesAtDispose);  // but no more change announcements
}

TEST_F(RotationQueueTest, DestructionFlushesLikeDispose) {
    click(file);
    queue.reset();
    ASSERT_EQ(sends.size(), 1u);
    finishSend(0);  // the send outlives the queue without touching it
    // Only the click was announced; the send that settles after the queue is gone adds nothing.
    EXPECT_EQ(changes, 1);
}

}  // namespace
