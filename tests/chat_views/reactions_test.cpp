/*
 * Exercises message reactions from the chips under a message to the menu row and the picker that
 * choose a new one. The tests find buttons by key, click them with real mouse events, and compare
 * what the callback or the awaited task receives. Menu and picker start as tasks: the test opens
 * one, acts on the visible widget and only then awaits the answer. The fixture's window is the
 * parent or anchor of what is shown, and posted deletions are flushed wherever a later lookup or
 * check needs the old widgets gone.
 */
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/message/mirt_reaction_chips.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/printers.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The tests pass 1 as the user's id, so the first reaction counts as the user's own and the second
// does not.
const QList<MirtReactionView> kReactions = {
    {u"👍"_s, {1, 99, 2}},  // 99: nobody the lookup knows
    {u"❤️"_s, {2}},
};

// An id without a name gives nullopt, which the chips turn into 未知使用者 instead of dropping the
// person.
std::optional<QString> nameOf(qint64 id) {
    if (id == 1) return u"王小明"_s;
    if (id == 2) return u"陳美玲"_s;
    return std::nullopt;
}

// Gives null when the key is not found or its widget is no button, so callers assert the result
// before using it.
QAbstractButton* button(QWidget* root, const QString& key) {
    return qobject_cast<QAbstractButton*>(mirtFindKey(key, root).widget.data());
}

class ReactionViewsTest : public ::testing::Test {
protected:
    ReactionViewsTest() {
        window.resize(600, 800);
        window.show();
    }
    // The tooltip belongs to the application, not to the window, so it would stay visible into the
    // next test. Deletions posted with deleteLater() are delivered here, while the window member
    // still exists; it is destroyed after this body.
    ~ReactionViewsTest() override {
        QToolTip::hideText();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget window;
};

TEST_F(ReactionViewsTest, ChipsNameEveryReactorAndToggleOnlyWithACallback) {
    for (const bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback ? "with callback" : "inert");
        QStringList toggled;
        MirtReactionChipsParams params{kReactions, 1, false, {}, nameOf};
        if (withCallback) {
            // The body never suspends, so the emoji is recorded without waiting on anything else.
            params.onToggle = [&toggled](QString emoji) -> QCoro::Task<void> {
                toggled.append(emoji);
                co_return;
            };
        }
        auto* chips = new MirtReactionChips(params, &window);
        chips->setGeometry(0, 0, 600, 100);
        chips->show();

        auto* thumbs = button(chips, u"reactionChip_👍"_s);
        auto* heart = button(chips, u"reactionChip_❤️"_s);
        ASSERT_TRUE(thumbs && heart);
        // The count covers all three ids, the unknown one included, and the names keep the order
        // of userIds: 1, 99, 2.
        EXPECT_EQ(thumbs->accessibleName(), u"👍 3 人：王小明、未知使用者、陳美玲"_s);
        EXPECT_EQ(heart->accessibleName(), u"❤️ 1 人：陳美玲"_s);
        auto* spoken = QAccessible::queryAccessibleInterface(thumbs);
        ASSERT_TRUE(spoken);
        EXPECT_EQ(spoken->role(), QAccessible::Button);
        EXPECT_TRUE(spoken->state().checked);
        // Without a callback the chip is announced as disabled, yet it keeps its role, its name
        // and its checked state.
        EXPECT_EQ(bool(spoken->state().disabled), !withCallback);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(heart)->state().checked);

        // Disabled or not, a click shows who reacted.
        QToolTip::hideText();
        QTest::mouseClick(thumbs, Qt::LeftButton);
        EXPECT_TRUE(QToolTip::isVisible());
        // Read before the heart is clicked, so the text can only come from the thumbs chip.
        EXPECT_EQ(QToolTip::text(), u"王小明、未知使用者、陳美玲"_s);
        QTest::mouseClick(heart, Qt::LeftButton);
        drainEvents();
        // One click on each chip gives the two emoji in click order; the inert chips must report
        // nothing.
        EXPECT_EQ(toggled, withCallback ? QStringList({u"👍"_s, u"❤️"_s}) : QStringList());
        // The state is the message's, not the click's.
        EXPECT_TRUE(thumbs->isChecked());
        EXPECT_FALSE(heart->isChecked());
        // The callback writes to toggled, which ends with this pass, so the chips go first. The
        // next pass also starts with an empty window.
        delete chips;
    }
}

TEST_F(ReactionViewsTest, ChipsWrapAndLineUpByTheSender) {
    QList<MirtReactionView> many;
    // Eight chips are enough to fill more than one line at 300 px, which the comparison of the
    // first and last chip's top relies on.
    for (const QString& e : {u"👍"_s, u"❤️"_s, u"😂"_s, u"😮"_s, u"😢"_s, u"🙏"_s, u"🎉"_s, u"🔥"_s}) {
        many.append({e, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    }
    for (const bool mine : {false, true}) {
        SCOPED_TRACE(mine ? "own message" : "other's message");
        MirtReactionChips chips({many, 1, mine, {}, nameOf}, &window);
        // At 2000 px all the chips fit side by side, so this is the height of a single line.
        const int oneLine = chips.heightForWidth(2000);
        EXPECT_GT(chips.heightForWidth(160), oneLine);  // wraps onto more lines when narrow

        chips.setGeometry(0, 0, 300, chips.heightForWidth(300));
        chips.show();
        drainEvents();
        auto* last = button(&chips, u"reactionChip_🔥"_s);
        auto* first = button(&chips, u"reactionChip_👍"_s);
        ASSERT_TRUE(last && first);
        EXPECT_GT(last->geometry().top(), first->geometry().top());
        // Both lines end at the sender's edge and leave the room on the other side.
        for (auto* lineChip : {first, last}) {
            // Both start at the opposite extreme, so the first chip found on the line replaces
            // them.
            int start = chips.width();
            int end = 0;
            for (auto* chip : chips.findChildren<QAbstractButton*>()) {
                // Chips on one line share the same top, which is how the line of the first or last
                // chip is picked out.
                if (chip->geometry().top() != lineChip->geometry().top()) continue;
                start = std::min(start, chip->geometry().left());
                end = std::max(end, chip->geometry().right());
            }
            if (mine) {
                // QRect::right() is left + width - 1, so a chip flush with the edge of a 300 px
                // wide widget ends at 299.
                EXPECT_EQ(end, chips.width() - 1);
                EXPECT_GT(start, 0);
            } else {
                EXPECT_EQ(start, 0);
                EXPECT_LT(end, chips.width() - 1);
            }
        }
    }
}

TEST_F(ReactionViewsTest, NewCallbacksAloneKeepTheChipsAndNewCountsRedrawThem) {
    QStringList calls;
    // Makes callbacks that differ only in a tag. The tag is held by value, so each recorded call
    // tells which callback was in place at the click.
    const auto toggleAs = [&calls](QString who) {
        return [&calls, who](QString emoji) -> QCoro::Task<void> {
            calls.append(who + emoji);
            co_return;
        };
    };
    MirtReactionChips chips({kReactions, 1, false, toggleAs(u"first"_s), nameOf}, &window);
    chips.show();
    // The QPointer turns null when the button is destroyed, so it can prove first that the chip
    // was kept and later that it was replaced.
    QPointer<QAbstractButton> thumbs = button(&chips, u"reactionChip_👍"_s);
    ASSERT_TRUE(thumbs);
    chips.setParams({kReactions, 1, false, toggleAs(u"second"_s), nameOf});
    EXPECT_EQ(button(&chips, u"reactionChip_👍"_s), thumbs.data()) << "kept as laid out";
    QTest::mouseClick(thumbs, Qt::LeftButton);
    drainEvents();
    // The chip was built under the first callback but must call the second, so it has to look the
    // callback up at click time.
    EXPECT_EQ(calls, QStringList{u"second👍"_s});

    // The copy detaches on its first write, so kReactions stays as it is for the other tests.
    // Adding user 1 turns the heart's ids into {2, 1}: two people, now including the user, hence
    // checked.
    auto more = kReactions;
    more[1].userIds.append(1);
    chips.setParams({more, 1, false, toggleAs(u"second"_s), nameOf});
    drainEvents();
    // The old chips may only be posted for deletion, so that has to be delivered before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(thumbs.isNull());
    auto* heart = button(&chips, u"reactionChip_❤️"_s);
    ASSERT_TRUE(heart);
    EXPECT_TRUE(heart->isChecked());
    EXPECT_EQ(heart->accessibleName(), u"❤️ 2 人：陳美玲、王小明"_s);
}

TEST_F(ReactionViewsTest, AToggleThatRedrawsAtOnceLeavesTheClickedChipWhole) {
    // Starts without a callback, because the one set next refers back to these chips.
    MirtReactionChips chips({kReactions, 1, false, {}, nameOf}, &window);
    int toggles = 0;
    chips.setParams({kReactions, 1, false,
                     [&chips, &toggles](QString) -> QCoro::Task<void> {
                         ++toggles;
                         auto fewer = kReactions;
                         fewer[0].userIds.removeAll(1);
                         // Runs while the clicked chip is still handling its mouse event, so the
                         // chip must outlive this call although its replacement is already being
                         // set up.
                         chips.setParams({fewer, 1, false, {}, nameOf});  // the optimistic update
                         co_return;
                     },
                     nameOf});
    chips.show();
    QTest::mouseClick(button(&chips, u"reactionChip_👍"_s), Qt::LeftButton);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(toggles, 1);
    auto* thumbs = button(&chips, u"reactionChip_👍"_s);
    ASSERT_TRUE(thumbs);
    // User 1 was taken out of {1, 99, 2}, so the new chip is unchecked, and the update carried no
    // callback, so it is disabled.
    EXPECT_FALSE(thumbs->isChecked());
    EXPECT_FALSE(thumbs->isEnabled());
}

// The menu is a window of its own, so it is looked for among the top-level widgets rather than
// under the test window. A closed menu still awaiting deletion is skipped because it is not
// visible.
MirtPopupMenu* openMenu() {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MirtPopupMenu*>(w); m && m->isVisible()) return m;
    }
    return nullptr;
}

TEST_F(ReactionViewsTest, MenuRowAnswersTheTappedReaction) {
    struct Case {
        QString key;
        QString label;
        bool selected;
        QString value;
    };
    // User 1 already reacted with 👍, so that button offers to cancel, yet it answers with the same
    // kind of value as the others. Only 陳美玲 chose ❤️, so it stays unselected for user 1.
    const Case cases[] = {
        {u"reactionQuick_👍"_s, u"取消表情回應 👍"_s, true, u"react:👍"_s},
        {u"reactionQuick_❤️"_s, u"表情回應 ❤️"_s, false, u"react:❤️"_s},
        {u"reactionQuick_🙏"_s, u"表情回應 🙏"_s, false, u"react:🙏"_s},
        {u"reactionMore"_s, u"選擇其他表情回應"_s, false, u"reactMore"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // Built anew in each pass, since the list is moved into the menu.
        std::vector<MirtMenuEntry> entries{mirtReactionMenuEntry(kReactions, 1),
                                           MirtMenuEntry::item(u"menuReply"_s, u"回覆"_s, u"reply"_s)};
        auto task = MirtPopupMenu::show(&window, window.mapToGlobal(QPoint(50, 50)), std::move(entries));
        auto* menu = openMenu();
        ASSERT_TRUE(menu);
        ASSERT_TRUE(mirtFindKey(u"reactionMenuRow"_s, menu));
        auto* quick = button(menu, c.key);
        ASSERT_TRUE(quick);
        EXPECT_EQ(quick->size(), QSize(38, 44));
        EXPECT_EQ(quick->accessibleName(), c.label);
        EXPECT_EQ(quick->isChecked(), c.selected);
        QTest::mouseClick(quick, Qt::LeftButton);
        // Awaited only after the click; waiting any earlier would block on a menu nobody answers.
        const auto picked = await(std::move(task));
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->toString(), c.value);
        drainEvents();
        // The menu must be gone by now, or the next pass could pick up this one instead of its
        // own.
        EXPECT_EQ(openMenu(), nullptr);
    }
}

TEST_F(ReactionViewsTest, ReturnPicksTheFocusedQuickReaction) {
    auto task = MirtPopupMenu::show(&window, window.mapToGlobal(QPoint(50, 50)), {mirtReactionMenuEntry({}, 1)});
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    auto* laugh = button(menu, u"reactionQuick_😂"_s);
    ASSERT_TRUE(laugh);
    laugh->setFocus();
    // The key goes to the menu and not to the button, so the menu itself has to turn Return into a
    // pick of the focused button.
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(await(std::move(task)), std::optional<QVariant>(u"react:😂"_s));
}

TEST(ReactionMenuValues, OnlyReactValuesCarryAnEmoji) {
    struct Case {
        QString value;
        std::optional<QString> emoji;
    };
    // The prefix with its colon must open the value: react: alone still counts and yields an empty
    // emoji, while reactMore and xreact: yield none.
    const Case cases[] = {
        {u"react:👍"_s, u"👍"_s}, {u"react:"_s, u""_s}, {u"reactMore"_s, std::nullopt},
        {u"reply"_s, std::nullopt}, {u"xreact:👍"_s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtMenuReactionEmoji(c.value), c.emoji) << c.value.toStdString();
    for (const auto& quick : mirtQuickReactions()) {
        EXPECT_EQ(mirtMenuReactionEmoji(u"react:"_s + quick), quick);
    }
    // Written as code points to pin the exact sequences. The heart carries the variation selector
    // U+FE0F, and without it the string would no longer equal the one used in keys and values.
    EXPECT_EQ(mirtQuickReactions(),
              (QStringList{u"\U0001F44D"_s, u"\u2764\uFE0F"_s, u"\U0001F602"_s, u"\U0001F62E"_s, u"\U0001F622"_s,
                           u"\U0001F64F"_s}));
}

TEST(ReactionPickerHeight, HalfTheWindowWithinBounds) {
    // Half of 400 is 200, raised to 260; 600 and 700 give 300 and 350 unchanged; half of 1000 is
    // 500, cut to 420.
    const std::pair<int, int> cases[] = {{400, 260}, {600, 300}, {700, 350}, {1000, 420}};
    for (const auto& [window, height] : cases) EXPECT_EQ(mirtReactionPickerHeight(window), height) << window;
}

TEST_F(ReactionViewsTest, PickerAnswersTheTrimmedEmojiOrNothing) {
    // At this height the picker reaches its upper bound, hence the 420 checked below.
    window.resize(600, 1000);
    const auto preferences = std::make_shared<InMemoryPreferencesStore>();
    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose ? "chosen" : "dismissed");
        auto task = showMirtReactionPicker(&window, preferences);
        auto* sheet = qobject_cast<MirtBottomSheet*>(mirtFindKey(u"reactionPickerSheet"_s, &window).widget.data());
        auto* picker = qobject_cast<MirtEmojiPicker*>(mirtFindKey(u"reactionPicker"_s, &window).widget.data());
        ASSERT_TRUE(sheet && picker);
        EXPECT_EQ(picker->height(), 420);
        EXPECT_FALSE(picker->config().bottomBar);
        // The picker fits whole: the sheet may take more than half the window.
        EXPECT_GT(sheet->panel()->height(), 420);
        if (choose) {
            // The surrounding space and line break must be gone from the answer.
            picker->pick(u" 🎉\n"_s);
        } else {
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        EXPECT_EQ(await(std::move(task)), choose ? std::optional<QString>(u"🎉"_s) : std::nullopt);
        drainEvents();
        // Clears away the closed sheet, so the next pass cannot find it under the same keys.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
