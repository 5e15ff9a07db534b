/*
 * Checks the confirm and text field dialogs from the user's side: each test opens one, finds its
 * widgets by key, acts on them and awaits the task for the answer. Confirming tells yes, no and
 * dismissed apart, while a text prompt gives the text or nothing. Actions may run asynchronous
 * work that returns an error text; an empty text means success and closes the dialog, any other
 * keeps it open with the message shown. The task must be awaited only after an action that ends
 * the dialog.
 */
#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "foundation/async/completer.h"
#include "kit_test_support.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Looks through visible top-level windows and their children. It tests the visibility of the
// widget's window, not of the widget, so an error label that is still hidden in an open dialog is
// found, while a closed dialog's widgets are skipped.
template <class W = QWidget>
W* find(const QString& key) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* w = qobject_cast<W*>(top); w && top->objectName() == key) return w;
        for (auto* w : top->findChildren<W*>(key)) {
            if (w->window()->isVisible()) return w;  // hidden dialogs wait for deletion
        }
    }
    return nullptr;
}

// Stands in for a server edit: one particular text fails with a message, and the rest succeed with
// an empty one. The text is taken by value so that the coroutine owns its copy.
QCoro::Task<QString> editAnswer(QString text) {
    co_return text == u"壞"_s ? u"編輯失敗：請稍後再試"_s : QString();
}

class DialogTest : public KitWindowTest {
protected:
    QWidget& parent = window;
};

TEST_F(DialogTest, ConfirmAnswersYesNoOrDismissed) {
    struct Case {
        const char* name;
        std::function<void()> act;
        MirtDialogResult expected;
    };
    // Each step looks up its widget when it runs, because every case opens a new dialog. Deleting
    // the dialog outright must also finish the task, or its awaiter would hang.
    const std::vector<Case> cases = {
        {"action", [] { QTest::mouseClick(find<QPushButton>(u"recallConfirmAction"_s), Qt::LeftButton); },
         MirtDialogResult::yes},
        {"cancel", [] { QTest::mouseClick(find<QPushButton>(u"recallConfirmCancel"_s), Qt::LeftButton); },
         MirtDialogResult::no},
        {"escape", [] { QTest::keyClick(find<QDialog>(u"recallConfirm"_s), Qt::Key_Escape); },
         MirtDialogResult::dismissed},
        {"closed", [] { find<QDialog>(u"recallConfirm"_s)->close(); }, MirtDialogResult::dismissed},
        {"deleted", [] { delete find<QDialog>(u"recallConfirm"_s); }, MirtDialogResult::dismissed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = MirtConfirmDialog::confirm(
            &parent, {u"收回訊息"_s, u"確定要收回這則訊息？"_s, u"收回"_s, true, u"recallConfirm"_s, {}, {}});
        ASSERT_TRUE(find<QDialog>(u"recallConfirm"_s));
        EXPECT_EQ(find<QPushButton>(u"recallConfirmCancel"_s)->text(), u"取消"_s);
        c.act();
        EXPECT_EQ(await(std::move(task)), c.expected);
        // Runs deferred deletions, so that the check below sees whether the dialog is really
        // destroyed.
        flushDeletes();
        EXPECT_EQ(parent.findChild<QDialog*>(), nullptr);  // gone, not just hidden
    }
}

TEST_F(DialogTest, DestructiveActionIsDrawnInTheErrorColour) {
    auto task = MirtConfirmDialog::confirm(&parent, {u"封鎖"_s, {}, u"封鎖"_s, true, u"blockConfirm"_s, {}, {}});
    const QString error = AppTheme::of(&parent).colors.error.name();
    EXPECT_TRUE(find<QPushButton>(u"blockConfirmAction"_s)->styleSheet().contains(error));
    // Cancel is checked too, to show that the colour marks the destructive button alone.
    EXPECT_FALSE(find<QPushButton>(u"blockConfirmCancel"_s)->styleSheet().contains(error));
    find<QDialog>(u"blockConfirm"_s)->reject();
    EXPECT_EQ(await(std::move(task)), MirtDialogResult::dismissed);
}

TEST_F(DialogTest, BusyDialogIgnoresEscapeAndCloseAndShowsTheActionError) {
    Completer<QString> work;
    MirtConfirmSpec spec{u"封鎖"_s, {}, u"封鎖"_s, true, u"blockConfirm"_s, {}, {}};
    // The action ends only when the test completes the work, so the busy state lasts as long as
    // the checks need.
    spec.onConfirm = [work]() -> QCoro::Task<QString> { return work.future(); };
    auto task = MirtConfirmDialog::confirm(&parent, spec);
    auto* dialog = find<MirtDialog>(u"blockConfirm"_s);
    QTest::mouseClick(find<QPushButton>(u"blockConfirmAction"_s), Qt::LeftButton);
    ASSERT_TRUE(dialog->isBusy());
    EXPECT_FALSE(find<QPushButton>(u"blockConfirmCancel"_s)->isEnabled());

    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    // Gives a wrongly accepted close the chance to take effect before visibility is checked.
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());

    work.complete(u"封鎖失敗：請稍後再試"_s);
    // No events are run in between: completing the work resumes the dialog's action directly.
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_EQ(find<QLabel>(u"blockConfirmError"_s)->text(), u"封鎖失敗：請稍後再試"_s);
    // Idle again: Escape works.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(await(std::move(task)), MirtDialogResult::dismissed);
}

TEST_F(DialogTest, TextFieldCountsCodePointsAndLimitsTheAction) {
    MirtTextFieldSpec spec;
    spec.title = u"新增分類"_s;
    spec.actionLabel = u"新增"_s;
    spec.maxCodePoints = 3;
    spec.key = u"categoryName"_s;
    auto task = MirtTextFieldDialog::prompt(&parent, spec);
    auto* field = find<QLineEdit>(u"categoryNameField"_s);
    auto* action = find<QPushButton>(u"categoryNameAction"_s);
    auto* counter = find<QLabel>(u"categoryNameCounter"_s);
    struct Case {
        QString text;
        QString counter;
        bool enabled;
    };
    // Three spaces fill the counter to 3/3 but leave the action disabled, as a blank name is not
    // accepted. Two ideographs and two emoji make four code points; the field takes them and shows
    // 4/3, and only the action is held back.
    const std::vector<Case> cases = {
        {u""_s, u"0/3"_s, false},
        {u"   "_s, u"3/3"_s, false},
        {u"工作😀"_s, u"3/3"_s, true},  // the emoji is two code units, one code point
        {u"工作😀😀"_s, u"4/3"_s, false},
    };
    for (const auto& c : cases) {
        field->setText(c.text);
        EXPECT_EQ(counter->text(), c.counter) << c.text.toStdString();
        EXPECT_EQ(action->isEnabled(), c.enabled) << c.text.toStdString();
    }
    field->setText(u"工作"_s);
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::optional<QString>(u"工作"_s));
}

TEST_F(DialogTest, TextFieldSubmissionErrorKeepsItOpenUntilASubmissionSucceeds) {
    int calls = 0;
    MirtTextFieldSpec spec;
    spec.title = u"編輯訊息"_s;
    spec.initialText = u"舊"_s;
    spec.actionLabel = u"儲存"_s;
    spec.key = u"editDialog"_s;
    // calls is captured by reference and belongs to the test, which outlives the dialog. The
    // lambda is no coroutine itself; it only hands the text on to one.
    spec.onSubmit = [&calls](QString text) {
        ++calls;
        return editAnswer(std::move(text));
    };
    auto task = MirtTextFieldDialog::prompt(&parent, spec);
    auto* field = find<QLineEdit>(u"editDialogField"_s);
    auto* error = find<QLabel>(u"editDialogError"_s);
    field->setText(u"壞"_s);
    // Return in the field submits just as the action button does.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), u"編輯失敗：請稍後再試"_s);
    EXPECT_TRUE(find<QDialog>(u"editDialog"_s));
    // Typing clears the error line.
    field->setText(u"好"_s);
    EXPECT_FALSE(error->isVisible());
    QTest::mouseClick(find<QPushButton>(u"editDialogAction"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::optional<QString>(u"好"_s));
    // One failed and one successful submission; changing the text in between must not submit by
    // itself.
    EXPECT_EQ(calls, 2);
}

TEST_F(DialogTest, TextFieldCancelledAnswersNothing) {
    MirtTextFieldSpec spec;
    spec.initialText = u"留著"_s;
    spec.actionLabel = u"確定"_s;
    // No key is set, so the widgets carry the default prefix textFieldDialog.
    auto task = MirtTextFieldDialog::prompt(&parent, spec);
    QTest::mouseClick(find<QPushButton>(u"textFieldDialogCancel"_s), Qt::LeftButton);
    // Cancelling gives nothing, not the initial text, so a caller can tell it from submitting the
    // text unchanged.
    EXPECT_EQ(await(std::move(task)), std::nullopt);
}

}  // namespace
