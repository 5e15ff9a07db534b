// The to-do assignment dialog against the development back end: the limit, the mode sent, the
// search, departed assignees, changes by others, conflicts and a room whose members fail to load.
#include "features/todos/mirt_todo_assign_dialog.h"
#include "todo_rig.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace todo_assign_dialog_test {

MirtMemberView assignRuleMember(qint64 id, QString name, QString email) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.email = std::move(email);
    return m;
}

MirtTodoAssignee assignRuleAssignee(qint64 id, QString name) {
    MirtTodoAssignee a;
    a.id = id;
    a.name = std::move(name);
    return a;
}

TEST(TodoAssignRows, MeFirstAQueryOnNameOrMailAndFormerMembersOncePerPersonUnfiltered) {
    MirtTodoAssignState state;
    // Person 7 is in both lists under different names and person 2 is still a member. Former
    // members are therefore 7 and 8: the base assignees come first, then those only in the current
    // to-do, and 7 takes the newer name.
    state.baseAssignees = {assignRuleAssignee(7, u"舊名"_s), assignRuleAssignee(2, u"Ben"_s)};
    MirtTodoView todo;
    todo.assignees = {assignRuleAssignee(8, u"Gone"_s), assignRuleAssignee(7, u"新名"_s)};
    state.current.todo = todo;
    const QList<MirtMemberView> members = {assignRuleMember(1, u"Ana"_s, u"ana@x.test"_s),
                                           assignRuleMember(2, u"Ben"_s, u"ben@x.test"_s),
                                           assignRuleMember(3, u"Cleo"_s, u"CLEO@partner.test"_s)};
    // The last argument is my own id. It moves 3 to the front and leaves the others in their
    // order, giving 3, 1, 2.
    auto rows = mirtTodoAssignRows(state, members, 3);
    QList<qint64> ids;
    for (const auto& m : rows.members) ids << m.id;
    EXPECT_EQ(ids, (QList<qint64>{3, 1, 2}));
    ASSERT_EQ(rows.formerMembers.size(), 2);
    EXPECT_EQ(rows.formerMembers[0].id, 7);
    EXPECT_EQ(rows.formerMembers[0].name, u"新名"_s);
    EXPECT_EQ(rows.formerMembers[1].id, 8);

    // The spaces around the query are ignored. Only Cleo's mail contains the word, so a name alone
    // would not have matched.
    state.search = u"  partner "_s;
    rows = mirtTodoAssignRows(state, members, 3);
    ASSERT_EQ(rows.members.size(), 1);
    EXPECT_EQ(rows.members[0].id, 3);
    EXPECT_EQ(rows.formerMembers.size(), 2) << "former members are not filtered";
    // With an empty member list each assignee would look departed, here 7, 2 and 8, so no former
    // members are given until the members are known.
    EXPECT_TRUE(mirtTodoAssignRows(state, {}, 3).formerMembers.isEmpty()) << "none while the members are unknown";
}

class TodoAssignDialogTest : public TodoRig {
protected:
    // Returns once the rows can be clicked. A failed ASSERT leaves this helper but not the calling
    // test, which then goes on without a ready dialog.
    void open(const MirtMessageView& message) {
        spawn(showMirtTodoAssignDialog(&page, container->handle(), message));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && shown(u"todoAssignSave"_s); }));
        // The room's members (or their failure) are in.
        ASSERT_TRUE(waitUntil([&] {
            // A hidden loading line is not enough by itself: there must also be a checkbox or the
            // failure label, so both outcomes of loading the members end the wait.
            return !shown(u"todoAssignLoading"_s) && dialog()->findChildren<QCheckBox*>().size() +
                                                             dialog()->findChildren<QLabel*>(u"todoAssignMembersFailed"_s).size() > 0;
        }));
    }
    // Looked up again on each call, so it gives null when the page holds no dialog. The helpers
    // below that use the result directly need an open one.
    MirtTodoAssignDialog* dialog() { return page.findChild<MirtTodoAssignDialog*>(); }
    QWidget* find(const QString& key) { return dialog() ? dialog()->findChild<QWidget*>(key) : nullptr; }
    bool saveEnabled() { return find(u"todoAssignSave"_s)->isEnabled(); }
    // Read from the accessible name, so the test depends on the sentence as a whole and not on how
    // the footer is built up.
    QString footer() { return find(u"todoAssignFooter"_s)->accessibleName(); }
    QString noticeText() {
        auto* n = dialog()->findChild<QLabel*>(u"todoAssignNotice"_s);
        // A hidden notice counts as empty, so text left in the label from earlier is not taken for
        // a current notice.
        return n->isVisible() ? n->text() : QString();
    }
    bool ticked(const QString& key) {
        // The row and its checkbox have separate names: clicks go to the row, such as assignee_7,
        // and the tick is read from assignee_7_check. A missing row also gives false, so check
        // find(key) where the difference matters.
        auto* box = dialog()->findChild<QCheckBox*>(key + u"_check"_s);
        return box && box->isChecked();
    }
    void search(const QString& text) {
        dialog()->findChild<QLineEdit*>(u"todoAssignSearch"_s)->setText(text);
        drainEvents();
    }
    MirtMessageView stored(MirtChatRepository& repository, const QString& id) {
        return await(repository.latestTodoMessage(*repository.findTodoMessage(kTeamRoom, id)));
    }
    // Watches the room's to-dos and loads its detail before a dialog opens, since the tests look
    // up to-dos and members of this room.
    std::shared_ptr<MirtChatRepository> start() {
        auto repository = signInAs(u"ana"_s);
        watch(mirtRoomTodosProvider(kTeamRoom));
        await(repository->roomDetail(kTeamRoom, false, true));
        return repository;
    }
};

TEST_F(TodoAssignDialogTest, OnePersonIsSavedWithModeAnyWhateverTheChooserSaid) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const auto sent = await(repository->sendTextAndWait(kTeamRoom, u"還不是待辦"_s, u"c-one"_s));
    open(sent);
    // The message is still an ordinary one, so the footer warns that saving will make it a to-do.
    EXPECT_EQ(footer(), u"已選 0 人・儲存後會設為待辦"_s);
    click(u"assignee_"_s + QString::number(ben));
    drainEvents();
    EXPECT_TRUE(ticked(u"assignee_"_s + QString::number(ben)));
    EXPECT_FALSE(find(u"todoDoneMode"_s)->isVisible()) << "the chooser shows from two people on";
    // The state keeps the mode "all" although the chooser is hidden for one person. The change to
    // "any" shows up in what is saved, not in the dialog's state.
    EXPECT_EQ(dialog()->state().doneMode, MirtTodoDoneMode::all);
    click(u"todoAssignSave"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The dialog's end and the repository's list of to-dos are waited for separately, because the
    // list may learn of the new to-do later.
    ASSERT_TRUE(waitUntil([&] { return repository->findTodoMessage(kTeamRoom, sent.id).has_value(); }));
    const auto saved = *repository->findTodoMessage(kTeamRoom, sent.id);
    ASSERT_TRUE(saved.todo);
    EXPECT_EQ(saved.todo->doneMode, MirtTodoDoneMode::any);
    ASSERT_EQ(saved.todo->assignees.size(), 1);
    EXPECT_EQ(saved.todo->assignees.first().id, ben);
}

TEST_F(TodoAssignDialogTest, ASearchFindsNobodyOrHidesTheChooserBehindASummary) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    // Two assignees, because the chooser is hidden for fewer, and the mode "all", so the footer's
    // summary has a definite mode to name.
    const auto todo = makeTodo(*repository, u"兩人負責"_s, QList<qint64>{repository->myId(), ben}, MirtTodoDoneMode::all);
    open(todo);
    EXPECT_TRUE(find(u"todoDoneMode"_s)->isVisible());
    EXPECT_TRUE(find(u"assignee_"_s + QString::number(repository->myId())));

    search(u"nobody-here"_s);
    EXPECT_TRUE(shown(u"todoAssignEmpty"_s));
    EXPECT_EQ(dialog()->findChild<QLabel*>(u"todoAssignEmpty"_s)->text(), u"找不到成員"_s);
    EXPECT_FALSE(find(u"todoDoneMode"_s)->isVisible());
    auto* action = dialog()->findChild<QPushButton*>(u"todoDoneModeAction"_s);
    EXPECT_TRUE(action->isVisible());
    EXPECT_EQ(action->text(), u"清除搜尋"_s);
    // The search hides rows but leaves the selection alone: nobody is listed, yet two people are
    // still chosen and the mode is still told.
    EXPECT_EQ(footer(), u"已選 2 人・結案方式：全部人完成才結案"_s);

    // The "@" cannot match the name Ben, so finding him proves that the mail is searched.
    search(u"BEN@"_s);  // e-mail, any case
    EXPECT_TRUE(find(u"assignee_"_s + QString::number(ben)));
    EXPECT_FALSE(find(u"assignee_"_s + QString::number(repository->myId())));

    click(u"todoDoneModeAction"_s);
    drainEvents();
    EXPECT_TRUE(dialog()->findChild<QLineEdit*>(u"todoAssignSearch"_s)->text().isEmpty());
    EXPECT_TRUE(find(u"todoDoneMode"_s)->isVisible());
}

TEST_F(TodoAssignDialogTest, ADepartedAssigneeStaysListedAfterUnticking) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 cleo = idOf(*repository, u"Cleo"_s);
    const auto todo = makeTodo(*repository, u"交給 Cleo"_s, QList<qint64>{cleo});
    // Cleo has to be assigned while still a member and removed afterwards. Loading the detail
    // again gives the dialog a member list without her, so she gets a "former_" row instead of an
    // "assignee_" one.
    await(repository->removeMember(kTeamRoom, cleo));
    await(repository->roomDetail(kTeamRoom, false, true));
    open(todo);
    const QString key = u"former_"_s + QString::number(cleo);
    ASSERT_TRUE(waitUntil([&] { return find(key) != nullptr; }));
    EXPECT_TRUE(ticked(key));
    EXPECT_FALSE(find(u"assignee_"_s + QString::number(cleo)));
    click(key);
    drainEvents();
    // Former rows come from the to-do's assignees, not from the current ticks. If unticking
    // removed the row, the user could not take the click back.
    ASSERT_TRUE(find(key));
    EXPECT_FALSE(ticked(key));
    click(key);
    drainEvents();
    EXPECT_TRUE(ticked(key));
}

TEST_F(TodoAssignDialogTest, AnotherMembersChangeFollowsUntilTheUserChangesSomething) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const qint64 cleo = idOf(*repository, u"Cleo"_s);
    const auto todo = makeTodo(*repository, u"誰來做"_s, QList<qint64>{ben});
    open(todo);
    MirtSetTodoBody change;
    change.assignees = QList<qint64>{ben, cleo};
    setTodoAs(u"ben"_s, todo.id, change);
    // Nothing has been changed in the dialog yet, so it takes over Ben's change silently and
    // offers no reload.
    ASSERT_TRUE(waitUntil([&] { return dialog()->state().selection == QList<qint64>{ben, cleo}; }));
    EXPECT_FALSE(find(u"todoAssignReload"_s)->isVisible());

    // From this click on the selection is the user's own. Ben's next change must not overwrite it,
    // so the dialog offers a reload instead.
    click(u"assignee_"_s + QString::number(repository->myId()));
    drainEvents();
    change.assignees = QList<qint64>{cleo};
    setTodoAs(u"ben"_s, todo.id, change);
    ASSERT_TRUE(waitUntil([&] { return find(u"todoAssignReload"_s)->isVisible(); }));
    // The user's tick is added at the end of the list, and Ben stays chosen although the server no
    // longer has him.
    EXPECT_EQ(dialog()->state().selection, (QList<qint64>{ben, cleo, repository->myId()}));
    click(u"todoAssignReload"_s);
    ASSERT_TRUE(waitUntil([&] {
        // Reloading gives up the user's edit as a whole: both the added tick and Ben are gone,
        // leaving what the server has.
        return dialog()->state().selection == QList<qint64>{cleo} && !find(u"todoAssignReload"_s)->isVisible();
    }));
    EXPECT_TRUE(ticked(u"assignee_"_s + QString::number(cleo)));
    EXPECT_FALSE(ticked(u"assignee_"_s + QString::number(ben)));
}

TEST_F(TodoAssignDialogTest, AStaleSaveReloadsTheAssigneesThenASecondSaveSucceeds) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const qint64 cleo = idOf(*repository, u"Cleo"_s);
    const auto todo = makeTodo(*repository, u"搶著改"_s, QList<qint64>{ben});
    open(todo);
    click(u"assignee_"_s + QString::number(cleo));
    drainEvents();
    MirtSetTodoBody change;
    change.assignees = QList<qint64>{repository->myId()};
    // Ben writes through his own client and the save is pressed without waiting for the dialog to
    // notice, so the save starts from an outdated version.
    const auto bens = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    const qint64 base = dialog()->state().baseVersion;
    await(bens->setTodo(todo.id, change));

    click(u"todoAssignSave"_s);
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"待辦已被其他人更新，已重新載入負責人，請確認後再儲存"_s; }))
        << noticeText().toStdString();
    // The conflict replaces the selection with Ben's choice and drops the user's tick on Cleo. The
    // dialog stays open, because the user has to confirm the new list with a second save.
    EXPECT_EQ(dialog()->state().selection, QList<qint64>{repository->myId()});
    EXPECT_GT(dialog()->state().baseVersion, base);
    EXPECT_FALSE(done);
    click(u"todoAssignSave"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(TodoAssignDialogTest, ASaveAfterTheToDoWasCancelledClosesAndSaysSo) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const auto todo = makeTodo(*repository, u"被取消的"_s, QList<qint64>{ben});
    open(todo);
    // An unsaved change is in place before the cancellation, so the save that follows has
    // something to write to a to-do that is gone.
    click(u"assignee_"_s + QString::number(repository->myId()));
    drainEvents();
    MirtSetTodoBody cancel;
    // An empty state is what cancels the to-do. The bodies that only change assignees leave this
    // field at its default.
    cancel.state = std::nullopt;
    setTodoAs(u"ben"_s, todo.id, cancel);
    click(u"todoAssignSave"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(notice(), u"其他人剛取消了這則待辦"_s);
}

TEST_F(TodoAssignDialogTest, MembersThatFailToLoadKeepSaveEnabled) {
    auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const auto todo = makeTodo(*repository, u"成員讀不到"_s, QList<qint64>{ben});
    // Set after the to-do is made, so that only the dialog's loading is hit. The count of 100
    // keeps the fault in force for repeated requests, and this test does not use start(), which
    // would load the detail beforehand.
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/rooms/10"_s}, {u"status"_s, 500}, {u"count"_s, 100}});
    open(todo);
    ASSERT_TRUE(waitUntil([&] { return shown(u"todoAssignMembersFailed"_s); }));
    EXPECT_EQ(dialog()->findChild<QLabel*>(u"todoAssignMembersFailed"_s)->text(), u"讀取成員失敗，請稍後再試"_s);
    // The chosen people come from the to-do itself, so the footer can count one and saving stays
    // possible without a member list.
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(footer(), u"已選 1 人"_s);
}

// The seeded room of 22 for the limit.
class TodoAssignLimitTest : public TodoRig {
protected:
    // Starts a server with its own seed before the test body signs in. It runs on the rig's clock,
    // so server and client agree on the time.
    TodoAssignLimitTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_TODOS_CROWD);
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
    }
};

TEST_F(TodoAssignLimitTest, TwentyCanBeSavedButNotTwentyOne) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    constexpr qint64 kCrowdRoom = 40;
    await(repository->roomDetail(kCrowdRoom, false, true));
    const auto members = await(repository->roomDetail(kCrowdRoom)).members;
    // The numbers below depend on this: without me, 22 members leave exactly the 21 needed to go
    // one over the limit.
    ASSERT_EQ(members.size(), 22);
    const auto sent = await(repository->sendTextAndWait(kCrowdRoom, u"大家的事"_s, u"c-crowd"_s));
    spawn(showMirtTodoAssignDialog(&page, container->handle(), sent));
    ASSERT_TRUE(waitUntil([&] {
        auto* d = page.findChild<MirtTodoAssignDialog*>();
        // Waiting for the last member's row means the list is there to its end before the clicks
        // begin.
        return d && d->findChild<QWidget*>(u"assignee_"_s + QString::number(members.last().id));
    }));
    auto* d = page.findChild<MirtTodoAssignDialog*>();
    QList<qint64> chosen;
    for (const auto& m : members) {
        if (m.id == repository->myId()) continue;
        QTest::mouseClick(d->findChild<QWidget*>(u"assignee_"_s + QString::number(m.id)), Qt::LeftButton);
        drainEvents();
        chosen << m.id;
        if (chosen.size() == 21) break;
    }
    auto* save = d->findChild<QPushButton*>(u"todoAssignSave"_s);
    // The 21st tick is accepted and shown, but saving is blocked and the footer names the limit,
    // so the user can choose whom to drop.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(d->findChild<QWidget*>(u"todoAssignFooter"_s)->accessibleName().contains(u"（最多 20 人）"_s));
    // A second click on the last person unticks them, going from 21 to 20, which is still allowed.
    QTest::mouseClick(d->findChild<QWidget*>(u"assignee_"_s + QString::number(chosen.last())), Qt::LeftButton);
    drainEvents();
    ASSERT_TRUE(save->isEnabled());
    EXPECT_FALSE(d->findChild<QWidget*>(u"todoAssignFooter"_s)->accessibleName().contains(u"最多"_s));
    save->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Asks the repository for the message's latest to-do, because sent was taken before the save
    // and carries no assignees.
    const auto saved = await(repository->latestTodoMessage(sent));
    ASSERT_TRUE(saved.todo);
    EXPECT_EQ(saved.todo->assignees.size(), 20);
}

}  // namespace todo_assign_dialog_test
