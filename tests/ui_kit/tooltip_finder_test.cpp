/*
 * Tests the tooltip helper and the key lookup against real widgets. The tooltip test sends hover
 * and click events to a button and reads the result back through QToolTip's static functions. The
 * lookup test puts named buttons beside a painted list that answers for its own keys through
 * KeyedHitMap, then checks which source wins and what counts as visible.
 */
#include "core/widgets/key_finder.h"
#include "core/widgets/mirt_tooltip.h"
#include "support/await.h"

#include <QtGui/QHelpEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A painted list: rows of 20 px keyed "row_<n>", only those inside the widget are on screen.
class PaintedRows final : public QWidget, public KeyedHitMap {
public:
    int offset = 0;
    std::optional<QRect> rectOf(const QString& key) const override {
        // The number starts after the four characters of the prefix. toInt gives 0 for text that
        // is no number, so such a key counts as row 0.
        if (!key.startsWith(u"row_")) return std::nullopt;
        const int n = key.mid(4).toInt();
        // In widget coordinates: with offset 60, row_3 sits at 3 * 20 - 60 = 0 and row_9 at 180 -
        // 60 = 120, below a list 100 px high.
        const QRect r(0, n * 20 - offset, width(), 20);
        // A row that is partly in view still counts, and its rectangle is returned unclipped.
        if (!rect().intersects(r)) return std::nullopt;
        return r;
    }
    QStringList keys() const override { return {u"row_0"_s}; }
};

class TooltipTest : public ::testing::Test {
protected:
    TooltipTest() {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(u"傳送"_s);
        button->setObjectName(u"sendButton"_s);
        layout->addWidget(button);
        window.resize(300, 200);
        window.show();
    }
    ~TooltipTest() override {
        // The tip belongs to the whole process, not to the window, so it is hidden here, while the
        // button still exists.
        QToolTip::hideText();
        drainEvents();
    }
    QWidget window;
    QPushButton* button;
};

TEST_F(TooltipTest, ShowsOnHoverAndOnClickAlsoWhenDisabled) {
    mirtSetTooltip(button, u"只有被 tag 才通知"_s);
    EXPECT_EQ(button->accessibleDescription(), u"只有被 tag 才通知"_s);
    for (const bool enabled : {true, false}) {
        // A disabled QPushButton emits no clicked signal, so the second pass shows that the tip
        // does not depend on it.
        button->setEnabled(enabled);
        QToolTip::hideText();
        QHelpEvent hover(QEvent::ToolTip, button->rect().center(), button->mapToGlobal(button->rect().center()));
        QApplication::sendEvent(button, &hover);
        EXPECT_TRUE(QToolTip::isVisible()) << "hover, enabled " << enabled;
        EXPECT_EQ(QToolTip::text(), u"只有被 tag 才通知"_s);

        // A tip left over from the hover would satisfy the click check below.
        QToolTip::hideText();
        drainEvents();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QToolTip::isVisible()) << "click, enabled " << enabled;
    }
    // Setting it again replaces the text rather than stacking filters.
    mirtSetTooltip(button, u"新的說明"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QToolTip::text(), u"新的說明"_s);
}

TEST(KeyFinderTest, FindsVisibleWidgetsFirstThenPaintedKeys) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* shown = new QPushButton(u"甲"_s);
    // PaintedRows also accepts this key, so the two sources compete for it.
    shown->setObjectName(u"row_1"_s);
    auto* hidden = new QPushButton(u"乙"_s);
    hidden->setObjectName(u"hiddenKey"_s);
    auto* rows = new PaintedRows;
    rows->setFixedSize(200, 100);
    layout->addWidget(shown);
    layout->addWidget(hidden);
    layout->addWidget(rows);
    window.show();
    hidden->hide();

    EXPECT_EQ(mirtFindKey(u"row_1"_s, &window).widget, shown);  // a widget beats a painted row
    const auto painted = mirtFindKey(u"row_3"_s, &window);
    ASSERT_TRUE(painted);
    EXPECT_TRUE(painted.painted);
    EXPECT_EQ(painted.widget, rows);
    EXPECT_EQ(painted.rect, QRect(0, 60, 200, 20));
    rows->offset = 60;
    EXPECT_EQ(mirtFindKey(u"row_3"_s, &window).rect.top(), 0);
    EXPECT_FALSE(mirtFindKey(u"row_9"_s, &window));  // scrolled out of view
    EXPECT_FALSE(mirtFindKey(u"hiddenKey"_s, &window));
    EXPECT_TRUE(mirtFindKey(u"row_1"_s));
    EXPECT_TRUE(mirtVisibleKeys(&window).contains(u"row_0"_s));
    EXPECT_FALSE(mirtVisibleKeys(&window).contains(u"hiddenKey"_s));
}

}  // namespace
