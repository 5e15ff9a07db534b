/*
 * Puts thin scroll bars through real widgets and checks them in three ways: by asking the bar's
 * style for its control rectangles, by sampling pixels of the painted view, and by clicking on the
 * bar. barOption gathers a bar's current state into the option that the rectangle queries need.
 * Where geometry matters, the widget is shown and the events drained first, because ranges and
 * sizes are settled by layout.
 */
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "foundation/clock/mirt_clock.h"
#include "core/widgets/lists/timeline_view.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "support/await.h"

#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// QScrollBar keeps its own option filler protected, so the fields are copied by hand. The result
// is a snapshot: build it after layout, and again if the range or value changes.
QStyleOptionSlider barOption(QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    return option;
}

// A long list in the theme of the brightness: its bar is thin, has no arrow buttons, and its
// handle stands off the view's background the way the theme reads (darker on light, lighter on
// dark); a press where the stock bar's arrow was pages instead of stepping.
TEST(ThinScrollBars, KitListsWearThinBarsWithoutArrowsInTheirTheme) {
    for (const auto brightness : {AppBrightness::light, AppBrightness::dark}) {
        SCOPED_TRACE(brightness == AppBrightness::light ? "light" : "dark");
        const auto& theme = AppTheme::of(brightness);
        QStandardItemModel model;
        // Even at 3 px a row, 200 rows outgrow the 400 px view, so a vertical bar is needed. The
        // model owns the appended items.
        for (int i = 0; i < 200; ++i) model.appendRow(new QStandardItem(u"列 %1"_s.arg(i)));
        // Declared after the model, so the view is destroyed first and never refers to a dead
        // model.
        MirtKeyedListView view;
        view.setPalette(theme.palette());
        view.setModel(&model);
        view.resize(300, 400);
        view.show();
        drainEvents();
        QScrollBar* bar = view.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(mirtHasThinScrollBar(bar));
        EXPECT_LE(bar->width(), 10);
        const auto option = barOption(bar);
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).isEmpty());

        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        ASSERT_FALSE(handle.isEmpty());
        // The value is still 0, so with no arrow above it the handle starts at the very top of the
        // bar.
        EXPECT_EQ(handle.top(), 0);
        const QImage image = view.grab().toImage();
        // The grab covers the whole view, so points inside the bar must be shifted by the bar's
        // origin.
        const QPoint barOrigin = bar->mapTo(&view, QPoint(0, 0));
        const QColor ink = image.pixelColor(barOrigin + handle.center());
        // Sampled in the handle's column but 20 px above the bar's foot, which the handle, resting
        // at the top, does not reach.
        const QColor ground = image.pixelColor(barOrigin + QPoint(handle.center().x(), bar->height() - 20));
        if (brightness == AppBrightness::light) {
            EXPECT_LT(ink.lightness(), ground.lightness());
        } else {
            EXPECT_GT(ink.lightness(), ground.lightness());
        }
        // Where the stock bar's down arrow sits, a press turns a page.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
        // One arrow step from 0 would land exactly on singleStep, so a strictly greater value
        // means a page was turned.
        EXPECT_GT(bar->value(), bar->singleStep());
    }
}

TEST(ThinScrollBars, TheTimelineAndAreasBelowAPaneWearThem) {
    MirtTimelineView timeline(MirtClock::system());
    EXPECT_TRUE(mirtHasThinScrollBar(timeline.verticalScrollBar()));

    QWidget pane;
    auto* page = new QScrollArea(&pane);
    // A plain area starts with the stock bar, so the checks after the call show what the call
    // itself changed.
    EXPECT_FALSE(mirtHasThinScrollBar(page->verticalScrollBar()));
    mirtUseThinScrollBarsBelow(&pane);
    EXPECT_TRUE(mirtHasThinScrollBar(page->verticalScrollBar()));
    EXPECT_TRUE(mirtHasThinScrollBar(page->horizontalScrollBar()));
}

// A list inside a sheet keeps the kit's bar: a style sheet above it would wrap the bar in a
// style that paints stock arrows.
TEST(ThinScrollBars, AListInsideABottomSheetKeepsItsThinBar) {
    QWidget host;
    host.resize(480, 640);
    host.show();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* list = new QScrollArea;
    // Set before the content is handed to the sheet, so the checks below tell whether the style
    // survives that.
    mirtUseThinScrollBars(list);
    auto* rows = new QWidget;
    // Ten times the list's fixed height of 200 px, so the list has something to scroll.
    rows->setMinimumHeight(2000);
    list->setWidget(rows);
    list->setFixedHeight(200);
    layout->addWidget(list);
    auto showing = MirtBottomSheet::show(&host, content, MirtBottomSheetSpec{.key = u"thinSheet"_s});
    drainEvents();
    ASSERT_TRUE(list->isVisible());
    EXPECT_TRUE(mirtHasThinScrollBar(list->verticalScrollBar()));
    const auto option = barOption(list->verticalScrollBar());
    EXPECT_TRUE(list->verticalScrollBar()
                    ->style()
                    ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, list->verticalScrollBar())
                    .isEmpty());
    // The sheet is found again through its content. Draining afterwards handles the events of the
    // closing while the host still exists.
    MirtBottomSheet::of(content)->close();
    drainEvents();
}

}  // namespace
