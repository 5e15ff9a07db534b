// The raised-hand queue: the first update only records, a raise time plays once, lowered hands
// leave the queue, raises seen while inactive never play, and the tempo grows with the queue.
#include "features/meeting/logic/live/mirt_meet_hand_sweep.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// An empty time means the hand is down. The time identifies a raise, so tests repeat a number to
// send the same raise again and change it to make a new one.
MirtMeetHandRecord sweepHand(const QString& id, std::optional<qint64> at, bool local = false) {
    return {at, id, local, u"名"_s + id};
}

QList<int> sweepSeqs(const MirtMeetHandSweepQueue& q) {
    QList<int> out;
    for (const auto& item : q.items()) out.append(item.seq);
    return out;
}

}  // namespace

TEST(MeetHandSweep, FirstUpdateQueuesNothingEvenWithHandsUp) {
    MirtMeetHandSweepQueue q;
    // Three hands are up, yet there is no earlier update to compare with, so they are recorded as
    // already seen. The empty queue reports the normal speed of 1.0.
    q.update({sweepHand(u"a"_s, 1), sweepHand(u"b"_s, 2), sweepHand(u"c"_s, 3)}, true);
    EXPECT_FALSE(q.current());
    EXPECT_EQ(q.speed(), 1.0);
}

TEST(MeetHandSweep, TwoRaisesInOneUpdateQueueInOrderAtOneAndAHalf) {
    MirtMeetHandSweepQueue q;
    // The update with both hands down uses up the first one, which queues nothing. Without it the
    // raises below would merely be recorded. Most tests here begin this way.
    q.update({sweepHand(u"a"_s, {}), sweepHand(u"b"_s, {})}, true);
    q.update({sweepHand(u"a"_s, 10), sweepHand(u"b"_s, 11)}, true);
    ASSERT_EQ(q.items().size(), 2);
    EXPECT_EQ(q.items()[0].identity, u"a"_s);
    EXPECT_EQ(q.items()[1].identity, u"b"_s);
    EXPECT_EQ(q.items()[1].seq, q.items()[0].seq + 1);
    EXPECT_EQ(q.speed(), 1.5);
    q.finish(q.current()->seq);
    EXPECT_EQ(q.current()->identity, u"b"_s);
    // Speed follows what is left in the queue: two items gave 1.5, and finishing a leaves one,
    // which plays at 1.0.
    EXPECT_EQ(q.speed(), 1.0);
}

TEST(MeetHandSweep, FiveOrMoreQueuedPlayAtThree) {
    MirtMeetHandSweepQueue q;
    QList<MirtMeetHandRecord> down, up;
    for (int i = 0; i < 6; ++i) {
        down.append(sweepHand(QString::number(i), {}));
        up.append(sweepHand(QString::number(i), 100 + i));
    }
    q.update(down, true);
    q.update(up, true);
    EXPECT_EQ(q.items().size(), 6);
    EXPECT_EQ(q.speed(), 3.0);
    q.finish(q.current()->seq);
    EXPECT_EQ(q.speed(), 3.0);  // five left
}

TEST(MeetHandSweep, LoweredWhileQueuedLeavesAndItsFinishChangesNothing) {
    MirtMeetHandSweepQueue q;
    q.update({sweepHand(u"a"_s, {}), sweepHand(u"b"_s, {})}, true);
    q.update({sweepHand(u"a"_s, 10), sweepHand(u"b"_s, 11)}, true);
    // Read now because a is about to leave the queue, and its number is needed for the late finish
    // below.
    const int seqA = q.items()[0].seq;
    q.update({sweepHand(u"a"_s, {}), sweepHand(u"b"_s, 11)}, true);
    EXPECT_EQ(sweepSeqs(q), QList<int>{seqA + 1});
    // An animation may report its end after its item has been withdrawn. Finishing goes by number,
    // so the stale one must not remove b, which has moved to the front.
    q.finish(seqA);
    EXPECT_EQ(sweepSeqs(q), QList<int>{seqA + 1});
    // A participant who left takes its item along.
    q.update({sweepHand(u"a"_s, {})}, true);
    EXPECT_FALSE(q.current());
}

TEST(MeetHandSweep, ARaiseTimePlaysOnceAndANewRaisePlaysAgain) {
    MirtMeetHandSweepQueue q;
    q.update({sweepHand(u"a"_s, {})}, true);
    q.update({sweepHand(u"a"_s, 10)}, true);
    q.finish(q.current()->seq);
    q.update({sweepHand(u"a"_s, 10)}, true);  // the same raise again
    EXPECT_FALSE(q.current());
    // Down, then up with the stale time (a late snapshot): not played again.
    q.update({sweepHand(u"a"_s, {})}, true);
    q.update({sweepHand(u"a"_s, 10)}, true);
    EXPECT_FALSE(q.current());
    q.update({sweepHand(u"a"_s, {})}, true);
    // A time of 20 is later than the 10 already played, so this counts as a new raise.
    q.update({sweepHand(u"a"_s, 20)}, true);
    ASSERT_TRUE(q.current());
    EXPECT_EQ(q.current()->identity, u"a"_s);
}

TEST(MeetHandSweep, RaisesWhileInactiveNeverPlayLater) {
    MirtMeetHandSweepQueue q;
    q.update({sweepHand(u"a"_s, {}), sweepHand(u"me"_s, {}, true)}, true);
    // The raise at 10 arrives while inactive and is sent again unchanged in the next, active
    // update. The queue stays empty there because the time was remembered even though nothing was
    // played.
    q.update({sweepHand(u"a"_s, 10), sweepHand(u"me"_s, {}, true)}, false);
    EXPECT_FALSE(q.current());
    q.update({sweepHand(u"a"_s, 10), sweepHand(u"me"_s, {}, true)}, true);
    EXPECT_FALSE(q.current());
    // Someone who joined with a hand up does not count either.
    q.update({sweepHand(u"a"_s, 10), sweepHand(u"me"_s, 30, true), sweepHand(u"new"_s, 31)}, true);
    // Of the three raised hands only mine counts: a still carries the time 10, and new was absent
    // from the previous update, so it was not seen with its hand down.
    ASSERT_EQ(q.items().size(), 1);
    EXPECT_TRUE(q.items()[0].isLocal);
    // The local text leaves the name out; for others the name is put in front.
    EXPECT_EQ(mirtMeetHandSweepText(q.items()[0].isLocal, q.items()[0].name), u"你舉手了"_s);
    EXPECT_EQ(mirtMeetHandSweepText(false, u"小明"_s), u"小明 舉手了"_s);
}

TEST(MeetHandSweep, LandingGeometry) {
    // The offset runs from the start point to the top left corner of the target: 110 - 10 = 100
    // and 70 - 20 = 50. The scale is the target's height over the given size, 24 / 48 = 0.5.
    EXPECT_EQ(mirtMeetHandLanding({10, 20}, QRectF(110, 70, 40, 24), 48), (MirtMeetHandLanding{100, 50, 0.5}));
    // A size of 0 falls back to scale 1.0, since there is nothing to divide by.
    EXPECT_EQ(mirtMeetHandLanding({10, 20}, QRectF(110, 70, 40, 24), 0).scale, 1.0);
}
