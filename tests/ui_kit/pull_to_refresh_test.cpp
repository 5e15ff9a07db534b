/*
 * Tests pull-to-refresh with wheel, touchpad, mouse, finger and F5, on a scrolling list, a short
 * list and a plain empty page. Input sent to the content builds up a pull distance, and a pull
 * that goes far enough starts the owner's task, which RefreshLog counts and keeps open until the
 * test completes it. PullRig puts the list, the wrapper and a fake clock together in a shown
 * window. Its wheel rests and long presses pass only when the test advances that clock, so a test
 * can stop right before or after them.
 */
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtGui/QStandardItemModel>
#include <QtGui/QWheelEvent>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Qt counts wheel angles in eighths of a degree, so 120 is 15 degrees. Two notches make 120 px of
// pull, which is enough to refresh.
constexpr int kNotch = 120;  // one mouse-wheel notch: 60 px of pull

// The owner's refresh: counts its starts and ends when the test says.
struct RefreshLog {
    // A task left running would keep its frame: end it with the test.
    ~RefreshLog() { pending.complete(); }
    int started = 0;
    // Stands for the refresh now running and is replaced at each start. The destructor completes
    // it even if no refresh started or the test has already completed it, so a repeated completion
    // has to be harmless.
    Completer<void> pending;
    // Returns the callback handed to the wrapper. It captures this, so the log has to outlive the
    // wrapper's use of it. The new completer for each call gives every refresh an end of its own.
    MirtPullToRefresh::Refresh task() {
        return [this] {
            ++started;
            pending = Completer<void>();
            return pending.future();
        };
    }
};

// A wheel turn as the platform delivers it: spontaneous, so what the target leaves goes on up.
bool wheel(QWidget* target, int angleY, Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint pixels = {}) {
    const QPointF at = QRectF(target->rect()).center();
    QWheelEvent event(at, target->mapToGlobal(at), pixels, QPoint(0, angleY), Qt::NoButton, Qt::NoModifier, phase,
                      false);
    // Sent through notify because sendEvent would clear the spontaneous flag again. The result
    // tells whether the wheel turn was accepted.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

// A window holding a list of the given number of rows inside the wrapper. Rows ask for 40 px in a
// window 400 px high, so 50 rows need scrolling while 3 or 5 fit.
struct PullRig {
    explicit PullRig(int rows) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Checks the model's consistency as rows are added and aborts on a violation, so a broken
        // model is not mistaken for a fault in pulling.
        tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (int i = 0; i < rows; ++i) {
            auto* item = new QStandardItem(u"聊天室 "_s + QString::number(i));
            item->setData(u"chatRoomTile_"_s + QString::number(i), MirtListRole::key);
            item->setSizeHint(QSize(300, 40));
            model.appendRow(item);
        }
        list = new MirtKeyedListView;
        list->setModel(&model);
        pull = new MirtPullToRefresh(list, log.task());
        pull->setClock(clock);
        layout->addWidget(pull);
        window.resize(360, 400);
        window.show();
    }
    QWidget* indicator() const { return pull->findChild<QWidget*>(u"pullToRefreshIndicator"_s); }
    // The indicator is looked up anew at each call, and a missing one counts as not shown.
    bool indicatorShown() const { return indicator() && indicator()->isVisible(); }
    QScrollBar* bar() const { return list->verticalScrollBar(); }

    // The clock and the log come before the window because members are destroyed in reverse order:
    // the widgets that use them go first.
    FakeClock clock;
    RefreshLog log;
    QWidget window;
    QStandardItemModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    MirtKeyedListView* list = nullptr;
    MirtPullToRefresh* pull = nullptr;
};

TEST(PullToRefresh, AWheelPastTheThresholdAtTheTopStartsOneRefreshUntilItsTaskEnds) {
    PullRig rig(50);
    // The list must be able to scroll, or being at the top would prove nothing.
    ASSERT_GT(rig.bar()->maximum(), 0);
    QSignalSpy changed(rig.pull, &MirtPullToRefresh::refreshingChanged);
    EXPECT_TRUE(wheel(rig.list->viewport(), kNotch));
    EXPECT_EQ(rig.log.started, 0) << "one notch is short of the threshold";
    EXPECT_EQ(rig.pull->pullDistance(), 60);
    EXPECT_TRUE(rig.indicatorShown());
    EXPECT_TRUE(wheel(rig.list->viewport(), kNotch));
    EXPECT_EQ(rig.log.started, 1);
    EXPECT_TRUE(rig.pull->isRefreshing());
    EXPECT_TRUE(rig.indicatorShown());

    // Pulls and F5 meanwhile are taken and change nothing.
    rig.clock.advance(MirtPullToRefresh::kWheelRestMs);
    // The rest before this makes it a new pull of 180 px, which would start a refresh if none were
    // running.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wheel(rig.list->viewport(), kNotch));
    rig.list->setFocus();
    QTest::keyClick(rig.list, Qt::Key_F5);
    EXPECT_EQ(rig.log.started, 1);
    EXPECT_TRUE(rig.indicatorShown());

    rig.log.pending.complete();
    EXPECT_FALSE(rig.pull->isRefreshing());
    EXPECT_FALSE(rig.indicatorShown());
    // One change for the start and one for the end; the turns and the F5 in between added none.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toBool(), false);
    EXPECT_EQ(rig.bar()->value(), 0);

    rig.clock.advance(MirtPullToRefresh::kWheelRestMs);
    // A single turn of 240 pulls 120 px at once, so one event is enough to refresh.
    wheel(rig.list->viewport(), 2 * kNotch);
    EXPECT_EQ(rig.log.started, 2) << "the next pull refreshes again";
}

TEST(PullToRefresh, AWheelInTheMiddleOfTheListOnlyScrolls) {
    PullRig rig(50);
    // Two notches would refresh at the top. From halfway down they only move the bar, and no pull
    // builds up.
    rig.bar()->setValue(rig.bar()->maximum() / 2);
    const int middle = rig.bar()->value();
    ASSERT_GT(middle, 0);
    for (int i = 0; i < 2; ++i) wheel(rig.list->viewport(), kNotch);
    EXPECT_LT(rig.bar()->value(), middle);
    EXPECT_EQ(rig.log.started, 0);
    EXPECT_EQ(rig.pull->pullDistance(), 0);
    EXPECT_FALSE(rig.indicatorShown());
}

TEST(PullToRefresh, AShortWheelPullSpringsBackOnceTheWheelRests) {
    PullRig rig(50);
    wheel(rig.list->viewport(), kNotch);
    // Stops 1 ms before the rest time to show that the pull still stands, then takes the last
    // millisecond to let it go.
    rig.clock.advance(MirtPullToRefresh::kWheelRestMs - 1);
    EXPECT_EQ(rig.pull->pullDistance(), 60);
    rig.clock.advance(1);
    EXPECT_EQ(rig.pull->pullDistance(), 0);
    EXPECT_FALSE(rig.indicatorShown());
    wheel(rig.list->viewport(), kNotch);
    EXPECT_EQ(rig.log.started, 0) << "the rested pull does not count towards the next";
    // A touchpad's glide never pulls; its fingers do, in pixels.
    wheel(rig.list->viewport(), 2 * kNotch, Qt::ScrollMomentum, QPoint(0, 200));
    EXPECT_EQ(rig.log.started, 0);
    // The finger's 20 px join the 60 px still standing from the last notch. 60 px was too little
    // and the 80 px together are enough.
    wheel(rig.list->viewport(), 40, Qt::ScrollUpdate, QPoint(0, 20));
    EXPECT_EQ(rig.log.started, 1);
}

TEST(PullToRefresh, ShortContentAndACentredEmptyStateArePullable) {
    PullRig shortList(3);
    // With nothing to scroll, the list counts as being at its top.
    ASSERT_EQ(shortList.bar()->maximum(), 0);
    wheel(shortList.list->viewport(), 2 * kNotch);
    EXPECT_EQ(shortList.log.started, 1);

    RefreshLog log;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    auto* label = new QLabel(u"目前沒有聊天室"_s);
    emptyLayout->addWidget(label, 0, Qt::AlignCenter);
    auto* pull = new MirtPullToRefresh(empty, log.task());
    layout->addWidget(pull);
    window.resize(360, 400);
    window.show();
    // The turn goes to the label, which does not use it, so it travels up through the parents to
    // the wrapper.
    EXPECT_TRUE(wheel(label, kNotch));
    EXPECT_EQ(pull->pullDistance(), 60);
    wheel(label, kNotch);
    EXPECT_EQ(log.started, 1);
    // Only one refresh runs at a time, so this one must end before the drag can start the second.
    log.pending.complete();
    // A drag down on it pulls too, with the mouse as a finger's touch arrives.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(label, QPoint(10, 100));
    EXPECT_GT(pull->pullDistance(), 0);
    QTest::mouseMove(label, QPoint(10, 200));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(10, 200));
    EXPECT_EQ(log.started, 2);
    log.pending.complete();
}

TEST(PullToRefresh, ADragDownOnTheListAtTheTopRefreshesWithoutClickingTheRow) {
    PullRig rig(50);
    QSignalSpy clicked(rig.list, &QAbstractItemView::clicked);
    QWidget* viewport = rig.list->viewport();
    // A short drag springs back.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseMove(viewport, QPoint(100, 60));
    // The mouse moved 40 px and the pull is 15 px, so a drag is not counted pixel for pixel.
    EXPECT_EQ(rig.pull->pullDistance(), 15);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(rig.log.started, 0);
    EXPECT_FALSE(rig.indicatorShown());

    rig.list->setLongPressMenu(rig.clock);
    QSignalSpy menus(rig.list, &MirtKeyedListView::contextMenuRequested);
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseMove(viewport, QPoint(100, 120));
    QTest::mouseMove(viewport, QPoint(100, 200));
    rig.clock.advance(MirtKeyedListView::kLongPressMs);  // the pull ended the row's press
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 20 + 200));
    EXPECT_EQ(rig.log.started, 1);
    // The refresh is still running here, and a press that stays in place opens the row's menu all
    // the same.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    rig.clock.advance(MirtKeyedListView::kLongPressMs);
    ASSERT_EQ(menus.count(), 1) << "only the resting press opens the menu";
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    // A tap still clicks; the drags before it did not.
    rig.log.pending.complete();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    // One click in all: neither the two drags nor the long press released in place counted as a
    // click.
    ASSERT_EQ(clicked.count(), 1);

    // Away from the top a drag is the list's own.
    rig.bar()->setValue(rig.bar()->maximum());
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseMove(viewport, QPoint(100, 220));
    EXPECT_EQ(rig.pull->pullDistance(), 0);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 220));
    // The earlier refresh has ended, so nothing but the scroll position keeps this 200 px drag
    // from starting another.
    EXPECT_EQ(rig.log.started, 1);
}

TEST(PullToRefresh, AFingerDraggedDownTheListAtTheTopRefreshes) {
    PullRig rig(50);
    // Static, so the touch device is registered once and stays valid while the program runs.
    static QPointingDevice* const finger = QTest::createTouchDevice();
    QWidget* viewport = rig.list->viewport();
    // Each temporary sequence sends its event when it is destroyed at the end of the statement, so
    // press, moves and release arrive one by one.
    QTest::touchEvent(viewport, finger).press(0, QPoint(100, 20), viewport);
    QTest::touchEvent(viewport, finger).move(0, QPoint(100, 120), viewport);
    QTest::touchEvent(viewport, finger).move(0, QPoint(100, 220), viewport);
    EXPECT_GT(rig.pull->pullDistance(), MirtPullToRefresh::kThreshold);
    QTest::touchEvent(viewport, finger).release(0, QPoint(100, 220), viewport);
    EXPECT_EQ(rig.log.started, 1);
}

TEST(PullToRefresh, F5RefreshesOnlyTheAreaHoldingTheFocus) {
    PullRig rig(5);
    auto* elsewhere = new QLineEdit(&rig.window);
    // The field joins the window's layout beside the wrapper, not inside it, so its F5 does not
    // belong to the refresh area.
    rig.window.layout()->addWidget(elsewhere);
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_F5);
    rig.list->setFocus();
    QTest::keyClick(rig.list, Qt::Key_Down);  // the list still has its keys
    QTest::keyClick(rig.list, Qt::Key_F5);
    EXPECT_EQ(rig.log.started, 1);
    EXPECT_TRUE(rig.indicatorShown());
}

TEST(PullToRefresh, AFailedRefreshStillTakesTheIndicatorAwayAndIsReported) {
    PullRig rig(5);
    QStringList reported;
    // The error sink is global and this one refers to a local list, so the previous sink is kept
    // and put back at the end.
    const auto previous = mirtSetErrorSink([&reported](std::exception_ptr, const QString& label) { reported << label; });
    ASSERT_TRUE(rig.pull->refresh());
    EXPECT_FALSE(rig.pull->refresh()) << "one at a time";
    // An error ends the refresh as a normal completion does: the state and the indicator are reset
    // before the call returns, and the sink hears of it once.
    rig.log.pending.completeError(std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_FALSE(rig.pull->isRefreshing());
    EXPECT_FALSE(rig.indicatorShown());
    EXPECT_EQ(reported.size(), 1);
    mirtSetErrorSink(previous);
}

TEST(PullToRefresh, ATaskEndingAfterTheAreaWentChangesNothing) {
    auto rig = std::make_unique<PullRig>(5);
    ASSERT_TRUE(rig->pull->refresh());
    // A copy of the completer lets the test end the task itself after the wrapper is gone.
    Completer<void> pending = rig->log.pending;
    rig->window.hide();
    // Deleting the wrapper also takes it out of the window's children, so the window will not
    // delete it again. Afterwards only the log is read.
    delete rig->pull;
    pending.complete();  // must not touch the gone wrapper
    EXPECT_EQ(rig->log.started, 1);
}

}  // namespace
