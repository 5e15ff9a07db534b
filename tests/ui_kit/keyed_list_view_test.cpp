/*
 * Shows that a keyed list view can map between keys and places on screen, for rows and for parts
 * that the delegate only paints, and that pointer input on them yields the right key. The fixture
 * fills a model with 200 rows, each carrying its key in a role, and the delegate names a badge in
 * each row. Tests ask the view for a rectangle, send mouse events there and read the signals or
 * the drag runner. Long-press timing runs on a fake clock, so waiting is exact.
 */
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"

#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QPointingDevice>
#include <QtGui/QStandardItemModel>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Rows 72 px high with a 20 px badge 10 px from the right edge.
class BadgeDelegate : public MirtKeyedItemDelegate {
public:
    using MirtKeyedItemDelegate::MirtKeyedItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, 72};  // rows span the viewport
    }
    QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const override {
        // 26 centres the 20 px badge in the 72 px row, as (72 - 20) / 2. The rectangle is in
        // viewport coordinates like option.rect: in row 2, whose top is 144, the badge spans 170
        // to 189.
        const QRect& r = option.rect;
        return {{u"badge_"_s + index.data(MirtListRole::key).toString(),
                 QRect(r.right() - 30, r.top() + 26, 20, 20)}};
    }
};

class KeyedListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Attached while the model is still empty, so the row insertions below are checked too;
        // Fatal aborts the run on a broken model rule.
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // 200 rows of 72 px make 14,400 px against a 500 px view, so rows like 150 start off
        // screen.
        for (int i = 0; i < 200; ++i) {
            auto* item = new QStandardItem(u"room "_s + QString::number(i));
            item->setData(u"chatRoomTile_"_s + QString::number(i), MirtListRole::key);
            model.appendRow(item);
        }
        view.setObjectName(u"roomList"_s);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(360, 500);
        view.show();
        drainEvents();
    }

    // A mouse event from a given device, as the platform would deliver it.
    static void send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                     Qt::MouseButtons buttons, const QPointingDevice* device) {
        QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier,
                          device);
        // sendEvent() delivers before it returns, so checks can follow at once with no event loop
        // turn.
        QApplication::sendEvent(target, &event);
    }

    // Members are destroyed bottom up: the view goes before its delegate and model, neither of
    // which it owns, and the tester before the model it watches.
    QStandardItemModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    BadgeDelegate delegate;
    MirtKeyedListView view;
};

TEST_F(KeyedListViewTest, HitMapFindsRowsAndTheirPaintedParts) {
    const QRect row = view.rectOfKey(u"chatRoomTile_2"_s);
    EXPECT_EQ(row, view.visualRect(model.index(2, 0)));
    EXPECT_EQ(row.top(), 144);
    const QRect badge = view.rectOfKey(u"badge_chatRoomTile_2"_s);
    ASSERT_FALSE(badge.isEmpty());
    EXPECT_TRUE(row.contains(badge));

    // The badge lies inside its row, so both match here; the part's key must win. Near the row's
    // top left only the row matches.
    EXPECT_EQ(view.keyAt(badge.center()), u"badge_chatRoomTile_2"_s);
    EXPECT_EQ(view.keyAt(row.topLeft() + QPoint(5, 5)), u"chatRoomTile_2"_s);
    EXPECT_EQ(view.keyAt(QPoint(5, 200 * 72 + 10)), QString());

    // Rows and parts off screen have no place on it.
    EXPECT_TRUE(view.rectOfKey(u"chatRoomTile_150"_s).isEmpty());
    EXPECT_TRUE(view.rectOfKey(u"badge_chatRoomTile_150"_s).isEmpty());
    EXPECT_TRUE(view.rectOfKey(u"nothing"_s).isEmpty());
    view.scrollTo(model.index(150, 0));
    drainEvents();
    EXPECT_TRUE(view.viewport()->rect().contains(view.rectOfKey(u"badge_chatRoomTile_150"_s)));
}

TEST_F(KeyedListViewTest, TheFinderFindsPaintedRowsAndPartsOnScreen) {
    view.setFrameShape(QFrame::Box);
    view.setLineWidth(3);  // the frame moves the viewport inside the view
    drainEvents();
    const auto row = mirtFindKey(u"chatRoomTile_3"_s);
    ASSERT_TRUE(row) << mirtVisibleKeys(&view).join(u' ').toStdString();
    EXPECT_TRUE(row.painted);
    EXPECT_EQ(row.widget, &view);
    // visualRect() is in viewport coordinates and the finder's answer is in the view's, so the two
    // differ by the viewport's offset inside the frame.
    EXPECT_EQ(row.rect, view.visualRect(model.index(3, 0)).translated(view.viewport()->pos()));

    // Where the finder points, the view finds the same row.
    QSignalSpy clicked(&view, &QAbstractItemView::clicked);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.viewport()->mapFrom(&view, row.center()));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toModelIndex().row(), 3);
    const auto badge = mirtFindKey(u"badge_chatRoomTile_3"_s, &view);
    ASSERT_TRUE(badge);
    EXPECT_EQ(view.keyAt(view.viewport()->mapFrom(&view, badge.center())), u"badge_chatRoomTile_3"_s);

    // A row cut by the bottom edge counts with its shown part only; rows below are not found.
    const QRect last = view.visualRect(model.index(6, 0));
    // Row 6 spans 432 to 503 in a viewport at most 500 px high, and row 7 starts at 504. This
    // guards the precondition: the checks below mean something only if row 6 is cut.
    ASSERT_GT(last.bottom(), view.viewport()->height());
    EXPECT_EQ(mirtFindKey(u"chatRoomTile_6"_s, &view).rect.bottom(),
              view.viewport()->geometry().bottom());
    EXPECT_FALSE(mirtFindKey(u"chatRoomTile_7"_s, &view));
    const QStringList keys = view.keys();
    EXPECT_TRUE(keys.contains(u"chatRoomTile_0"_s) && keys.contains(u"badge_chatRoomTile_6"_s));
    EXPECT_FALSE(keys.contains(u"chatRoomTile_7"_s));
}

TEST_F(KeyedListViewTest, HoverAndTheContextMenuFollowThePointer) {
    QSignalSpy hovered(&view, &MirtKeyedListView::hoveredKeyChanged);
    QSignalSpy menu(&view, &MirtKeyedListView::contextMenuRequested);
    const QPoint badge = view.rectOfKey(u"badge_chatRoomTile_1"_s).center();
    // A move to where the cursor already is sends nothing: start elsewhere.
    QTest::mouseMove(view.viewport(), badge + QPoint(-60, 0));
    QTest::mouseMove(view.viewport(), badge);
    EXPECT_EQ(view.hoveredKey(), u"badge_chatRoomTile_1"_s);

    // 40 px from the left keeps the press off the badge at the right, so the menu is asked for the
    // row's own key.
    const QPoint inRow = view.rectOfKey(u"chatRoomTile_3"_s).topLeft() + QPoint(40, 20);
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, inRow);
    EXPECT_TRUE(menu.isEmpty());  // on the release, not the press
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, inRow);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu[0][0].toString(), u"chatRoomTile_3"_s);
    EXPECT_EQ(menu[0][1].toPoint(), view.viewport()->mapToGlobal(inRow));
    EXPECT_FALSE(hovered.isEmpty());
}

TEST_F(KeyedListViewTest, DragsARowsKeyWithTheMouseOnly) {
    QString draggedKey;
    int runs = 0;
    // The runner gets the prepared QDrag and answers with the drop action, so the test needs no
    // real drag loop. Its MoveAction comes back as the second argument of keyDragFinished.
    view.setDragRunner([&](QDrag& drag) {
        ++runs;
        draggedKey = QString::fromUtf8(drag.mimeData()->data(MirtKeyedListView::keyMimeType()));
        // The key is already set while the drag runs; after it, the check at the end finds it
        // empty.
        EXPECT_EQ(view.draggingKey(), draggedKey);
        return Qt::MoveAction;
    });
    QSignalSpy started(&view, &MirtKeyedListView::keyDragStarted);
    QSignalSpy finished(&view, &MirtKeyedListView::keyDragFinished);
    const QPoint from = view.rectOfKey(u"chatRoomTile_4"_s).center();
    const QPoint to = from + QPoint(0, 40);

    // Only the device differs between the touch and mouse cases; the events and positions are the
    // same.
    const QPointingDevice touch(u"touch"_s, 9001, QInputDevice::DeviceType::TouchScreen,
                                QPointingDevice::PointerType::Finger,
                                QInputDevice::Capability::Position, 1, 0);
    const auto* mouse = QPointingDevice::primaryPointingDevice();
    struct Case {
        const char* name;
        bool enabled;
        const QPointingDevice* device;
        int runs;
    };
    for (const Case& c : {Case{"disabled", false, mouse, 0}, Case{"touch", true, &touch, 0},
                          Case{"mouse", true, mouse, 1}}) {
        SCOPED_TRACE(c.name);
        // Only this count starts afresh. The spies run across all three cases, so one started and
        // one finished signal at the end show that the disabled and touch cases sent none.
        runs = 0;
        view.setKeyDragEnabled(c.enabled);
        send(view.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, c.device);
        send(view.viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, c.device);
        send(view.viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, c.device);
        EXPECT_EQ(runs, c.runs);
    }
    EXPECT_EQ(draggedKey, u"chatRoomTile_4"_s);
    ASSERT_EQ(started.count(), 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][1].value<Qt::DropAction>(), Qt::MoveAction);
    EXPECT_TRUE(view.draggingKey().isEmpty());
}

TEST_F(KeyedListViewTest, APressRestingOnARowAsksForItsMenuAndThenNeitherClicksNorDrags) {
    FakeClock clock;
    view.setLongPressMenu(clock);
    view.setKeyDragEnabled(true);
    int drags = 0;
    view.setDragRunner([&](QDrag&) {
        ++drags;
        return Qt::IgnoreAction;
    });
    QSignalSpy menu(&view, &MirtKeyedListView::contextMenuRequested);
    QSignalSpy clicked(&view, &QAbstractItemView::clicked);
    const QPoint at = view.rectOfKey(u"chatRoomTile_1"_s).center();
    const auto* mouse = QPointingDevice::primaryPointingDevice();
    struct Case {
        const char* name;
        QPoint movedBy;  // while held, before the time is up
        qint64 heldMs;
        bool menu;
    };
    // The held times sit on both sides of the limit, one millisecond apart; 6 px of movement still
    // counts as resting and 30 px does not.
    for (const Case& c : {Case{"held", {}, MirtKeyedListView::kLongPressMs, true},
                          Case{"too short", {}, MirtKeyedListView::kLongPressMs - 1, false},
                          Case{"within the slop", {0, 6}, MirtKeyedListView::kLongPressMs, true},
                          Case{"moved off", {0, 30}, MirtKeyedListView::kLongPressMs, false}}) {
        SCOPED_TRACE(c.name);
        menu.clear();
        clicked.clear();
        drags = 0;
        // Drags are off only for the 30 px move: the others have no movement, or stay within the
        // slop and still expect the menu.
        view.setKeyDragEnabled(c.movedBy.isNull() || c.menu);  // a drag would take the move over
        send(view.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, mouse);
        if (!c.movedBy.isNull())
            send(view.viewport(), QEvent::MouseMove, at + c.movedBy, Qt::NoButton, Qt::LeftButton, mouse);
        clock.advance(c.heldMs);
        ASSERT_EQ(menu.count(), c.menu ? 1 : 0);
        if (c.menu) {
            EXPECT_EQ(menu[0][0].toString(), u"chatRoomTile_1"_s);
            EXPECT_EQ(menu[0][1].toPoint(), view.viewport()->mapToGlobal(at));  // where it was pressed
            EXPECT_TRUE(view.pressWasLongPress());
            // Moving on and letting go after it neither drags nor clicks.
            send(view.viewport(), QEvent::MouseMove, at + QPoint(0, 40), Qt::NoButton, Qt::LeftButton, mouse);
            send(view.viewport(), QEvent::MouseButtonRelease, at + QPoint(0, 40), Qt::LeftButton, Qt::NoButton,
                 mouse);
            EXPECT_EQ(drags, 0);
            EXPECT_EQ(clicked.count(), 0);
        } else {
            send(view.viewport(), QEvent::MouseButtonRelease, at + c.movedBy, Qt::LeftButton, Qt::NoButton, mouse);
            // A timer left running by the release would fire within this further wait.
            clock.advance(MirtKeyedListView::kLongPressMs);
            EXPECT_EQ(menu.count(), 0);  // a released press never asks later
            EXPECT_FALSE(view.pressWasLongPress());
        }
    }
}

}  // namespace
