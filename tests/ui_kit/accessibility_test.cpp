// What assistive tools see of the kit's controls: names, roles, and presses through the
// accessibility interface that act like clicks.
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "foundation/async/completer.h"
#include "kit_test_support.h"
#include "support/fake_clock.h"

#include <QtGui/QAccessible>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A null object and an object without an interface end the same way: a recorded failure and a null
// result.
QAccessibleInterface* accessibleOf(QObject* object) {
    auto* iface = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    EXPECT_TRUE(iface) << "no accessible interface";
    return iface;
}

// A push button's press through accessibility is an animated click: it lands a moment later.
void press(QAccessibleInterface* iface) {
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on after a
    // failed press.
    ASSERT_TRUE(iface && iface->actionInterface());
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

class KitAccessibility : public KitWindowTest {};

TEST_F(KitAccessibility, SnackBarActionIsANamedButtonThatRunsOnce) {
    FakeClock clock;
    auto* host = MirtSnackBarHost::of(&window);
    // The fake clock is set before the notice is shown and is never advanced, so no clock time
    // passes while the test works with it.
    host->setClock(clock);
    int runs = 0;
    host->show(MirtSnackBarSpec(u"已刪除分類「工作」"_s).withKey(u"undoSnack"_s).withAction(u"復原"_s, [&] {
        ++runs;
    }));
    auto* bar = accessibleOf(window.findChild<QLabel*>(u"undoSnack"_s));
    EXPECT_EQ(bar->role(), QAccessible::AlertMessage);
    EXPECT_EQ(bar->text(QAccessible::Name), u"已刪除分類「工作」"_s);
    auto* action = accessibleOf(window.findChild<QPushButton*>(u"undoSnackAction"_s));
    EXPECT_EQ(action->role(), QAccessible::PushButton);
    EXPECT_EQ(action->text(QAccessible::Name), u"復原"_s);
    // indexOfChild() answers -1 for an interface that is not a child, so zero or more means the
    // button can be reached by walking down from the notice.
    EXPECT_GE(bar->indexOfChild(action), 0);  // reached from the notice
    press(action);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    // Running the action also takes the notice down.
    EXPECT_EQ(host->current(), nullptr);
    // Lets a second, late run happen before the count is checked again.
    drainEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(KitAccessibility, DialogButtonsAreNamedAndTheErrorIsAnnounced) {
    // Keeps the confirm action pending until the test completes it, which holds the dialog in its
    // busy state.
    Completer<QString> work;
    MirtConfirmSpec spec{u"封鎖王小明？"_s, u"對方將無法再傳訊息給你。"_s, u"封鎖"_s, true, u"blockConfirm"_s, {}, {}};
    // The lambda holds a copy of the completer, yet completing the original below finishes its
    // future, as copies share one state.
    spec.onConfirm = [work]() -> QCoro::Task<QString> { return work.future(); };
    // The dialog is already open when this returns; the task is awaited only at the end, for the
    // answer.
    auto task = MirtConfirmDialog::confirm(&window, spec);
    auto* dialogWidget = window.findChild<MirtDialog*>(u"blockConfirm"_s);
    ASSERT_TRUE(dialogWidget);
    auto* dialog = accessibleOf(dialogWidget);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), u"封鎖王小明？"_s);

    const struct {
        const char* key;
        const char16_t* name;
    } buttons[] = {{"blockConfirmCancel", u"取消"}, {"blockConfirmAction", u"封鎖"}};
    // The widget keys are built from the dialog's key plus Cancel or Action.
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.key);
        auto* button = accessibleOf(dialogWidget->findChild<QPushButton*>(QString::fromLatin1(b.key)));
        EXPECT_EQ(button->role(), QAccessible::PushButton);
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf16(b.name));
    }

    press(accessibleOf(dialogWidget->findChild<QPushButton*>(u"blockConfirmAction"_s)));
    // The press lands later than the call, so the busy state has to be waited for before the work
    // is completed.
    ASSERT_TRUE(waitUntil([&] { return dialogWidget->isBusy(); }));
    // A text that is not empty counts as failure: the dialog stays open and shows it as its error.
    work.complete(u"封鎖失敗：請稍後再試"_s);
    auto* errorLabel = dialogWidget->findChild<QLabel*>(u"blockConfirmError"_s);
    auto* error = accessibleOf(errorLabel);
    EXPECT_EQ(error->text(QAccessible::Name), u"封鎖失敗：請稍後再試"_s);
    EXPECT_EQ(error->text(QAccessible::Description), u"錯誤"_s);

    // Cancel works again after the failure, and it answers no, not yes, although the action was
    // pressed before.
    press(accessibleOf(dialogWidget->findChild<QPushButton*>(u"blockConfirmCancel"_s)));
    EXPECT_EQ(await(std::move(task)), MirtDialogResult::no);
}

TEST_F(KitAccessibility, PaintedListRowsAreItemsNamedByTheirModel) {
    QStandardItemModel model;
    for (int i = 0; i < 30; ++i) {
        auto* item = new QStandardItem;  // painted: no display text
        item->setData(u"chatRoomTile_"_s + QString::number(i), MirtListRole::key);
        // With no display text on the item, this role is the only place the row's accessible name
        // can come from.
        item->setData(u"聊天室 "_s + QString::number(i) + u"，3 則未讀"_s, Qt::AccessibleTextRole);
        model.appendRow(item);
    }
    auto* view = new MirtKeyedListView(&window);
    view->setAccessibleName(u"聊天室列表"_s);
    view->setModel(&model);
    view->resize(300, 400);
    view->show();
    auto* list = accessibleOf(view);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), u"聊天室列表"_s);
    ASSERT_GE(list->childCount(), 3);
    QAccessibleInterface* third = nullptr;
    // The row is looked up by name, not by index, so the test does not depend on how the list
    // numbers its children.
    for (int i = 0; i < list->childCount() && !third; ++i) {
        if (list->child(i)->text(QAccessible::Name) == u"聊天室 2，3 則未讀"_s) third = list->child(i);
    }
    ASSERT_TRUE(third);
    EXPECT_EQ(third->role(), QAccessible::ListItem);
    // The model lives on the stack and would go before the window's children do, so the view is
    // deleted while its model still exists.
    delete view;
}

}  // namespace
