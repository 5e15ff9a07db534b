// The to-do bar of a conversation against the development back end: what it counts and lists,
// the order it keeps while open, read-only rooms, running updates and cancelling.
#include "features/chat/providers/mirt_blocks.h"
#include "features/todos/mirt_set_todo_state.h"
#include "features/todos/mirt_todo_bar.h"
#include "todo_rig.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace todo_bar_test {

// Holds what the tests share: the bar under test and the ids it asked to jump to. Each test calls
// start() and then showBar(); until showBar() has run, bar is null and summary(), check() and
// widget() must not be called, as they go straight through it.
class TodoBarTest : public TodoRig {
protected:
    // Both providers are watched before a test makes its first to-do, so later changes in the room
    // and in the busy set are followed from the start. Callers assert the returned repository
    // before they dereference it.
    std::shared_ptr<MirtChatRepository> start() {
        auto repository = signInAs(u"ana"_s);
        watch(mirtRoomTodosProvider(kTeamRoom));
        watch(mirtTodoBusyProvider);
        return repository;
    }
    // The room's detail applied (the bar takes its order only then) and the bar shown.
    MirtTodoBar* showBar(MirtChatRepository& repository, bool readOnly = false) {
        await(repository.roomDetail(kTeamRoom, false, true));
        // Built before its holder shows, as the conversation builds it: the bar decides its own
        // visibility.
        auto* holder = new QWidget(&page);
        // The holder belongs to page, so it lives as long as the page does and no test deletes it.
        holder->resize(480, 320);
        // The jump callback only records the id. A test reads jumps to learn which row was
        // followed, without any conversation to scroll.
        bar = new MirtTodoBar(*container, kTeamRoom, readOnly, [this](const QString& id) { jumps << id; }, holder);
        bar->resize(480, 300);
        holder->show();
        return bar;
    }
    // Reads the label's text anew at each call, so it can be polled inside waitUntil while updates
    // come in.
    QString summary() { return bar->findChild<QLabel*>(u"todoBarSummary"_s)->text(); }
    // Gives null while the row does not exist yet, which is why tests wait on it before they touch
    // the box.
    QCheckBox* check(const QString& id) { return bar->findChild<QCheckBox*>(u"todoBarCheck_"_s + id); }
    QWidget* widget(const QString& key) { return bar->findChild<QWidget*>(key); }

    MirtTodoBar* bar = nullptr;
    QStringList jumps;
};

// Covers two ways to have nothing to show: a room without to-dos, and a room whose one to-do comes
// from a blocked member.
TEST_F(TodoBarTest, NoToDosOrOnlyABlockedMembersShowNoBar) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    showBar(*repository);
    // The room's (empty) to-do list has arrived before the bar is judged.
    ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomTodosProvider(kTeamRoom)).valueOrNull().has_value(); }));
    // A bar that must stay hidden cannot be waited for, since the condition already holds. Pending
    // events are run first so that a wrong show would have happened by the time of the check.
    drainEvents();
    EXPECT_FALSE(bar->isVisible());

    // Cleo writes, ana makes it a to-do, then blocks her.
    const auto cleos = postAs(u"cleo"_s, u"cleo 的事"_s);
    // Seeing the bar appear first matters: otherwise the hidden bar below could just mean that the
    // to-do never arrived.
    setTodo(*repository, cleos.id, MirtTodoState::open);
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    // The to-do itself is left open here; the block alone has to make the bar disappear.
    await(container->notifier(mirtBlocksProvider)->block(*cleos.senderId));
    EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
}

TEST_F(TodoBarTest, TheSummaryCountsOpenToDosAndSaysWhenAllAreDone) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto a = makeTodo(*repository, u"一"_s);
    const auto b = makeTodo(*repository, u"二"_s);
    const auto c = makeTodo(*repository, u"三"_s);
    // One of three is done before the bar is built, so its first summary must already read 2 open
    // of 3.
    setTodo(*repository, c.id, MirtTodoState::done);
    showBar(*repository);
    ASSERT_TRUE(waitUntil([&] { return summary() == u"2 項未完成（共 3）"_s; })) << summary().toStdString();
    // With a and b done the open count falls from 2 to 0 while the total stays 3, and the wording
    // changes to the all-done form.
    setTodo(*repository, a.id, MirtTodoState::done);
    setTodo(*repository, b.id, MirtTodoState::done);
    EXPECT_TRUE(waitUntil([&] { return summary() == u"全部完成（共 3）"_s; })) << summary().toStdString();
    // Done rows are struck and faded.
    bar->setExpanded(true);
    drainEvents();
    auto* line = bar->findChild<QLabel*>(u"todoBarLine_"_s + a.id);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->font().strikeOut());
    // The margin of 0.01 absorbs the rounding of a stored alpha value.
    EXPECT_NEAR(line->palette().color(QPalette::WindowText).alphaF(), 0.6, 0.01);
}

// Ticking a row must not move it under the pointer; the new order is taken only when the bar is
// closed and opened again.
TEST_F(TodoBarTest, ATickedRowStaysInPlaceWhileOpenAndSortsLastAfterReopening) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto first = makeTodo(*repository, u"先做"_s);
    const auto second = makeTodo(*repository, u"再做"_s);
    showBar(*repository);
    // The bar shows itself once the room's to-dos are loaded; a click before that hits nothing.
    ASSERT_TRUE(waitUntil([&] { return shown(u"todoBar"_s); }));
    click(u"todoBar"_s);
    ASSERT_TRUE(waitUntil([&] {
        return bar->expanded() && bar->shownIds().size() == 2 && check(bar->shownIds().first());
    }));
    // The order is taken from the bar instead of assumed from creation, so the test holds
    // whichever to-do the bar lists first.
    const auto order = bar->shownIds();
    const QString top = order.first();
    // The position is kept as well as the order, since a row could keep its index and still shift
    // on screen.
    const int topY = widget(u"todoBarItem_"_s + top)->y();

    click(u"todoBarCheck_"_s + top);
    ASSERT_TRUE(waitUntil([&] { return check(top) && check(top)->isChecked(); }));
    // Gives a late re-sort the chance to happen before the order is compared.
    drainEvents();
    EXPECT_EQ(bar->shownIds(), order);
    EXPECT_EQ(widget(u"todoBarItem_"_s + top)->y(), topY);
    EXPECT_EQ(summary(), u"1 項未完成（共 2）"_s);

    // The first click closes the bar and the second opens it again, which is when the ticked row
    // moves to the end.
    click(u"todoBar"_s);
    click(u"todoBar"_s);
    drainEvents();
    EXPECT_EQ(bar->shownIds().last(), top);
    EXPECT_NE(first.id, second.id);
}

TEST_F(TodoBarTest, ReadOnlyDisablesTickAssignAndCancelButARowStillJumps) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto todo = makeTodo(*repository, u"封存前的事"_s);
    // The to-do is made while the repository can still write; read-only is a flag of the bar
    // alone.
    showBar(*repository, true);
    bar->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return check(todo.id) != nullptr; }));
    EXPECT_FALSE(check(todo.id)->isEnabled());
    EXPECT_FALSE(widget(u"todoBarAssign_"_s + todo.id)->isEnabled());
    EXPECT_FALSE(widget(u"todoBarRemove_"_s + todo.id)->isEnabled());

    // The row's text is the one part that must still react, and it hands the to-do's own id to the
    // jump callback.
    click(u"todoBarText_"_s + todo.id);
    EXPECT_EQ(jumps, QStringList{todo.id});
    EXPECT_FALSE(bar->expanded()) << "the bar closes before it jumps";
}

TEST_F(TodoBarTest, ARunningUpdateDisablesItsRowAndASecondChangeAnswersFalseQuietly) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto todo = makeTodo(*repository, u"慢慢來"_s);
    showBar(*repository);
    bar->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return check(todo.id) != nullptr; }));
    // Status 0 is left out of the fault's body, so the request is only delayed by 5000 ms and not
    // told to fail.
    fault(u"PUT"_s, u"/api/mirt/messages/"_s + todo.id + u"/todo"_s, 0, 5000);

    // Counted before the click, so that any growth afterwards shows the server's delay has been
    // put on the clock. Advancing earlier would leave that delay still to run, and the update
    // would not finish.
    const int timers = clock.pendingTimers();
    click(u"todoBarCheck_"_s + todo.id);
    ASSERT_TRUE(waitUntil([&] { return repository->isTodoBusy(todo.id) && !check(todo.id)->isEnabled(); }));
    // The server holds the request (its delay is on the clock) before time moves on.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));
    EXPECT_FALSE(widget(u"todoBarAssign_"_s + todo.id)->isEnabled());
    EXPECT_FALSE(widget(u"todoBarRemove_"_s + todo.id)->isEnabled());
    // A change without a state, sent while the first is still running, must come back false
    // instead of queueing or failing loudly.
    EXPECT_FALSE(await(mirtSetTodoState(&page, repository, todo, std::nullopt)));

    clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return !repository->isTodoBusy(todo.id) && check(todo.id) && check(todo.id)->isEnabled(); }));
    EXPECT_TRUE(check(todo.id)->isChecked());
    // An empty notice shows that the refused second change told the user nothing.
    EXPECT_EQ(notice(), QString());
}

TEST_F(TodoBarTest, MyOwnTickOfAnEveryoneMustFinishToDoShowsTickedAndPlain) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    // Assigned to both ana and Ben in the mode where all must finish, so one person's tick cannot
    // complete it.
    const auto todo = makeTodo(*repository, u"大家都要做"_s, QList<qint64>{repository->myId(), ben}, MirtTodoDoneMode::all);
    // Sent as ana, this settles her part only. Her box shows ticked, but with Ben's part
    // outstanding the line is not struck and the summary still counts 1 open of 1.
    setTodo(*repository, todo.id, MirtTodoState::done);
    showBar(*repository);
    bar->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return check(todo.id) && check(todo.id)->isChecked(); }));
    EXPECT_FALSE(bar->findChild<QLabel*>(u"todoBarLine_"_s + todo.id)->font().strikeOut());
    EXPECT_EQ(summary(), u"1 項未完成（共 1）"_s);
}

TEST_F(TodoBarTest, CancelTakesEffectAtOnceWithoutADialog) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto keep = makeTodo(*repository, u"留著"_s);
    const auto drop = makeTodo(*repository, u"不要了"_s);
    showBar(*repository);
    bar->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return widget(u"todoBarRemove_"_s + drop.id) != nullptr; }));
    click(u"todoBarRemove_"_s + drop.id);
    // Comparing the whole list proves both halves at once: the cancelled row is gone and the other
    // one stays.
    ASSERT_TRUE(waitUntil([&] { return bar->shownIds() == QList<QString>{keep.id}; }));
    EXPECT_FALSE(shown(u"confirmDialog"_s));
    EXPECT_EQ(notice(), QString());
}

}  // namespace todo_bar_test
