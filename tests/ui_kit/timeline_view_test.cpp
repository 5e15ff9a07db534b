/*
 * Runs the timeline view over a model of up to 10,000 rows and checks which rows get widgets,
 * where they sit and how scrolling behaves. Row 0 is at the bottom and the offset grows towards
 * older rows. Each item carries its own height, which LabelRows turns into a label named after the
 * item's key, so expected positions can be worked out from the row number. Model changes reach the
 * view through the model's signals, and animations run on the fake clock. Other work waits for the
 * event loop, which is why tests drain events or await a frame before checking it.
 */
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/lists/timeline_view.h"

#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The key identifies a row while its position shifts with inserts and removals; the height is in
// pixels.
struct Item {
    QString key;
    int height;
};

// Row 0 is the newest message.
class RowsModel : public QAbstractListModel {
public:
    // A flat list must report no children for a valid parent, or the model would look like an
    // endless tree.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
        const auto& item = items[index.row()];
        if (role == MirtListRole::key) return item.key;
        // The display role carries the height and not a text; LabelRows reads it back through
        // index.data().
        if (role == Qt::DisplayRole) return item.height;
        return {};
    }
    // New rows take positions 0 to size - 1 and push the existing ones up by that many. The list
    // must not be empty, since the last position would then be -1. The begin call has to come
    // before the items change.
    void prepend(const QList<Item>& added) {
        beginInsertRows({}, 0, static_cast<int>(added.size()) - 1);
        items = added + items;
        endInsertRows();
    }
    // The count must lie between 1 and the number of rows.
    void removeFront(int count) {
        beginRemoveRows({}, 0, count - 1);
        items.remove(0, count);
        endRemoveRows();
    }
    // Naming no roles in dataChanged means that any of them may have changed, so the height has to
    // be read again.
    void setHeight(int row, int height) {
        items[row].height = height;
        Q_EMIT dataChanged(index(row), index(row));
    }
    // Filled directly only before the view is given the model. Later changes go through the
    // methods above, which send the signals the view depends on.
    QList<Item> items;
};

// Heights differ from the view's estimate, so building a row moves the rows above it.
int heightOf(int n) { return 30 + (n % 5) * 10; }

// Heights follow the item's number and repeat every five: 30, 40, 50, 60, 70, so number 7 gets 50.
// The prefix keeps the keys of added rows apart from those already present.
QList<Item> makeItems(int from, int count, const QString& prefix = u"m"_s) {
    QList<Item> out;
    for (int i = 0; i < count; ++i) out.append({prefix + QString::number(from + i), heightOf(from + i)});
    return out;
}

class LabelRows : public MirtTimelineRowFactory {
public:
    QWidget* create(const QModelIndex& index, QWidget* parent) override {
        auto* label = new QLabel(index.data(MirtListRole::key).toString(), parent);
        label->setObjectName(u"row_"_s + index.data(MirtListRole::key).toString());
        label->setFixedHeight(index.data().toInt());
        // Counts every widget ever built, so a test can tell recycled rows from rebuilt ones.
        ++created;
        return label;
    }
    // Touches nothing but the height, so other state set on the row widget survives an update.
    void update(QWidget* row, const QModelIndex& index) override {
        row->setFixedHeight(index.data().toInt());
    }
    int created = 0;
};

class TimelineViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.items = makeItems(0, 10'000);
        // Watches every change the model signals and aborts the run if the model breaks the rules
        // of the item model interface.
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        view.setObjectName(u"timeline"_s);
        view.resize(400, 600);
        view.setRowFactory(&rows);
        view.setModel(&model);
        view.show();
        drainEvents();
    }

    // Draining events may leave objects marked with deleteLater alive, so their deletion is sent
    // explicitly once the other events have run.
    static void collectGarbage() {
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Counts the labels found under the viewport instead of trusting the view's own count, so
    // parked or forgotten widgets there are included.
    int rowWidgetsAlive() {
        collectGarbage();
        int n = 0;
        for (auto* w : view.viewport()->findChildren<QLabel*>()) n += w->objectName().startsWith(u"row_"_s);
        return n;
    }

    // The view comes last among the members, so it is destroyed before the clock, model and row
    // factory it uses.
    FakeClock clock;
    RowsModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    LabelRows rows;
    MirtTimelineView view{clock};
};

TEST_F(TimelineViewTest, BuildsOnlyTheRowsNearTheViewportAndRecyclesThemByKey) {
    EXPECT_EQ(view.offset(), 0);
    // The newest row sits on the bottom edge.
    EXPECT_NEAR(*view.visibleTop(u"m0"_s) + heightOf(0), view.viewport()->height(), 0.5);
    // The most rows that can be built: 600 px of view plus a band of 300 px on each side, at the
    // smallest height of 30 px, makes 40, and 2 more allow for rows cut by the band's ends.
    const int bound = (600 + 2 * 300) / 30 + 2;
    EXPECT_LE(view.liveRowCount(), bound);
    EXPECT_LE(rowWidgetsAlive(), bound);

    QPointer<QWidget> newest = view.rowWidget(u"m0"_s);
    ASSERT_TRUE(newest);
    // The factory never sets this property, so finding it later proves that the widget is the same
    // one and not a rebuilt copy.
    newest->setProperty("state", u"expanded"_s);

    view.jumpTo(view.maxOffset() / 2);
    EXPECT_FALSE(view.rowWidget(u"m0"_s));
    EXPECT_LE(view.liveRowCount(), bound);
    EXPECT_LE(rowWidgetsAlive(), bound + view.parkedRowCount());
    // The jump crosses thousands of rows, and building those passed on the way would go far beyond
    // 3 * 42 = 126 widgets.
    EXPECT_LE(rows.created, 3 * bound);

    // A row scrolled a little out of the band comes back as the same widget, with its state.
    view.jumpTo(0);
    // The long jump may have cost m0 its first widget, so it is fetched and marked again.
    newest = view.rowWidget(u"m0"_s);
    newest->setProperty("state", u"expanded"_s);
    view.jumpTo(1'000);
    EXPECT_FALSE(view.rowWidget(u"m0"_s));
    view.jumpTo(0);
    EXPECT_EQ(view.rowWidget(u"m0"_s), newest.data());
    EXPECT_EQ(newest->property("state").toString(), u"expanded"_s);

    // Far away and back: parked widgets beyond the limit are gone, the row is built anew.
    view.setParkedLimit(4);
    view.jumpTo(view.maxOffset());
    EXPECT_TRUE(view.rowWidget(u"m9999"_s));
    // The pointer turns null only when the widget is really destroyed, so deferred deletions must
    // have run first.
    collectGarbage();
    EXPECT_FALSE(newest);
    view.jumpTo(0);
    ASSERT_TRUE(view.rowWidget(u"m0"_s));
    EXPECT_TRUE(view.rowWidget(u"m0"_s)->property("state").isNull());
}

// Notes how many rows the view had built when its viewport was first painted.
class FirstPaintRows : public QObject {
public:
    // An event filter sees the paint event before the viewport does, so the count is taken as the
    // first frame begins.
    explicit FirstPaintRows(MirtTimelineView& view) : _view(view) { view.viewport()->installEventFilter(this); }
    std::optional<int> rows;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !rows) rows = _view.liveRowCount();
        // False passes the event on, so watching does not stop the viewport from painting.
        return false;
    }

private:
    MirtTimelineView& _view;
};

TEST(TimelineViewFirstFrame, PaintsTheRowsInViewFirstAndTheRestAfter) {
    FakeClock clock;
    RowsModel model;
    model.items = makeItems(0, 1'000);
    LabelRows rows;
    MirtTimelineView view{clock};
    // Installed before the view is shown, so the first paint cannot be missed, and declared after
    // the view, so it is gone first.
    FirstPaintRows first(view);
    view.resize(400, 600);
    view.setRowFactory(&rows);
    view.setModel(&model);
    view.show();
    drainEvents();
    ASSERT_TRUE(first.rows);
    // The first frame holds the rows that fill the view and no more.
    int fill = 0;
    // Adds heights from the newest row upwards until the viewport is full. With 600 px, ten rows
    // take 500, and 30, 40 and 50 more reach 620, so 13 rows fill it.
    for (int height = 0; height < view.viewport()->height(); ++fill) height += heightOf(fill);
    EXPECT_GE(*first.rows, fill);
    EXPECT_LE(*first.rows, fill + 1);
    // Painted: the rows beyond the edge follow, the newest still on the bottom edge.
    EXPECT_GT(view.liveRowCount(), *first.rows + 3);
    EXPECT_NEAR(*view.visibleTop(u"m0"_s) + heightOf(0), view.viewport()->height(), 0.5);
}

// The key must be in the model; otherwise the result is the number of rows, one past the last.
int rowOf(const RowsModel& model, const QString& key) {
    return static_cast<int>(std::find_if(model.items.begin(), model.items.end(),
                                         [&](const Item& i) { return i.key == key; }) -
                            model.items.begin());
}

TEST_F(TimelineViewTest, KeepsTheFirstVisibleRowStillAwayFromTheBottom) {
    // Each change happens below the topmost visible row, which would push it up.
    struct Case {
        const char* name;
        std::function<void(const QString& anchor)> change;
    };
    // Row 0 is at the bottom, so the row under the anchor is the anchor's own row minus 1.
    const Case cases[] = {
        {"50 rows arrive below", [&](const QString&) { model.prepend(makeItems(0, 50, u"new"_s)); }},
        {"rows below are removed", [&](const QString&) { model.removeFront(20); }},
        {"a row on screen under it grows",
         [&](const QString& anchor) { model.setHeight(rowOf(model, anchor) - 1, 150); }},
        {"a built row under the viewport shrinks",
         [&](const QString&) {
             for (int r = 0; r < model.items.size(); ++r) {
                 const QRect rect = view.rectOfKey(model.items[r].key);
                 if (rect.isValid() && rect.top() >= view.viewport()->height()) {
                     // Every generated row is at least 30 px high, so 12 always shrinks it.
                     model.setHeight(r, 12);
                     return;
                 }
             }
             // FAIL leaves this lambda only; the checks after the change still run.
             FAIL() << "no row is built under the viewport";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from this offset, but the model keeps the changes of earlier cases, so
        // the anchor has to be read afresh.
        view.jumpTo(2'000);
        const QString key = view.firstVisibleKey();
        ASSERT_FALSE(key.isEmpty());
        const qreal top = *view.visibleTop(key);
        const int widgetTop = view.rowWidget(key)->y();
        c.change(key);
        drainEvents();
        ASSERT_TRUE(view.visibleTop(key));
        EXPECT_NEAR(*view.visibleTop(key), top, 0.5);
        // Checks the widget itself too, since the reported position could be right while the
        // widget had moved.
        EXPECT_EQ(view.rowWidget(key)->y(), widgetTop);
    }
}

TEST_F(TimelineViewTest, StaysOnTheNewestRowAtTheBottom) {
    QSignalSpy scrolled(&view, &MirtTimelineView::scrolled);
    model.prepend(makeItems(0, 3, u"new"_s));
    EXPECT_EQ(view.offset(), 0);
    EXPECT_NEAR(*view.visibleTop(u"new0"_s) + heightOf(0), view.viewport()->height(), 0.5);
    // Rows arriving at the bottom leave the offset at 0, so nothing has scrolled and no signal is
    // due.
    EXPECT_EQ(scrolled.count(), 0);
}

// A burst of new rows at the bottom builds the rows on screen in the same turn and the rest of
// the band after the timers already due; a frame waiter resumes only with the band whole.
TEST_F(TimelineViewTest, ABurstBuildsTheScreenAtOnceAndTheRestOfTheBandNextTurn) {
    // Gives the key of the row just above the topmost visible one: new12 on top leads to new13, as
    // higher numbers are older. It needs a top key that starts with new, since the first three
    // letters are dropped.
    const auto aboveTop = [&] {
        const QString top = view.firstVisibleKey();
        return u"new"_s + QString::number(top.sliced(3).toInt() + 1);
    };
    bool wholeWhenResumed = false;
    // The lambda captures nothing; its arguments are copied into the coroutine and stay valid
    // while it is suspended.
    auto waiter = [](MirtTimelineView* v, std::function<QString()> above, bool* out) -> QCoro::Task<void> {
        co_await v->afterFrame();
        *out = v->rowWidget(above()) != nullptr;
    };
    auto framed = waiter(&view, aboveTop, &wholeWhenResumed);

    // Sixty rows take 12 * 250 = 3000 px, more than the screen and the band above it, so both
    // consist of new rows.
    model.prepend(makeItems(0, 60, u"new"_s));
    EXPECT_NEAR(*view.visibleTop(u"new0"_s) + heightOf(0), view.viewport()->height(), 0.5);
    ASSERT_TRUE(view.firstVisibleKey().startsWith(u"new"_s));
    EXPECT_TRUE(view.rowWidget(view.firstVisibleKey()));
    // No events have run since the insert, so the band above the screen must still be unbuilt.
    EXPECT_FALSE(view.rowWidget(aboveTop()));

    await(std::move(framed));
    EXPECT_TRUE(wholeWhenResumed);
    EXPECT_TRUE(view.rowWidget(aboveTop()));
    EXPECT_NEAR(*view.visibleTop(u"new0"_s) + heightOf(0), view.viewport()->height(), 0.5);
    // The rows the burst pushed out are parked up to the limit, and the rest deleted.
    view.setParkedLimit(4);
    // Numbering goes on from 60, so no key occurs twice.
    model.prepend(makeItems(60, 60, u"new"_s));
    await(view.afterFrame());
    EXPECT_LE(rowWidgetsAlive(), view.liveRowCount() + view.parkedRowCount());
    EXPECT_LE(view.parkedRowCount(), 4);
}

TEST_F(TimelineViewTest, EnsureVisibleBringsAFarKeyIntoView) {
    // The key is in the model, but a row this far away has no position yet.
    ASSERT_FALSE(view.visibleTop(u"m9000"_s));
    QSignalSpy scrolled(&view, &MirtTimelineView::scrolled);
    ASSERT_TRUE(view.ensureVisible(u"m9000"_s));
    ASSERT_TRUE(view.visibleTop(u"m9000"_s));
    // Without an alignment the row goes to the top edge; 1 puts it at the bottom edge and 0.5 in
    // the middle.
    EXPECT_NEAR(*view.visibleTop(u"m9000"_s), 0, 0.5);
    EXPECT_EQ(view.rectOfKey(u"m9000"_s).top(), 0);
    EXPECT_EQ(view.keyAt(QPoint(10, 1)), u"m9000"_s);
    ASSERT_FALSE(scrolled.isEmpty());
    EXPECT_EQ(scrolled.last().at(1).value<MirtScrollCause>(), MirtScrollCause::program);

    // At the bottom edge.
    ASSERT_TRUE(view.ensureVisible(u"m100"_s, 1));
    EXPECT_NEAR(*view.visibleTop(u"m100"_s) + heightOf(100), view.viewport()->height(), 0.5);
    EXPECT_FALSE(view.ensureVisible(u"nope"_s));
}

TEST_F(TimelineViewTest, AnimatesOnTheClockWithAnEaseOut) {
    ASSERT_TRUE(view.ensureVisible(u"m5000"_s, 0.5, true));
    EXPECT_TRUE(view.isAnimating());
    // Starting the animation moves nothing; the offset changes once the clock advances.
    EXPECT_EQ(view.offset(), 0);
    clock.advance(128);
    // The ease-out covers far more than half the way in the first half of the time.
    const qreal target = *view.revealOffset(u"m5000"_s, 0.5);
    EXPECT_GT(view.offset(), 0.6 * target);
    EXPECT_LT(view.offset(), target);
    // That makes 258 ms in all, by which time the animation must have ended and left no timer.
    clock.advance(130);
    EXPECT_FALSE(view.isAnimating());
    const qreal h = view.rectOfKey(u"m5000"_s).height();
    EXPECT_NEAR(*view.visibleTop(u"m5000"_s), (view.viewport()->height() - h) / 2, 0.5);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(TimelineViewTest, TellsTheUsersScrollingFromTheProgramsAndStopsAnAnimation) {
    QSignalSpy scrolled(&view, &MirtTimelineView::scrolled);
    view.animateTo(3'000);
    clock.advance(48);
    ASSERT_FALSE(scrolled.isEmpty());
    EXPECT_EQ(scrolled.last().at(1).value<MirtScrollCause>(), MirtScrollCause::program);

    auto* bar = view.verticalScrollBar();
    bar->setValue(bar->value() - 100);  // up, as a drag of the scroll bar would
    EXPECT_EQ(scrolled.last().at(1).value<MirtScrollCause>(), MirtScrollCause::user);
    EXPECT_FALSE(view.isAnimating());
    const qreal kept = view.offset();
    // An animation still running would move the offset within these 500 ms.
    clock.advance(500);
    EXPECT_EQ(view.offset(), kept);
}

TEST_F(TimelineViewTest, TheWheelScrollsTheListAsTheUser) {
    QSignalSpy scrolled(&view, &MirtTimelineView::scrolled);
    // The platform's wheel events reach the viewport from the row under the pointer.
    const QPointF at = view.rectOfKey(u"m3"_s).center();
    // 120 is one notch of a common mouse wheel, and a positive value turns it up.
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(view.offset(), 0);  // up, towards older rows
    ASSERT_FALSE(scrolled.isEmpty());
    EXPECT_EQ(scrolled.last().at(1).value<MirtScrollCause>(), MirtScrollCause::user);
}

TEST_F(TimelineViewTest, AfterFrameResumesOnceTheRowsArePlaced) {
    QPointer<MirtTimelineView> alive(&view);
    model.setHeight(0, 90);  // the row remeasures in the next pass
    await(view.afterFrame());
    ASSERT_TRUE(alive);
    EXPECT_EQ(view.rectOfKey(u"m0"_s).height(), 90);

    // A view that goes away lets its waiters go after it is gone.
    auto* doomed = new MirtTimelineView(clock);
    QPointer<MirtTimelineView> watch(doomed);
    bool resumedWithViewGone = false;
    // The QPointer is copied into the coroutine, which can then ask whether the view is gone
    // without touching it.
    auto waiter = [](QPointer<MirtTimelineView> v, bool* out) -> QCoro::Task<void> {
        co_await v->afterFrame();
        *out = v.isNull();
    };
    // The task starts at once and is already waiting in afterFrame when the view is deleted.
    auto task = waiter(watch, &resumedWithViewGone);
    delete doomed;
    await(std::move(task));
    EXPECT_TRUE(resumedWithViewGone);
}

}  // namespace
