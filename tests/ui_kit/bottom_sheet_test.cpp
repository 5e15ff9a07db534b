/*
 * Checks the modal bottom sheet: how it answers, how its panel is sized and what dismisses it.
 * Each test shows a sheet, which gives a task at once, drives it by mouse, keyboard or finish(),
 * and then awaits the task. A chosen option arrives as a value, a dismissal as nullopt. The task
 * has to be awaited after something has finished the sheet, or the test would wait for an answer
 * that does not come.
 */
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "kit_test_support.h"

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a column of 40-pixel buttons whose click finishes the enclosing sheet with the row's
// index. The sheet is looked up at click time, because the content is built before it is put into
// one.
QWidget* content(int rows) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    for (int i = 0; i < rows; ++i) {
        auto* b = new QPushButton(u"選項 %1"_s.arg(i));
        b->setObjectName(u"sheetOption%1"_s.arg(i));
        b->setFixedHeight(40);
        QObject::connect(b, &QPushButton::clicked, b, [b, i] { MirtBottomSheet::of(b)->finish(i); });
        layout->addWidget(b);
    }
    return w;
}

class BottomSheetTest : public KitWindowTest {
protected:
    // Skips hidden sheets, since a finished one can remain a child of the window until its
    // deletion is processed.
    MirtBottomSheet* sheet() const {
        for (auto* s : window.findChildren<MirtBottomSheet*>()) {
            if (s->isVisible()) return s;
        }
        return nullptr;
    }
    // Sheets are opened from this nested widget, not from the window, to show that they still
    // cover the whole window.
    QWidget* inner = new QWidget(&window);
};

TEST_F(BottomSheetTest, ContentAnswersThroughTheSheet) {
    auto task = MirtBottomSheet::show(inner, content(3));
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->geometry(), window.rect());  // the scrim covers the window
    QTest::mouseClick(sheet()->findChild<QPushButton*>(u"sheetOption2"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::optional<QVariant>(2));
}

TEST_F(BottomSheetTest, PanelKeepsToItsMaximumHeightAndSitsAtTheBottom) {
    struct Case {
        int rows;
        int maxHeight;
        int expectedMax;
    };
    // A maximum of 0 selects the default, 9/16 of the 600-pixel window, or 337 in whole pixels.
    // Thirty rows need at least 1200 pixels, so the first two cases press against their limits.
    for (const auto& c : std::vector<Case>{{30, 0, 600 * 9 / 16}, {30, 200, 200}, {1, 400, 400}}) {
        auto task = MirtBottomSheet::show(inner, content(c.rows), {u"bottomSheet"_s, c.maxHeight, 640});
        const QRect panel = sheet()->panel()->geometry();
        EXPECT_LE(panel.height(), c.expectedMax);
        // QRect::bottom() is top plus height minus one, so a panel flush with the window's edge
        // ends at height minus one.
        EXPECT_EQ(panel.bottom(), window.height() - 1);
        EXPECT_EQ(panel.width(), 640);
        EXPECT_EQ(panel.center().x(), window.rect().center().x());
        if (c.rows == 1) {
            EXPECT_LT(panel.height(), 120);  // short content, short sheet
        }
        sheet()->finish(std::nullopt);
        EXPECT_EQ(await(std::move(task)), std::nullopt);
        drainEvents();
    }
}

TEST_F(BottomSheetTest, GrowingContentRefitsThePanelUpToItsMaximum) {
    auto* rows = content(1);
    auto task = MirtBottomSheet::show(inner, rows, {u"bottomSheet"_s, 300, 640});
    const int before = sheet()->panel()->height();
    for (int i = 0; i < 2; ++i) {
        auto* extra = new QPushButton(u"新的"_s);
        extra->setFixedHeight(40);
        rows->layout()->addWidget(extra);
    }
    drainEvents();
    // Two more 40-pixel buttons add at least 80, and layout spacing may add more.
    EXPECT_GE(sheet()->panel()->height(), before + 80);
    EXPECT_EQ(sheet()->panel()->geometry().bottom(), window.height() - 1);
    for (int i = 0; i < 20; ++i) rows->layout()->addWidget(new QPushButton(u"更多"_s));
    drainEvents();
    EXPECT_EQ(sheet()->panel()->height(), 300) << "taller content scrolls";
    sheet()->finish(std::nullopt);
    EXPECT_EQ(await(std::move(task)), std::nullopt);
}

TEST_F(BottomSheetTest, EscapeAndScrimDismissUnlessBusy) {
    // The point (10, 10) lies on the scrim, near the top left corner and far from the short panel
    // at the bottom.
    const std::vector<std::function<void(MirtBottomSheet*)>> dismissals = {
        [](MirtBottomSheet* s) { QTest::keyClick(s, Qt::Key_Escape); },
        [](MirtBottomSheet* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(10, 10)); },
    };
    for (const auto& dismiss : dismissals) {
        auto task = MirtBottomSheet::show(inner, content(2));
        auto* s = sheet();
        // The same gesture is tried twice, first while busy, when it must do nothing, and then
        // idle, when it must dismiss.
        s->setBusy(true);
        dismiss(s);
        EXPECT_TRUE(s->isVisible());
        s->setBusy(false);
        dismiss(s);
        EXPECT_EQ(await(std::move(task)), std::nullopt);
        flushDeletes();
        // Once deferred deletes have run, finding no sheet shows that it was destroyed and not
        // merely hidden.
        EXPECT_EQ(window.findChild<MirtBottomSheet*>(), nullptr);
    }
}

}  // namespace
