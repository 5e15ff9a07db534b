/*
 * Drives the popup menu by click, key, accessibility action and direct call, and checks what its
 * task answers: the value of the picked entry, or nothing when the menu goes away without a pick.
 * The tests start the menu, find it among the visible top-level widgets, act on it and only then
 * await the task, since awaiting first would leave nobody to act. Most use one sample menu that
 * mixes enabled, disabled, divider and custom entries.
 */
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "kit_test_support.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Returns the first visible menu, or null when none is on screen; the tests also use the null to
// prove that a menu has closed. Hidden menus still waiting for deletion are passed over.
MirtPopupMenu* openMenu() {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MirtPopupMenu*>(w); m && m->isVisible()) return m;
    }
    return nullptr;
}

class PopupMenuTest : public KitWindowTest {
protected:

    // Opens the sample menu at a point given in the parent's coordinates, which are mapped to the
    // screen. The false after the icon name disables the copy entry. The menu is already visible
    // when the task is returned.
    QCoro::Task<std::optional<QVariant>> show(QPoint at = {100, 100}) {
        std::vector<MirtMenuEntry> entries = {
            MirtMenuEntry::item(u"menuReply"_s, u"回覆"_s, u"reply"_s, u"reply"_s),
            MirtMenuEntry::item(u"menuCopy"_s, u"複製"_s, u"copy"_s, u"content_copy"_s, false),
            MirtMenuEntry::divider(),
            MirtMenuEntry::custom(u"menuReactions"_s,
                                  [](MirtPopupMenu& menu) {
                                      // A custom entry has no value of its own, so its button must
                                      // call pick itself. With the menu as the connection's
                                      // context, the link ends when the menu is destroyed and the
                                      // captured reference is not used after that.
                                      auto* b = new QPushButton(u"👍"_s);
                                      QObject::connect(b, &QPushButton::clicked, &menu,
                                                       [&menu] { menu.pick(u"like"_s); });
                                      return b;
                                  }),
            MirtMenuEntry::item(u"menuRecall"_s, u"收回"_s, u"recall"_s, u"undo"_s, true, true),
        };
        return MirtPopupMenu::show(&parent, parent.mapToGlobal(at), std::move(entries), u"messageMenu"_s);
    }
    // Binds to the window of the base fixture, which is constructed before this member.
    QWidget& parent = window;
};

TEST_F(PopupMenuTest, ReturnsThePickedValue) {
    struct Case {
        QString key;
        QString expected;
    };
    for (const auto& c : std::vector<Case>{{u"menuReply"_s, u"reply"_s},
                                           {u"menuRecall"_s, u"recall"_s},
                                           {u"menuReactions"_s, u"like"_s}}) {
        auto task = show();
        auto* menu = openMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), u"messageMenu"_s);
        // The reactions button is found by its entry key although its builder sets no object name,
        // so the menu names the widget it gets back.
        auto* entry = menu->findChild<QPushButton*>(c.key);
        ASSERT_TRUE(entry) << c.key.toStdString();
        if (c.key != u"menuReactions"_s) {
            EXPECT_EQ(entry->height(), 48);  // a custom entry keeps its own height
        }
        QTest::mouseClick(entry, Qt::LeftButton);
        const auto picked = await(std::move(task));
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(picked->toString(), c.expected);
        // Lets pending events run before checking that the menu is gone, so the next round starts
        // with no menu open.
        drainEvents();
        EXPECT_EQ(openMenu(), nullptr);
    }
}

TEST_F(PopupMenuTest, DismissedOrClosedAnswersNothing) {
    // Three ways to go without a pick. The last destroys the menu while its task is still pending,
    // and the task must end all the same. The menu pointer is not used after any of them.
    const std::vector<std::function<void(MirtPopupMenu*)>> dismissals = {
        [](MirtPopupMenu* m) { QTest::keyClick(m, Qt::Key_Escape); },
        [](MirtPopupMenu* m) { m->hide(); },  // what a click outside a popup does
        [](MirtPopupMenu* m) { delete m; },
    };
    for (const auto& dismiss : dismissals) {
        auto task = show();
        auto* menu = openMenu();
        ASSERT_TRUE(menu);
        // A disabled entry is not a pick.
        QTest::mouseClick(menu->findChild<QPushButton*>(u"menuCopy"_s), Qt::LeftButton);
        // The same menu is still open, so the click on the disabled entry neither picked nor
        // closed.
        EXPECT_EQ(openMenu(), menu);
        dismiss(menu);
        EXPECT_EQ(await(std::move(task)), std::nullopt);
        drainEvents();
    }
}

TEST_F(PopupMenuTest, ArrowKeysSkipDisabledEntries) {
    auto task = show();
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    // Focus starts on the first entry; Down goes past the disabled copy entry and the custom one.
    QTest::keyClick(menu, Qt::Key_Down);
    // Both keys are sent to the menu itself. One Down leads from reply to recall, so Return
    // answers recall.
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(await(std::move(task))->toString(), u"recall"_s);
}

TEST_F(PopupMenuTest, StaysOnScreenNearTheEdges) {
    const QRect screen = parent.screen()->availableGeometry();
    // Asks for a spot 5 px from the bottom right corner, where a menu growing down and to the
    // right would leave the screen. The available geometry excludes taskbars and docks, so the
    // menu has to stay clear of those as well.
    auto task = MirtPopupMenu::show(&parent, screen.bottomRight() - QPoint(5, 5),
                                    {MirtMenuEntry::item(u"a"_s, u"甲"_s, 1)});
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(screen.contains(menu->frameGeometry()));
    menu->dismiss();
    EXPECT_EQ(await(std::move(task)), std::nullopt);
}

}  // namespace

namespace {

TEST(KitAccessibilityTest, MenusAndNoticesCarryTheirRolesAndNames) {
    QWidget parent;
    parent.show();
    auto task = MirtPopupMenu::show(&parent, parent.mapToGlobal(QPoint(10, 10)),
                                    {MirtMenuEntry::item(u"menuReply"_s, u"回覆"_s, 1),
                                     MirtMenuEntry::item(u"menuEdit"_s, u"編輯"_s, 2, {}, false)});
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->role(), QAccessible::PopupMenu);
    // Qt owns the accessibility interfaces it returns, so the test does not delete them.
    auto* reply = QAccessible::queryAccessibleInterface(menu->findChild<QPushButton*>(u"menuReply"_s));
    EXPECT_EQ(reply->role(), QAccessible::MenuItem);
    EXPECT_EQ(reply->text(QAccessible::Name), u"回覆"_s);
    auto* edit = QAccessible::queryAccessibleInterface(menu->findChild<QPushButton*>(u"menuEdit"_s));
    EXPECT_TRUE(edit->state().disabled);
    // Pressing through the accessibility interface picks like a click.
    reply->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The entry's value was the integer 1, and the task carries it back in the variant as a
    // number.
    EXPECT_EQ(await(std::move(task))->toInt(), 1);
}

}  // namespace
