/*
 * Shows notices on a page's snack bar host and checks which one is visible, how many wait and when
 * each leaves. Time moves through clock.advance, so a timeout can be pinned to the millisecond and
 * pendingTimers tells whether one is still armed. The fixture gives its tests a visible page whose
 * host already runs on the fake clock, and the tests read the outcome both from the host and from
 * the page's widget tree. The last two tests build their own widgets to check how a host is found
 * and how it goes away.
 */
#include "core/widgets/overlays/snack_bar.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class SnackBarTest : public ::testing::Test {
protected:
    SnackBarTest() {
        page.resize(800, 600);
        page.show();
        host = MirtSnackBarHost::of(&page);
        // Set before any notice is shown, so every timeout is armed on fake time.
        host->setClock(clock);
    }
    // With no bar on show this is a null string, which equals none of the expected texts.
    QString shown() const { return host->current() ? host->current()->text() : QString(); }
    // Searches the page's widgets instead of asking the host, so a replaced bar left visible would
    // turn up as a second entry.
    QStringList visibleBars() const {
        QStringList out;
        for (auto* bar : page.findChildren<MirtSnackBar*>()) {
            if (bar->isVisible()) out.append(bar->text());
        }
        return out;
    }

    // Members are destroyed in reverse order, so the clock outlives the page and its host, which
    // cancels a pending timer on the way out.
    FakeClock clock;
    QWidget page;
    MirtSnackBarHost* host;
};

TEST_F(SnackBarTest, ReplaceTakesTheVisiblePlaceAtOnceAndQueueWaitsItsTurn) {
    host->show({u"一"_s});
    host->show({u"二"_s}, MirtSnackBarMode::queue);
    host->show({u"三"_s}, MirtSnackBarMode::queue);
    EXPECT_EQ(visibleBars(), QStringList{u"一"_s});
    // The bar on show is not part of the count.
    EXPECT_EQ(host->queuedCount(), 2);

    // A notice stays 4000 ms by default: at 3999 the first is still there, and one more
    // millisecond brings the second.
    clock.advance(3999);
    EXPECT_EQ(shown(), u"一"_s);
    clock.advance(1);
    EXPECT_EQ(visibleBars(), QStringList{u"二"_s});
    // The queued one gets its own full 4 s.
    clock.advance(3999);
    EXPECT_EQ(shown(), u"二"_s);

    // A replacing notice does not wait and leaves the queue as it was.
    host->show({u"錯誤"_s, true});
    EXPECT_EQ(visibleBars(), QStringList{u"錯誤"_s});
    EXPECT_TRUE(host->current()->isError());
    EXPECT_EQ(host->queuedCount(), 1);
    clock.advance(4000);
    // 二 had left the queue when it was shown, so being replaced ends it for good and 三 is next.
    EXPECT_EQ(shown(), u"三"_s);
    clock.advance(4000);
    EXPECT_EQ(host->current(), nullptr);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(SnackBarTest, QueueOnAnEmptyHostShowsAtOnce) {
    host->show({u"一"_s}, MirtSnackBarMode::queue);
    EXPECT_EQ(shown(), u"一"_s);
    EXPECT_EQ(host->queuedCount(), 0);
}

TEST_F(SnackBarTest, ActionRunsOnceAndTakesTheBarAway) {
    int runs = 0;
    host->show(MirtSnackBarSpec(u"已刪除"_s).withKey(u"undoSnack"_s).withAction(u"復原"_s, [&] { ++runs; }));
    // The button's object name is the notice's key followed by Action; the close control uses
    // Close in the same way.
    auto* button = page.findChild<QPushButton*>(u"undoSnackAction"_s);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), u"復原"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host->current(), nullptr);
    // The label must be out of reach by its key as soon as the click returns, with no events
    // drained in between.
    EXPECT_EQ(page.findChild<QLabel*>(u"undoSnack"_s), nullptr);
}

TEST_F(SnackBarTest, ALastingNoticeStaysUntilClosedActedOnOrReplaced) {
    // Closed by its control: the queued notice behind it shows then.
    host->show(MirtSnackBarSpec(u"會議進行中"_s).withKey(u"meetingSnack"_s).asLasting());
    host->show({u"排隊"_s}, MirtSnackBarMode::queue);
    // A lasting notice arms no timer, so even an hour of fake time leaves it up and the queue
    // waiting.
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(3'600'000);
    EXPECT_EQ(shown(), u"會議進行中"_s);
    auto* close = page.findChild<QPushButton*>(u"meetingSnackClose"_s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), u"關閉"_s);
    // The button's far corner, in page coordinates, must lie within the page, or the control would
    // be cut off.
    EXPECT_TRUE(page.rect().contains(close->mapTo(&page, close->rect().bottomRight())));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(visibleBars(), QStringList{u"排隊"_s});

    // Acted on: the action runs once and the notice goes.
    int runs = 0;
    // Shown in the default replacing mode, so 排隊, still on show from the step before, gives way at
    // once.
    host->show(MirtSnackBarSpec(u"連線中斷"_s).withKey(u"retrySnack"_s).withAction(u"重試"_s, [&] { ++runs; }).asLasting());
    auto* action = page.findChild<QPushButton*>(u"retrySnackAction"_s);
    auto* closeToo = page.findChild<QPushButton*>(u"retrySnackClose"_s);
    ASSERT_TRUE(action && closeToo);
    EXPECT_LE(action->geometry().right(), closeToo->geometry().left()) << "the action sits left of the close control";
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host->current(), nullptr);

    // Replaced: a plain notice takes its place and times out as usual.
    host->show(MirtSnackBarSpec(u"長駐"_s).asLasting());
    host->show({u"新的"_s});
    EXPECT_EQ(visibleBars(), QStringList{u"新的"_s});
    EXPECT_EQ(host->current()->closeButton(), nullptr);
    clock.advance(4000);
    EXPECT_EQ(host->current(), nullptr);
}

TEST_F(SnackBarTest, KeyedLabelSitsInsideTheHostAndFollowsItsSize) {
    mirtShowSnackBar(&page, u"已複製"_s, false, 4000, u"copiedSnack"_s);
    auto* label = page.findChild<QLabel*>(u"copiedSnack"_s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), u"已複製"_s);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(page.rect().contains(label->geometry()));
    page.resize(400, 300);
    // Checked without draining events: the label must have moved by the time resize returns.
    EXPECT_TRUE(page.rect().contains(label->geometry()));
    // QRect::bottom is the last row inside the rectangle, so a 16 px margin in a 300 px page ends
    // the label at 283.
    EXPECT_EQ(label->geometry().bottom(), 300 - 16 - 1);
}

TEST(SnackBarHostTest, NearestIsTheMarkedAncestorElseTheWindow) {
    QWidget window;
    auto* pane = new QWidget(&window);
    auto* inner = new QWidget(pane);
    // Comparing pointers relies on of returning the same host for the same widget.
    EXPECT_EQ(MirtSnackBarHost::nearest(inner), MirtSnackBarHost::of(&window));
    MirtSnackBarHost::markHost(pane);
    EXPECT_EQ(MirtSnackBarHost::nearest(inner), MirtSnackBarHost::of(pane));
    EXPECT_EQ(MirtSnackBarHost::nearest(nullptr), nullptr);
}

TEST(SnackBarHostTest, HostGoneWithATimerPendingCancelsIt) {
    FakeClock clock;
    {
        QWidget page;
        auto* host = MirtSnackBarHost::of(&page);
        host->setClock(clock);
        host->show({u"一"_s});
        host->show({u"二"_s}, MirtSnackBarMode::queue);
        // The visible notice holds the one timer; the queued notice arms its own when its turn
        // comes.
        EXPECT_EQ(clock.pendingTimers(), 1);
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Well past the 4 s, so a timer left behind would fire into a destroyed host here.
    clock.advance(10000);
}

}  // namespace
