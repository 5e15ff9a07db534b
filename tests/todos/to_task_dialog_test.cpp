// The message-to-task dialog against the development back end: the room's board, the preview,
// what holds the send back, boards switched faster than their answers, and a second sending.
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/todos/mirt_message_to_task.h"
#include "features/todos/mirt_message_to_task_dialog.h"
#include "todo_rig.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace to_task_dialog_test {

// Drives the dialog that turns a chat message into a board task, from opening to the notice after
// sending. Each test signs in and calls open(), which starts the dialog as a coroutine and finds
// its widget; the test then waits on the dialog's state, works its named widgets and closes it.
// The answer travels back through keep() into result. Server answers are delayed or refused with
// fault(), which has to be set before the step that makes the request. The three board ids below
// match the development server's data.
constexpr qint64 kDevBoard = 1;     // editable: groups 待辦, 進行中 (舊工作 archived); all staff
constexpr qint64 kNoticeBoard = 2;  // view only: never offered
constexpr qint64 kDesignBoard = 3;  // editable: groups 靈感, 定稿; the two newest staff

class ToTaskDialogTest : public TodoRig {
protected:
    ToTaskDialogTest() {
        extraOverrides.push_back(mirtUrlOpenerProvider.overrideWithValue(MirtUrlOpenerFn([this](QUrl url) {
            return openUrl(std::move(url), this);
        })));
    }
    static QCoro::Task<bool> openUrl(QUrl url, ToTaskDialogTest* self) {
        self->openedUrls << url.toString();
        co_return true;
    }
    // Opens the dialog for the message; the result lands in result once it closes.
    MirtMessageToTaskDialog* open(const MirtMessageView& message, std::optional<qint64> boardId = std::nullopt) {
        result.reset();
        const auto before = page.findChildren<MirtMessageToTaskDialog*>();
        spawn(keep(this, showMirtMessageToTaskDialog(&page, container->handle(), message, boardId)));
        drainEvents();
        dialog = nullptr;
        for (auto* d : page.findChildren<MirtMessageToTaskDialog*>()) {
            if (!before.contains(d)) dialog = d;
        }
        return dialog;
    }
    // Stores the answer before the coroutine ends, so code that runs after it finds result in
    // place. The fixture is a parameter rather than a capture so that it lives in the coroutine's
    // frame.
    static QCoro::Task<void> keep(ToTaskDialogTest* self, QCoro::Task<std::optional<MirtMessageToTaskRes>> asking) {
        self->result = co_await std::move(asking);
    }
    bool boardsLoaded() { return dialog && !dialog->state().boardsLoading; }
    // Needs a chosen board as well as finished loading. With no board chosen it stays false, so
    // tests that open without one wait on boardsLoaded() first.
    bool detailLoaded() { return dialog && dialog->state().boardId && !dialog->state().detailLoading; }
    QComboBox* combo(const QString& key) { return dialog->findChild<QComboBox*>(key); }
    QPushButton* submit() { return dialog->findChild<QPushButton*>(u"toTaskSubmit"_s); }
    void chooseBoard(qint64 boardId) {
        const auto& boards = dialog->state().boards;
        for (int i = 0; i < boards.size(); ++i) {
            // activated is the signal Qt sends for a user's choice; setCurrentIndex alone would
            // not send it. The index is the place in state().boards, so the combo box must list
            // the boards in that order. A board that is not offered sends nothing.
            if (boards[i].id == boardId) Q_EMIT combo(u"toTaskBoard"_s)->activated(i);
        }
    }
    QList<qint64> memberIds() {
        QList<qint64> out;
        for (const auto& m : dialog->state().members) out << m.userId;
        return out;
    }
    QList<qint64> groupIds() {
        QList<qint64> out;
        for (const auto& g : dialog->state().groups) out << g.id;
        return out;
    }

    MirtMessageToTaskDialog* dialog = nullptr;
    // Empty while the dialog is open and also after it is dismissed, so wait for done before
    // reading anything into an empty value.
    std::optional<MirtMessageToTaskRes> result;
    QStringList openedUrls;
};

TEST_F(ToTaskDialogTest, TheRoomsEditableBoardOpensWithItsFirstGroupAndAViewOnlyOneWithNone) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    // Two lines on purpose: the task name offered below is the first line, without the details.
    const auto sent = await(repository->sendTextAndWait(kTeamRoom, u"修好登入頁\n細節如下"_s, u"t1"_s));

    open(sent, kDevBoard);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return detailLoaded(); }));
    EXPECT_EQ(dialog->state().boardId, kDevBoard);
    EXPECT_EQ(dialog->state().groupId, 11) << "the first group that is not archived";
    EXPECT_EQ(groupIds(), (QList<qint64>{11, 12}));
    EXPECT_EQ(combo(u"toTaskGroup"_s)->currentText(), u"待辦"_s);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(u"toTaskName"_s)->text(), u"修好登入頁"_s);
    EXPECT_TRUE(submit()->isEnabled());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Closing with reject() gives no result, which is how a caller tells a dismissal from a
    // sending.
    EXPECT_FALSE(result);

    open(sent, kNoticeBoard);
    ASSERT_TRUE(waitUntil([&] { return boardsLoaded(); }));
    // The wait ends on the state; draining lets queued events run before the widgets are read, and
    // gives a wrongly chosen board time to show up.
    drainEvents();
    EXPECT_EQ(dialog->state().boardId, std::nullopt);
    // An index of -1 means nothing is selected: the dialog does not fall back to another editable
    // board when the room's own cannot be used.
    EXPECT_EQ(combo(u"toTaskBoard"_s)->currentIndex(), -1);
    EXPECT_EQ(combo(u"toTaskBoard"_s)->count(), 2) << "the view-only board is not offered";
    EXPECT_FALSE(submit()->isEnabled());
    dialog->reject();
}

TEST_F(ToTaskDialogTest, ThePreviewCountsFilesAndANameOfSpacesHoldsTheSendBack) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    struct Case {
        QString text;
        int files;
        QString first;
        QString second;  // empty: no second line
    };
    // Text of spaces counts as no text, so the file count moves up to the first line, as in the
    // second case. A separate count line is expected when there are both text and files, as in the
    // third.
    const Case cases[] = {
        {QString(), 2, u"2 個附件"_s, {}},
        {u"  "_s, 1, u"1 個附件"_s, {}},
        {u"請看附件"_s, 3, u"請看附件"_s, u"3 個附件"_s},
        {u"只有文字"_s, 0, u"只有文字"_s, {}},
    };
    for (const auto& c : cases) {
        MirtMessageView m;
        // The preview is drawn from the message handed to the dialog, so this one is built by hand
        // and is not sent to the server.
        m.id = u"42"_s;
        m.roomId = kTeamRoom;
        m.senderName = u"安娜"_s;
        m.text = c.text;
        for (int i = 0; i < c.files; ++i) {
            MirtFileRef f;
            f.id = QString::number(i + 1);
            f.name = u"photo%1.png"_s.arg(i);
            f.mime = u"image/png"_s;
            m.files << f;
        }
        open(m, kDevBoard);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QLabel*>(u"toTaskPreview"_s)->text(), c.first) << c.text.toStdString();
        auto* second = dialog->findChild<QLabel*>(u"toTaskPreviewFiles"_s);
        // A missing label reads as an empty string, which matches the cases without a second line.
        EXPECT_EQ(second ? second->text() : QString(), c.second) << c.text.toStdString();
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    const auto sent = await(repository->sendTextAndWait(kTeamRoom, u"一件事"_s, u"t2"_s));
    open(sent, kDevBoard);
    ASSERT_TRUE(waitUntil([&] { return detailLoaded(); }));
    // Checked before the name is blanked, so that the disabled button afterwards can be put down
    // to the name and not to groups still loading.
    ASSERT_TRUE(submit()->isEnabled());
    dialog->findChild<QLineEdit*>(u"toTaskName"_s)->setText(u"   "_s);
    EXPECT_FALSE(submit()->isEnabled());
    dialog->reject();
}

TEST_F(ToTaskDialogTest, SwitchingBoardsQuicklyAppliesOnlyTheLastBoardsGroupsAndMembers) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const qint64 me = repository->myId();
    const qint64 ben = idOf(*repository, u"Ben"_s);
    // Two assignees, one of whom is missing from the design board, so that switching boards
    // changes who can be ticked.
    const auto todo = makeTodo(*repository, u"交給兩位"_s, QList<qint64>{me, ben});
    open(todo);
    ASSERT_TRUE(waitUntil([&] { return boardsLoaded(); }));
    EXPECT_EQ(dialog->state().boardId, std::nullopt);

    // The development board answers long after the design board.
    fault(u"GET"_s, u"/api/boards/1/groups"_s, 0, 4000);
    // Groups and members are separate requests, so both are held back for 4000 on the test clock.
    // They are released by the advance further down, not by real time passing.
    fault(u"GET"_s, u"/api/boards/1/members"_s, 0, 4000);
    // The held answers are seen as pending timers on the clock. Waiting for two more than now (5
    // if 3 are pending) makes sure both requests are under way before the board is switched;
    // otherwise there might be no late answer to drop.
    const int timers = clock.pendingTimers();
    chooseBoard(kDevBoard);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() >= timers + 2; }));
    chooseBoard(kDesignBoard);
    ASSERT_TRUE(waitUntil([&] { return detailLoaded(); }));
    EXPECT_EQ(groupIds(), (QList<qint64>{31, 33}));
    EXPECT_EQ(memberIds().size(), 2);
    // The to-do names me and Ben, but this board's two members include only Ben, so the selection
    // shrinks from two people to one.
    EXPECT_EQ(dialog->state().assignees, QList<qint64>{ben}) << "only the to-do's assignees on this board";
    EXPECT_TRUE(dialog->findChild<QCheckBox*>(u"toTaskMember_"_s + QString::number(ben))->isChecked());

    clock.advance(4000);
    drainEvents();
    // Falling below the mark shows that a held answer's timer is gone. The drain after it gives a
    // late answer the chance to reach the dialog before the state is compared.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() < timers + 2; }));
    drainEvents();
    EXPECT_EQ(dialog->state().boardId, kDesignBoard);
    EXPECT_EQ(groupIds(), (QList<qint64>{31, 33})) << "the late answer for the first board is dropped";
    EXPECT_EQ(dialog->state().groupId, 31);

    // Back on the development board, both of the to-do's assignees are members and ticked.
    chooseBoard(kDevBoard);
    // The board id is checked too, so that the loaded state of the design board cannot end the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return detailLoaded() && dialog->state().boardId == kDevBoard; }));
    // The ticks are worked out again from the to-do, not from the selection left by the design
    // board, which held only Ben.
    EXPECT_EQ(dialog->state().assignees, (QList<qint64>{me, ben}));
    dialog->reject();
}

TEST_F(ToTaskDialogTest, ASendGivesTheTaskAndASecondSendingSaysItWasSentBefore) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto sent = await(repository->sendTextAndWait(kTeamRoom, u"整理需求"_s, u"t3"_s));

    // Both passes use the same message, and the order matters: the first creates the task, the
    // second gets existed set to true because the first has run.
    for (const bool again : {false, true}) {
        open(sent, kDevBoard);
        ASSERT_TRUE(waitUntil([&] { return detailLoaded(); }));
        click(u"toTaskSubmit"_s);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->existed, again);
        showMirtMessageToTaskResult(&page, container->handle(), *result);
        EXPECT_EQ(notice(), again ? u"這則已傳入過札沃"_s : u"已傳入札沃"_s);
    }
    auto* bar = MirtSnackBarHost::of(&page)->current();
    ASSERT_TRUE(bar && bar->actionButton());
    bar->actionButton()->click();
    // The bar belongs to the second notice, so a message sent before still gives a link to its
    // task. The opener runs as a coroutine, hence the wait instead of a direct check.
    EXPECT_TRUE(waitUntil([&] { return !openedUrls.isEmpty(); }));
    EXPECT_TRUE(openedUrls.value(0).startsWith(u"http"_s)) << openedUrls.value(0).toStdString();
}

TEST_F(ToTaskDialogTest, FailuresShowTheirLineAndReloadTriesAgain) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto sent = await(repository->sendTextAndWait(kTeamRoom, u"失敗也要看得到"_s, u"t4"_s));

    // Set before open(), which starts loading the boards at once. Nothing clears it before the
    // reload below, so it is expected to affect the first request alone.
    fault(u"GET"_s, u"/api/boards"_s, 503);
    open(sent, kDevBoard);
    ASSERT_TRUE(waitUntil([&] { return dialog->state().boardsFailed; }));
    drainEvents();
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"toTaskError"_s)->text().startsWith(u"無法載入看板："_s));
    EXPECT_TRUE(shown(u"toTaskReload"_s));
    // With no boards to choose from the form is hidden, leaving the error line and the reload
    // button.
    EXPECT_FALSE(shown(u"toTaskBoard"_s));
    EXPECT_FALSE(shown(u"toTaskName"_s));

    click(u"toTaskReload"_s);
    // detailLoaded() needs a chosen board and the test picks none, so the board given to open()
    // must have survived the failed load.
    ASSERT_TRUE(waitUntil([&] { return detailLoaded(); }));
    EXPECT_FALSE(dialog->state().error);

    // A refused send keeps the dialog open with what was entered.
    fault(u"POST"_s, u"/api/mirt/messages/"_s + sent.id + u"/to-task"_s, 500);
    dialog->findChild<QLineEdit*>(u"toTaskName"_s)->setText(u"改過的名字"_s);
    click(u"toTaskSubmit"_s);
    // Waits for the end of the sending as well as for the error, because the button is expected to
    // be enabled again below.
    ASSERT_TRUE(waitUntil([&] { return dialog->state().error.has_value() && !dialog->state().submitting; }));
    EXPECT_TRUE(dialog->state().error->startsWith(u"傳入失敗："_s)) << dialog->state().error->toStdString();
    EXPECT_EQ(dialog->findChild<QLineEdit*>(u"toTaskName"_s)->text(), u"改過的名字"_s);
    EXPECT_TRUE(submit()->isEnabled());
    dialog->reject();
}

}  // namespace to_task_dialog_test
