// The buzz controller on a FakeClock with a scripted back end and platform: what shows and when
// it ends, the queue's order, busy periods, notifications while hidden, failed answers, recalls,
// answers from elsewhere, blocking, overlapping refreshes, the handled cap, taps before a back end
// and a failing notification.
#include "buzz/buzz_twins.h"
#include "features/buzz/logic/mirt_buzz_controller.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "support/await.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The fixture keeps the scripted back end, the platform, the memory, the clock and the lists
// outside the controller, so a test can call build() again and the new controller sees what the
// earlier one left behind. The tap replay test depends on this.
class BuzzControllerTest : public ::testing::Test {
protected:
    // The controller is disposed before the last drain, so work still queued on the event loop
    // finishes while the fixture members its callbacks capture exist.
    void TearDown() override {
        if (ctl) ctl->dispose();
        ctl.reset();
        drainEvents();
    }
    // An earlier controller is disposed first, so that two never act on the same clock and
    // platform. Passing false hands over a null back end and leaves everything else the same.
    void build(bool withBackend = true) {
        if (ctl) ctl->dispose();
        MirtBuzzController::Deps d;
        d.backend = withBackend ? backend : nullptr;
        d.platform = platform;
        d.clock = &clock;
        d.enabled = [] { return true; };
        // The set is read through the fixture at each call, so a test changes who is blocked by
        // assigning the member, without a rebuild.
        d.blocked = [this] { return blocked; };
        d.visibleNow = [] { return true; };
        d.openHome = [this] { opened.append(u"/chats"_s); };
        d.openMessage = [this](qint64 room, QString message) { opened.append(u"%1 %2"_s.arg(room).arg(message)); };
        d.memory = memory;
        ctl = std::make_shared<MirtBuzzController>(std::move(d));
        ctl->start();
    }
    // The age is turned into a creation time on the fake clock: agoMs 25'000 gives a buzz with 5 s
    // of its 30 s left. The single target has no answer yet; a test fills in ackedAt to make it
    // answered.
    MirtBuzzView buzz(qint64 id, qint64 agoMs, qint64 room = 10) {
        MirtBuzzView b;
        b.id = id;
        b.roomId = room;
        b.messageId = u"m%1"_s.arg(id);
        b.startedBy = 2;
        b.startedByName = u"Ben"_s;
        b.createdAt = clock.now().addMSecs(-agoMs).toString(Qt::ISODateWithMs);
        b.targets = {MirtBuzzTarget{1, u"Ana"_s, std::nullopt, std::nullopt}};
        return b;
    }
    MirtMessageView message(const MirtBuzzView& b) {
        MirtMessageView m;
        m.id = b.messageId;
        m.roomId = b.roomId;
        m.senderId = 2;
        m.text = u"請看一下"_s;
        return m;
    }
    // Waits until the controller has dealt with the offer, so a test can look at the queue on the
    // next line.
    void offer(const MirtBuzzView& b) { await(ctl->offerIncoming(b, message(b))); }
    QList<qint64> queued() const {
        QList<qint64> out;
        for (const auto& a : ctl->state().queue) out.append(a.buzzId);
        return out;
    }
    // Gives only the id, and nothing when the queue is empty or the controller is busy, so a test
    // can compare it with a plain number.
    std::optional<qint64> current() const {
        const auto c = ctl->state().current();
        return c ? std::optional<qint64>(c->buzzId) : std::nullopt;
    }

    // The back end's initializer uses the clock, so the clock must stay declared before it.
    FakeClock clock;
    std::shared_ptr<ScriptedBuzzBackend> backend = std::make_shared<ScriptedBuzzBackend>(clock);
    std::shared_ptr<ScriptedBuzzPlatform> platform = std::make_shared<ScriptedBuzzPlatform>();
    std::shared_ptr<MirtBuzzMemory> memory = std::make_shared<MirtBuzzMemory>();
    QSet<qint64> blocked;
    QStringList opened;
    std::shared_ptr<MirtBuzzController> ctl;
};

TEST_F(BuzzControllerTest, AnOldBuzzNeverShowsAndAYoungOneEnds50msAfterItsExpiry) {
    build();
    offer(buzz(1, 31'000));
    EXPECT_TRUE(queued().isEmpty());
    // 25 s old leaves 5'000 ms, and the end comes 50 ms after that, so the alert is still there at
    // 5'049 and gone at 5'050.
    offer(buzz(2, 25'000));
    EXPECT_EQ(current(), 2);
    EXPECT_TRUE(ctl->state().ringing);
    EXPECT_EQ(platform->count(u"ring"_s), 1);
    clock.advance(5'049);
    EXPECT_EQ(current(), 2);
    clock.advance(1);
    EXPECT_FALSE(current());
    EXPECT_FALSE(ctl->state().ringing);
    EXPECT_EQ(platform->count(u"stop"_s), 1);
    // This copy is brand new by its creation time, so only the remembered id can be the reason for
    // refusing it.
    offer(buzz(2, 0));  // ended here: refused
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(BuzzControllerTest, TheAlertOnScreenStaysFirstAndOlderOnesWaitBehindIt) {
    build();
    offer(buzz(5, 1'000));   // created at -1 s
    offer(buzz(1, 5'000));   // older, arrives later
    EXPECT_EQ(queued(), (QList<qint64>{5, 1}));
    EXPECT_EQ(ctl->state().waiting(), 1);
    await(ctl->respond(ctl->state().queue.first(), MirtBuzzAckAction::ack));
    EXPECT_EQ(current(), 1);
    offer(buzz(3, 8'000));  // older still, but 1 is on screen
    EXPECT_EQ(queued(), (QList<qint64>{1, 3}));
}

TEST_F(BuzzControllerTest, BusyHidesAndSilencesAndTheAlertReturnsWhileUnexpired) {
    build();
    offer(buzz(1, 0));
    ASSERT_EQ(current(), 1);
    ctl->onBusy(true);
    EXPECT_FALSE(current());
    EXPECT_FALSE(ctl->state().ringing);
    EXPECT_EQ(platform->count(u"stop"_s), 1);
    EXPECT_EQ(ctl->state().waiting(), 0);
    // 10 s of the 30 s have passed, so the alert comes back and rings a second time.
    clock.advance(10'000);
    ctl->onBusy(false);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(platform->count(u"ring"_s), 2);
    // Busy again past its expiry: it ends unseen.
    ctl->onBusy(true);
    // 10'000 + 20'050 = 30'050 ms since creation, exactly the expiry plus 50 ms.
    clock.advance(20'050);
    ctl->onBusy(false);
    EXPECT_FALSE(current());
    EXPECT_EQ(platform->count(u"ring"_s), 2);
}

TEST_F(BuzzControllerTest, HiddenWindowNotifiesEachCurrentAlertOnceAndShowingWithdrawsAndRefetches) {
    build();
    ctl->setVisible(false);
    offer(buzz(1, 0, 11));  // a muted group: silent
    EXPECT_EQ(platform->count(u"show 1 30000 silent"_s), 1);
    EXPECT_EQ(platform->count(u"ring"_s), 0);
    offer(buzz(2, 0));
    EXPECT_EQ(platform->log.filter(u"show"_s).size(), 1);  // only the current one
    const int pendingBefore = backend->pendingCalls;
    // Both alerts are still listed as pending, so the refetch gives no reason to remove either and
    // the last check is about the repeat alone.
    backend->pendingList = {MirtBuzzIncoming{buzz(1, 0, 11), message(buzz(1, 0, 11))},
                            MirtBuzzIncoming{buzz(2, 0), message(buzz(2, 0))}};
    ctl->setVisible(true);
    EXPECT_EQ(platform->count(u"cancel 1"_s), 1);
    EXPECT_EQ(platform->count(u"cancel 2"_s), 1);
    // setVisible returns before its fetch has run, so the test waits for the call and then drains
    // the loop to let the answer be applied.
    ASSERT_TRUE(waitUntil([&] { return backend->pendingCalls == pendingBefore + 1; }));
    drainEvents();
    ctl->setVisible(false);
    EXPECT_EQ(platform->log.filter(u"show"_s).size(), 1);  // not the same alert again
}

TEST_F(BuzzControllerTest, AFailedAcknowledgementShowsItsNoticeAndRequeues) {
    build();
    offer(buzz(1, 0));
    backend->ackFails = true;
    await(ctl->respond(ctl->state().queue.first(), MirtBuzzAckAction::reply));
    EXPECT_EQ(opened, QStringList{u"10 m1"_s});  // the reply opens the room even so
    ASSERT_TRUE(ctl->state().notice);
    // The inner wording comes from the shared error helper, so this test fixes only the text put
    // around it.
    const auto shared = mirtErrorText(std::make_exception_ptr(MirtError(u"網路連線失敗"_s)));
    EXPECT_EQ(ctl->state().notice->text, u"確認失敗，請再試一次（"_s + shared + u"）"_s);
    EXPECT_EQ(current(), 1);
    EXPECT_GE(platform->count(u"cancel 1"_s), 2);  // withdrawn at once, on answering
    backend->ackFails = false;
    await(ctl->respond(ctl->state().queue.first(), MirtBuzzAckAction::ack));
    EXPECT_FALSE(current());
    // The failed call is logged too, and the retry sends its own action rather than repeating the
    // reply.
    EXPECT_EQ(backend->acks, (QStringList{u"1 reply"_s, u"1 ack"_s}));
    EXPECT_EQ(ctl->state().notice->id, 1);
}

TEST_F(BuzzControllerTest, RecallsAndAnswersFromElsewhereDismiss) {
    build();
    offer(buzz(1, 0));
    offer(buzz(2, 0));
    auto recalled = message(buzz(1, 0));
    recalled.recalledAt = clock.now().toString(Qt::ISODateWithMs);
    // The recall arrives through the event stream and not by a direct call, so its effect has to
    // be waited for.
    backend->eventsOut.add(MirtServerMessage(MirtWsUpdate{recalled}));
    ASSERT_TRUE(waitUntil([&] { return queued() == QList<qint64>{2}; }));
    EXPECT_GE(platform->count(u"cancel 1"_s), 2);
    auto answered = buzz(2, 0);
    answered.targets[0].ackedAt = clock.now().toString(Qt::ISODateWithMs);
    offer(answered);
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_GE(platform->count(u"cancel 2"_s), 1);
    EXPECT_FALSE(await(ctl->offerPush([&] {
        MirtPushPayload p;
        p.type = u"buzz"_s;
        p.buzzId = 2;
        p.roomId = 10;
        p.messageId = u"m2"_s;
        return p;
    }())));
}

TEST_F(BuzzControllerTest, BlockingDropsAndUnblockingWithARefreshRestores) {
    build();
    offer(buzz(1, 0));
    blocked = {2};
    // Dropping an alert because of a block must not record its id as ended, or the refresh below
    // could not bring it back.
    ctl->onBlocked(blocked);
    EXPECT_TRUE(queued().isEmpty());
    blocked.clear();
    ctl->onBlocked(blocked);
    backend->pendingList = {MirtBuzzIncoming{buzz(1, 0), message(buzz(1, 0))}};
    await(ctl->refreshPending());
    EXPECT_EQ(current(), 1);
}

TEST_F(BuzzControllerTest, OfTwoOverlappingRefreshesOnlyTheLaterActs) {
    build();
    offer(buzz(1, 0));
    backend->pendingGate = std::make_shared<Completer<void>>();
    backend->pendingList = {};
    auto first = ctl->refreshPending();
    auto gate = backend->pendingGate;
    // The first refresh has to pick up the gate before this reset; the second then runs without
    // one and finishes first.
    backend->pendingGate.reset();
    backend->pendingList = {MirtBuzzIncoming{buzz(1, 0), message(buzz(1, 0))}};
    await(ctl->refreshPending());  // lists 1: it stays
    backend->pendingList = {};
    gate->complete();  // the older answer (nothing pending) is dropped
    await(std::move(first));
    EXPECT_EQ(current(), 1);
}

TEST_F(BuzzControllerTest, The201stEndedAlertFreesTheFirstId) {
    build();
    // Ids are recorded even when they were never queued. With room for 200, adding 201 pushes out
    // 1, the oldest, and 2 stays.
    for (qint64 id = 1; id <= 201; ++id) ctl->dismissRemote(id);
    offer(buzz(1, 0));
    EXPECT_EQ(current(), 1);
    offer(buzz(2, 0));
    EXPECT_EQ(queued(), QList<qint64>{1});  // 2 is still handled
}

TEST_F(BuzzControllerTest, ATapBeforeABackendIsReplayedAndAStaleTapOpensTheChatList) {
    build(false);
    MirtPushPayload p;
    p.type = u"buzz"_s;
    p.buzzId = 7;
    p.roomId = 10;
    p.messageId = u"m7"_s;
    p.createdAt = clock.now();
    p.senderName = u"Ben"_s;
    p.startedBy = 2;
    await(ctl->openFromNotification(p));
    EXPECT_TRUE(memory->pendingPush);
    // The tap was kept in the memory, which outlives the controller, so the new one finds it when
    // it starts.
    build(true);
    ASSERT_TRUE(waitUntil([&] { return current() == 7; }));
    EXPECT_EQ(ctl->state().queue.first().starterName, u"Ben"_s);
    EXPECT_TRUE(opened.isEmpty());
    // At 31 s the tap is past the 30 s life. The id is new as well, so its age alone decides.
    p.createdAt = clock.now().addSecs(-31);
    p.buzzId = 8;
    await(ctl->openFromNotification(p));
    EXPECT_EQ(opened, QStringList{u"/chats"_s});
}

TEST_F(BuzzControllerTest, AFailingNotificationIsReported) {
    // What escapes a task started without waiting reaches the app's sink (the error reporter).
    QStringList reports;
    const auto previous = mirtSetErrorSink([&reports](std::exception_ptr error, const QString& label) {
        reports.append(label + u": "_s + mirtDescribeError(error));
    });
    build();
    platform->showFails = true;
    ctl->setVisible(false);
    offer(buzz(1, 0));
    const bool reported = waitUntil([&] { return !reports.isEmpty(); });
    // The sink holds a reference to the local list, so it is put back before the assertion below
    // can leave the test.
    mirtSetErrorSink(previous);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reports.first().contains(u"通知服務無回應"_s)) << reports.first().toStdString();
}

}  // namespace
