// What the pane's body shows for the stored rooms, the category filter and the field's text:
// the room list, the empty texts, the nothing-found view and the search list's first rows.
#include "chat_list_pane_fixture.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chats/list/room_category_chips.h"

#include <QtCore/QMimeData>
#include <QtGui/QCursor>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtRoomView bodyRoom(qint64 id, QString name, std::optional<qint64> category = std::nullopt) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = std::move(name);
    r.categoryId = category;
    r.lastMessageAt = u"2026-03-10T09:%1:00Z"_s.arg(id, 2, 10, QLatin1Char('0'));
    return r;
}

const QString kLongName = QString(52, u'長');

class ChatListBodyTest : public chat_list_test::ChatListPaneFixture {
protected:
    // A mouse press on a row and a move past the drag distance: what starts a drag.
    void pressAndMove(const QString& listKey, const QString& rowKey) {
        auto* view = list(listKey);
        const QPoint from = view->rectOfKey(rowKey).center();
        const auto* mouse = QPointingDevice::primaryPointingDevice();
        for (const auto& [type, at, buttons] :
             {std::tuple{QEvent::MouseButtonPress, from, Qt::MouseButtons(Qt::LeftButton)},
              std::tuple{QEvent::MouseMove, from + QPoint(0, 30), Qt::MouseButtons(Qt::LeftButton)}}) {
            QMouseEvent event(type, at, view->viewport()->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {}, mouse);
            QApplication::sendEvent(view->viewport(), &event);
        }
    }
    QString shownBody() {
        auto* body = pane->findChild<QStackedWidget*>();
        return body && body->currentWidget() ? body->currentWidget()->objectName() : QString();
    }
    // The empty view's texts, main line first, and its button's key.
    QStringList emptyTexts() {
        QStringList texts;
        auto* empty = pane->findChild<QWidget*>(u"chatListEmpty"_s);
        for (auto* label : empty->findChildren<QLabel*>()) {
            if (label->isVisibleTo(empty) && !label->text().isEmpty()) texts << label->text();
        }
        for (auto* button : empty->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(empty)) texts << u"["_s + button->objectName() + u"]"_s;
        }
        return texts;
    }
};

TEST_F(ChatListBodyTest, EmptyTextsFollowTheFilterAndWhatWasTyped) {
    const QList<MirtRoomCategoryView> categories = {{1, u"工作"_s, 0}, {2, u"家人"_s, 1}};
    const QList<MirtRoomView> allFiled = {bodyRoom(1, u"專案"_s, 1)};
    const QString fiftyOne(51, u'字');
    struct Case {
        const char* name;
        QList<MirtRoomView> rooms;
        std::optional<qint64> filter;
        QString typed;
        QStringList texts;
    };
    const Case cases[] = {
        {"no rooms", {}, std::nullopt, {}, {u"還沒有聊天室"_s, u"從通訊錄找人私聊，或建立群組"_s}},
        {"empty category", allFiled, 2, {}, {u"這個分類還沒有聊天室"_s, u"長按聊天室選「移到分類…」即可放進來"_s}},
        {"all filed", allFiled, -1, {},
         {u"沒有未分類的聊天室"_s, u"聊天室都已放進分類"_s, u"[chatListUncategorizedShowAllButton]"_s}},
        {"nothing at all, uncategorised", {}, -1, {}, {u"沒有未分類的聊天室"_s, u"[chatListUncategorizedShowAllButton]"_s}},
        // Too long for messages and no room: nothing can be found at all.
        {"too long", allFiled, std::nullopt, fiftyOne,
         {u"找不到符合「"_s + fiftyOne + u"」的聊天室或訊息"_s, u"訊息搜尋最多 50 字"_s}},
        {"too long in a category", allFiled, 2, fiftyOne,
         {u"找不到符合「"_s + fiftyOne + u"」的聊天室或訊息"_s, u"訊息搜尋最多 50 字"_s,
          u"目前只列出「家人」分類的聊天室"_s, u"[chatListShowAllButton]"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signedOutWith(c.rooms, categories, c.filter);
        type(c.typed);
        EXPECT_EQ(shownBody(), u"chatListEmpty"_s);
        EXPECT_EQ(emptyTexts(), c.texts);
        startOver();
    }
}

TEST_F(ChatListBodyTest, BlanksListEveryRoomAndAFilteredSearchStartsWithTheNotice) {
    signedOutWith({bodyRoom(1, u"專案"_s, 1), bodyRoom(2, u"閒聊"_s), bodyRoom(3, kLongName, 1)},
                  {{1, u"工作"_s, 0}}, 1);
    type(u"   "_s);
    EXPECT_EQ(shownBody(), u"chatList"_s);
    EXPECT_EQ(roomKeys(), (QStringList{u"chatRoomTile_3"_s, u"chatRoomTile_1"_s}));
    EXPECT_FALSE(pane->messageSearch().state().query);

    // One character matching no room of the category: the notice, then the section.
    type(u"閒"_s);
    EXPECT_EQ(rowKeys(u"chatSearchList"_s), (QStringList{u"chatListCategoryNotice"_s, u"chatListMsgHeader"_s,
                                                          u"chatListMsgTooShort"_s}));
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListCategoryNotice"_s), u"目前只列出「工作」分類的聊天室"_s);
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListMsgHeader"_s), u"訊息（所有聊天室）"_s);
    EXPECT_FALSE(list(u"chatSearchList"_s)->rectOfKey(u"chatListShowAllButton"_s).isEmpty());

    // Too long for messages while a room matches: the rooms, then the note.
    type(kLongName.left(51));
    EXPECT_EQ(shownBody(), u"chatSearchList"_s);
    EXPECT_EQ(rowKeys(u"chatSearchList"_s), (QStringList{u"chatRoomTile_3"_s, u"chatListMsgHeader"_s,
                                                          u"chatListMsgTooLong"_s}));
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListMsgTooLong"_s), u"訊息搜尋最多 50 字"_s);

    // Signed out, a real query fails with the search's own text and offers a retry.
    type(u"閒聊"_s);
    clock.advance(ChatListPane::kSearchDebounceMs);
    drainEvents();
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListMsgError"_s), u"搜尋訊息失敗：尚未登入"_s);
    EXPECT_FALSE(list(u"chatSearchList"_s)->rectOfKey(u"chatListMsgRetry"_s).isEmpty());
}

TEST_F(ChatListBodyTest, RoomRowsArePickedUpOnlyWhenThereIsACategoryToDropThemOn) {
    // What a press and a move past the drag distance on a row carries out, if anything.
    const auto pickUp = [&](const QString& listKey, const QString& rowKey) {
        QString carried = u"(nothing)"_s;
        list(listKey)->setDragRunner([&](QDrag& drag) {
            carried = QString::fromUtf8(drag.mimeData()->data(u"application/x-velkin-list-key"_s));
            return Qt::IgnoreAction;
        });
        pressAndMove(listKey, rowKey);
        return carried;
    };
    struct Case {
        const char* name;
        QList<MirtRoomCategoryView> categories;
        QString listed;    // from the room list
        QString found;     // from the search list's room row
    };
    for (const auto& c : {Case{"no category", {}, u"(nothing)"_s, u"(nothing)"_s},
                          Case{"one category", {{7, u"工作"_s, 0}}, u"chatRoomTile_1"_s, u"chatRoomTile_2"_s}}) {
        SCOPED_TRACE(c.name);
        startOver();
        signedOutWith({bodyRoom(1, u"專案"_s), bodyRoom(2, u"閒聊"_s)}, c.categories);
        EXPECT_EQ(pickUp(u"chatList"_s, u"chatRoomTile_1"_s), c.listed);
        type(u"閒聊"_s);
        ASSERT_EQ(shownBody(), u"chatSearchList"_s);
        EXPECT_EQ(pickUp(u"chatSearchList"_s, u"chatRoomTile_2"_s), c.found);
        // The message section's rows are never picked up.
        EXPECT_EQ(pickUp(u"chatSearchList"_s, u"chatListMsgHeader"_s), u"(nothing)"_s);
        type(QString());
    }
    EXPECT_EQ(MirtRoomListModel::roomIdOfKey(u"chatRoomTile_1"_s), 1);
    EXPECT_TRUE(nav.calls.isEmpty());  // a drag opens nothing
}

TEST_F(ChatListBodyTest, ADragOfTheListScrollsTheChipsFromJustBelowTheRowAndStopsWithIt) {
    QList<MirtRoomCategoryView> categories;
    for (int i = 1; i <= 12; ++i) categories.append({i, u"分類%1"_s.arg(i), i - 1});
    for (const bool byChip : {false, true}) {
        SCOPED_TRACE(byChip ? "a chip" : "a room");
        startOver();
        signedOutWith({bodyRoom(1, u"專案"_s), bodyRoom(2, u"閒聊"_s)}, categories);
        auto* chips = pane->findChild<RoomCategoryChips*>();
        ASSERT_NE(chips, nullptr);
        QScrollBar* bar = chips->chipList()->horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 0);  // twelve chips overflow the row
        // 20 px below the row (over the search field) and 10 px inside its right end.
        const QPoint belowRightEnd = chips->mapToGlobal(QPoint(chips->width() - 10, chips->height() + 20));

        int during = -1;
        const auto run = [&](QDrag&) {
            QCursor::setPos(belowRightEnd);
            clock.advance(RoomCategoryChips::kAutoScrollPeriodMs * 5);
            EXPECT_EQ(chips->autoScrollDirection(), 1);
            during = bar->value();
            // Over the middle of the list nothing scrolls.
            QCursor::setPos(chips->mapToGlobal(QPoint(chips->width() / 2, chips->height() + 200)));
            clock.advance(RoomCategoryChips::kAutoScrollPeriodMs);
            EXPECT_EQ(chips->autoScrollDirection(), 0);
            QCursor::setPos(belowRightEnd);
            clock.advance(RoomCategoryChips::kAutoScrollPeriodMs);
            return Qt::IgnoreAction;
        };
        if (byChip) {
            chips->setDragRunner(run);
            auto* chip = pane->findChild<QAbstractButton*>(u"categoryChip_1"_s);
            ASSERT_NE(chip, nullptr);
            QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseMove(chip, QPoint(40, 10));
            QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(40, 10));
        } else {
            list(u"chatList"_s)->setDragRunner(run);
            pressAndMove(u"chatList"_s, u"chatRoomTile_1"_s);
        }
        EXPECT_GE(during, 3 * RoomCategoryChips::kAutoScrollStep);
        // Ended (dropped on nothing): the pointer is no longer followed, even where it scrolled.
        EXPECT_EQ(chips->autoScrollDirection(), 0);
        const int ended = bar->value();
        clock.advance(RoomCategoryChips::kAutoScrollPeriodMs * 5);
        EXPECT_EQ(bar->value(), ended);
    }
}

}  // namespace
