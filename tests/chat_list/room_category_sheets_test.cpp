/*
 * Drives the sheet for choosing a room's category and the dialog for naming one through real
 * widgets. Each test starts a task, drains events so the widgets appear, finds them by object
 * name, clicks or types, and then awaits the task for the answer. An empty optional means the user
 * backed out. The host widget is shared by the overlays a test opens, so each task is finished
 * before the next begins.
 */
#include "features/chats/list/room_category_sheets.h"

#include "support/await.h"

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Searches every top-level widget and its descendants by exact object name. A matching top-level
// widget is returned even when hidden, and the cast makes the result null if it is not a W.
template <class W = QWidget>
W* findCategoryKey(const QString& key) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key) return qobject_cast<W*>(top);
        // Sheets and dialogs already closed wait for deletion hidden: skip them.
        for (auto* w : top->findChildren<W*>(key)) {
            if (w->isVisible()) return w;
        }
    }
    return nullptr;
}

// Numbers run from 1 to count, so sheetCategories(3) yields rows whose keys end in 1, 2 and 3.
QList<MirtRoomCategoryView> sheetCategories(int count) {
    QList<MirtRoomCategoryView> categories;
    for (int i = 1; i <= count; ++i) categories.append({i, u"分類 "_s + QString::number(i), i});
    return categories;
}

class RoomCategorySheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(480, 720);
        host.show();
        drainEvents();
    }
    // Lets pending events be handled while the host still exists.
    void TearDown() override { drainEvents(); }
    QWidget host;
};

TEST_F(RoomCategorySheetsTest, MoveSheetMarksTheCurrentCategoryAndAnswersTheRowTapped) {
    // In choice, the flag separates two answers that both lack a category: {false, nullopt} takes
    // the room out of its category, while {true, nullopt} asks for a new one.
    struct Case {
        const char* name;
        int categories;
        std::optional<qint64> current;
        QString tap;
        MirtMoveSheetChoice choice;
    };
    const Case cases[] = {
        {"a category", 3, 2, u"categoryOption_3"_s, {false, 3}},
        {"uncategorised", 3, 2, u"categoryOptionNone"_s, {false, std::nullopt}},
        {"create", 3, std::nullopt, u"categoryOptionCreate"_s, {true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = mirtPickRoomCategory(&host, sheetCategories(c.categories), c.current);
        drainEvents();
        // The expected row follows from current: 2 gives categoryOption_2, and no category gives
        // categoryOptionNone.
        auto* currentRow = findCategoryKey<QAbstractButton>(
            c.current ? u"categoryOption_"_s + QString::number(*c.current) : u"categoryOptionNone"_s);
        ASSERT_TRUE(currentRow);
        EXPECT_TRUE(currentRow->isChecked());
        // No case has category 1 as current, so its row must stay unchecked throughout.
        EXPECT_FALSE(findCategoryKey<QAbstractButton>(u"categoryOption_1"_s)->isChecked());
        auto* row = findCategoryKey<QAbstractButton>(c.tap);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(await(std::move(task)), c.choice);
    }
}

TEST_F(RoomCategorySheetsTest, MoveSheetOffersNoCreationAtTwentyAndDismissesToNothing) {
    auto task = mirtPickRoomCategory(&host, sheetCategories(20), 20);
    drainEvents();
    EXPECT_TRUE(findCategoryKey(u"categoryOption_20"_s));
    EXPECT_FALSE(findCategoryKey(u"categoryOptionCreate"_s));
    auto* sheet = findCategoryKey(u"moveRoomCategoryBottomSheet"_s);
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(await(std::move(task)), std::nullopt);

    // One below the limit, 19 categories, the create row is offered again, which pins the boundary
    // between 19 and 20.
    auto below = mirtPickRoomCategory(&host, sheetCategories(19), std::nullopt);
    drainEvents();
    EXPECT_TRUE(findCategoryKey(u"categoryOptionCreate"_s));
    QTest::keyClick(findCategoryKey(u"moveRoomCategoryBottomSheet"_s), Qt::Key_Escape);
    EXPECT_EQ(await(std::move(below)), std::nullopt);
}

TEST_F(RoomCategorySheetsTest, NameDialogRefusesBadNamesAndAnswersTheNormalisedOne) {
    const QList<MirtRoomCategoryView> categories = {{1, u"Work"_s, 0}, {2, u"家人"_s, 1}};
    auto task = showRoomCategoryNameDialog(&host, categories, std::nullopt);
    drainEvents();
    auto* field = findCategoryKey<QLineEdit>(u"categoryNameField"_s);
    auto* save = findCategoryKey<QPushButton>(u"confirmCategoryNameButton"_s);
    ASSERT_TRUE(field && save);
    EXPECT_EQ(field->placeholderText(), u"例如：工作"_s);
    EXPECT_EQ(findCategoryKey<QLabel>(u"categoryNameHelper"_s)->text(), u"只有你看得到，最多 20 字"_s);
    struct Case {
        QString text;
        QString error;
    };
    // The first name is blank once trimmed. The second trims to "work", which clashes with "Work"
    // because case is ignored.
    const Case cases[] = {{u"   "_s, u"請輸入分類名稱"_s}, {u" work  "_s, u"已有同名的分類"_s}};
    // A refused name leaves the dialog open and the task pending, so both cases and the steps
    // after them use the same field and button.
    for (const auto& c : cases) {
        field->setText(c.text);
        QTest::mouseClick(save, Qt::LeftButton);
        drainEvents();
        auto* error = findCategoryKey<QLabel>(u"categoryNameError"_s);
        ASSERT_TRUE(error) << c.text.toStdString();
        EXPECT_TRUE(error->text().contains(c.error)) << error->text().toStdString();
    }
    // Typing stops at 20 code points.
    field->setText(u"一二三四五六七八九十一二三四五六七八九十"_s);
    field->setFocus();
    // The character travels as the event's text, as the field already holds 20 and this would be
    // the 21st. The event goes straight to the field, so it takes the typing path rather than
    // setText.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, u"多"_s);
    QApplication::sendEvent(field, &typed);
    EXPECT_EQ(field->text(), u"一二三四五六七八九十一二三四五六七八九十"_s);
    field->setText(u"  朋友   聚會 "_s);
    QTest::mouseClick(save, Qt::LeftButton);
    // Outer spaces are dropped and the inner run of three becomes one, so the answer differs from
    // the text typed.
    EXPECT_EQ(await(std::move(task)), std::optional<QString>(u"朋友 聚會"_s));
}

TEST_F(RoomCategorySheetsTest, RenamingMayChangeTheCaseOfItsOwnName) {
    const QList<MirtRoomCategoryView> categories = {{1, u"Work"_s, 0}};
    // Passing the category being renamed prefills its name and exempts it from the duplicate
    // check. Otherwise "WORK" would clash with its own "Work".
    auto task = showRoomCategoryNameDialog(&host, categories, categories[0]);
    drainEvents();
    auto* field = findCategoryKey<QLineEdit>(u"categoryNameField"_s);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), u"Work"_s);
    EXPECT_TRUE(findCategoryKey(u"categoryName"_s));
    field->setText(u"WORK"_s);
    QTest::mouseClick(findCategoryKey<QPushButton>(u"confirmCategoryNameButton"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::optional<QString>(u"WORK"_s));

    auto cancelled = showRoomCategoryNameDialog(&host, categories, std::nullopt);
    drainEvents();
    // Cancelling skips the name check: the field was never filled in, yet the task ends with no
    // answer instead of an error.
    QTest::mouseClick(findCategoryKey<QPushButton>(u"categoryNameCancel"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(cancelled)), std::nullopt);
}

}  // namespace
