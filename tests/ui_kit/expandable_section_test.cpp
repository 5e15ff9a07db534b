/*
 * Drives an expandable section as a user and as a caller would, by mouse, keyboard and
 * setExpanded(), and checks whether its body shows and which expandedChanged signals arrive.
 * SectionPage puts one section on a shown page; the title row is reached by its object name and
 * the body through the section.
 */
#include "core/widgets/sections/mirt_expandable_section.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct SectionPage {
    explicit SectionPage(bool expanded) {
        auto* layout = new QVBoxLayout(&page);
        section = new MirtExpandableSection(u"進階設定"_s, u"advancedSection"_s, new QLabel(u"內容"_s), expanded);
        layout->addWidget(section);
        page.resize(360, 240);
        page.show();
    }
    QAbstractButton* row() const { return page.findChild<QAbstractButton*>(u"advancedSection"_s); }
    // Asks about visibility up to the page alone, so the answer does not depend on whether the
    // page's own window is showing.
    bool bodyShown() const { return section->body()->isVisibleTo(&page); }

    QWidget page;
    MirtExpandableSection* section = nullptr;
};

TEST(ExpandableSection, ATapOnTheKeyedTitleRowOpensAndClosesIt) {
    SectionPage p(false);
    ASSERT_TRUE(p.row());
    EXPECT_FALSE(p.bodyShown()) << "starts collapsed";
    QSignalSpy changed(p.section, &MirtExpandableSection::expandedChanged);
    QTest::mouseClick(p.row(), Qt::LeftButton);
    EXPECT_TRUE(p.bodyShown());
    p.row()->setFocus();
    QTest::keyClick(p.row(), Qt::Key_Space);
    EXPECT_FALSE(p.bodyShown());
    ASSERT_EQ(changed.count(), 2);
    // The mouse click opened the section and Space closed it, so the signals carry true, then
    // false.
    EXPECT_EQ(changed[0][0].toBool(), true);
    EXPECT_EQ(changed[1][0].toBool(), false);
}

TEST(ExpandableSection, StartsOpenWhenToldAndIsSetFromOutsideAtOnce) {
    SectionPage p(true);
    EXPECT_TRUE(p.bodyShown());
    QSignalSpy changed(p.section, &MirtExpandableSection::expandedChanged);
    p.section->setExpanded(true);
    EXPECT_EQ(changed.count(), 0) << "no change, no signal";
    p.section->setExpanded(false);
    EXPECT_FALSE(p.bodyShown()) << "at once, no animation to wait for";
    EXPECT_FALSE(p.section->isExpanded());
}

}  // namespace
