// The room list model takes a new list as moves (or one layout change), insertions, removals
// and changed rows, never a reset, so that the view's current row and scroll place stay with their rooms.
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"

#include "support/await.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace {

MirtRoomView listRoom(qint64 id, const QString& name = {}) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = name.isEmpty() ? u"Room %1"_s.arg(id) : name;
    return r;
}

QList<MirtRoomView> listRooms(const QList<qint64>& ids) {
    QList<MirtRoomView> rooms;
    for (const qint64 id : ids) rooms.append(listRoom(id));
    return rooms;
}

class RoomListModelTest : public ::testing::Test {
protected:
    RoomListModelTest() {
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    MirtRoomListModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(RoomListModelTest, ANewListArrivesAsMovesInsertsRemovalsAndChangedRows) {
    struct Case {
        const char* name;
        QList<qint64> from;
        QList<MirtRoomView> to;
        int moved, inserted, removed, changed;
    };
    auto renamed = listRooms({1, 2, 3, 4});
    renamed[2].name = u"Renamed"_s;
    auto upAndRenamed = listRooms({4, 1, 2, 3});
    upAndRenamed[0].unread = 3;
    const QList<Case> cases = {
        {"a room moves to the top", {1, 2, 3, 4, 5}, listRooms({4, 1, 2, 3, 5}), 1, 0, 0, 0},
        {"a room moves down", {1, 2, 3, 4, 5}, listRooms({2, 3, 4, 1, 5}), 1, 0, 0, 0},
        {"a room moves to the end", {1, 2, 3, 4, 5}, listRooms({2, 3, 4, 5, 1}), 1, 0, 0, 0},
        {"a moved room that changed", {1, 2, 3, 4}, upAndRenamed, 1, 0, 0, 1},
        {"a renamed room", {1, 2, 3, 4}, renamed, 0, 0, 0, 1},
        {"a new room and a gone one", {1, 2, 3, 4}, listRooms({9, 1, 3, 4}), 0, 1, 1, 0},
        {"gone rooms side by side", {1, 2, 3, 4, 5}, listRooms({1, 5}), 0, 0, 1, 0},
        {"from nothing", {}, listRooms({1, 2}), 0, 2, 0, 0},
        {"to nothing", {1, 2}, {}, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.setRooms(listRooms(c.from));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setRooms(c.to);
        EXPECT_EQ(model.rooms(), c.to);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(moved.count(), c.moved);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(changed.count(), c.changed);
    }
}

// Any list to any other: the tester checks every step, and the rows end as the new list.
TEST_F(RoomListModelTest, ShuffledListsEndAsGiven) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        QList<MirtRoomView> next;
        for (qint64 id = 1; id <= 12; ++id) {
            if (random() % 4 == 0) continue;
            auto room = listRoom(id);
            if (random() % 5 == 0) room.unread = int(random() % 3);
            next.append(room);
        }
        std::shuffle(next.begin(), next.end(), random);
        model.setRooms(next);
        ASSERT_EQ(model.rooms(), next);
        for (int row = 0; row < model.rowCount(); ++row) {
            ASSERT_EQ(model.index(row).data(MirtListRole::key).toString(),
                      MirtRoomListModel::keyOf(next[row].id));
        }
    }
}

// A message moves a room from below the view to the top: the current row stays on its room
// and the list stays scrolled where it was.
TEST_F(RoomListModelTest, CurrentRowAndScrollPlaceSurviveAReorder) {
    MirtRoomTileDelegate delegate;
    MirtKeyedListView view;
    view.setItemDelegate(&delegate);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    view.resize(360, 400);
    QList<qint64> ids;
    for (qint64 id = 1; id <= 40; ++id) ids.append(id);
    model.setRooms(listRooms(ids));
    view.show();
    drainEvents();
    view.setCurrentIndex(model.index(19));
    view.verticalScrollBar()->setValue(300);
    drainEvents();
    ASSERT_EQ(view.verticalScrollBar()->value(), 300);
    const QPersistentModelIndex current = view.currentIndex();

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    ids.move(35, 0);
    model.setRooms(listRooms(ids));
    drainEvents();
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(view.currentIndex().data(MirtListRole::key).toString(), MirtRoomListModel::keyOf(20));
    EXPECT_EQ(current.row(), 20);
    EXPECT_EQ(view.verticalScrollBar()->value(), 300);

    // Many rooms out of place at once (one layout change): the current row still follows its
    // room, and a new room joins in its place.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    std::reverse(ids.begin(), ids.end());
    ids.insert(5, 41);
    model.setRooms(listRooms(ids));
    drainEvents();
    EXPECT_EQ(model.rooms(), listRooms(ids));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(view.currentIndex().data(MirtListRole::key).toString(), MirtRoomListModel::keyOf(20));
    EXPECT_EQ(current.row(), int(ids.indexOf(20)));
}
