// The my-to-dos page against the development back end: its groups, the filters and their
// counts, the empty and failed states, and loads that overlap.
#include "features/todos/my_todos_screen.h"
#include "todo_rig.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace my_todos_test {

// Sets up the page on top of the rig: start() signs in, showScreen() builds the page and settle()
// brings it up to date. The helpers then read the page through the object names of its widgets.
// screen is null until showScreen() has run, so those helpers must not be called earlier.
class MyTodosTest : public TodoRig {
protected:
    // Tests check the returned repository before they use it, because the sign-in may yield none.
    std::shared_ptr<MirtChatRepository> start(const QString& handle = u"ana"_s) {
        auto repository = signInAs(handle);
        watch(mirtMyTodosProvider);
        return repository;
    }
    MyTodosScreen* showScreen() {
        // Stands in for opening a room: each tap is noted as "room/message id" for the test to
        // compare.
        screen = new MyTodosScreen(*container, [this](qint64 room, const QString& id) {
            opened << QString::number(room) + u"/"_s + id;
        }, &page);
        screen->resize(520, 680);
        screen->show();
        return screen;
    }
    // A provider without a value yet counts as not loaded.
    bool loaded() { return container->read(mirtMyTodosProvider).valueOrNull().value_or(MirtMyTodosState{}).loaded; }
    // The page has settled on the repository's list as it stands now.
    void settle(MirtChatRepository& repository) {
        // Loads the repository first, then waits for the page too, since the page runs a load of
        // its own. A failed assertion here leaves only this helper, not the test that called it.
        await(repository.loadMyTodos());
        ASSERT_TRUE(waitUntil([&] { return loaded() && !screen->loading(); }));
        drainEvents();
    }
    // Gives an empty text while the label is missing or hidden, which keeps "no count yet" apart
    // from a count of "0".
    QString count(const QString& filter) {
        auto* label = screen->findChild<QLabel*>(u"todoCount_"_s + filter);
        return label && label->isVisibleTo(screen) ? label->text() : QString();
    }
    std::map<QString, QString> counts() {
        return {{u"all"_s, count(u"all"_s)}, {u"mine"_s, count(u"mine"_s)}, {u"set"_s, count(u"set"_s)},
                {u"none"_s, count(u"none"_s)}};
    }
    // Removes every fault a test has set, through the development server's own control route,
    // which wants the control token as a header.
    void clearFaults() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.del(u"/_dev/faults"_s, {}, options));
    }
    bool listed(const QString& id) { return shown(u"myTodo_"_s + id); }
    // The rows shown, top to bottom.
    QStringList rowsInOrder() {
        QList<QWidget*> rows;
        for (auto* w : screen->findChildren<QWidget*>()) {
            // The underscore matters: it keeps out the parts of a row, such as myTodoText_ and
            // myTodoCheck_.
            if (w->objectName().startsWith(u"myTodo_"_s) && w->isVisibleTo(screen)) rows << w;
        }
        // findChildren() does not promise the order on screen, so rows are sorted by position. y()
        // is relative to the parent, so this holds for rows that share one.
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList out;
        // Cuts off the seven characters of "myTodo_", which leaves the to-do's id.
        for (auto* w : rows) out << w->objectName().mid(7);
        return out;
    }
    // For checks where the order of the rows does not matter.
    QSet<QString> rowSet() {
        const auto rows = rowsInOrder();
        return QSet<QString>(rows.begin(), rows.end());
    }
    QString text(const QString& key) {
        auto* label = screen->findChild<QLabel*>(key);
        return label ? label->text() : QString();
    }

    MyTodosScreen* screen = nullptr;
    QStringList opened;
};

// The to-do is assigned to Ana and Ben and needs both ticks. With Ana's alone it is neither open
// for her nor done, so it belongs in the waiting group and in none of the counts.
TEST_F(MyTodosTest, MyOwnTickOfAnEveryoneMustFinishToDoWaitsForOthersAndCountsNowhere) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    const auto todo = makeTodo(*repository, u"大家都要交週報"_s, QList<qint64>{repository->myId(), ben}, MirtTodoDoneMode::all);
    setTodo(*repository, todo.id, MirtTodoState::done);  // my own tick; Ben's is still missing
    showScreen();
    settle(*repository);

    auto* header = screen->findChild<QWidget*>(u"myTodosWaitingToggle"_s);
    ASSERT_TRUE(header && header->isVisibleTo(screen));
    EXPECT_EQ(header->accessibleName(), u"我已完成，等待他人（1）"_s);
    EXPECT_TRUE(listed(todo.id)) << "the waiting group is open at first";
    EXPECT_TRUE(shown(u"myTodosEmpty"_s)) << "and the open part is empty";
    // The one waiting to-do is listed, yet all four chips say 0.
    const std::map<QString, QString> none{{u"all"_s, u"0"_s}, {u"mine"_s, u"0"_s}, {u"set"_s, u"0"_s}, {u"none"_s, u"0"_s}};
    EXPECT_EQ(counts(), none);

    // The group was open, so this click folds it and its row disappears.
    click(u"myTodosWaitingToggle"_s);
    drainEvents();
    EXPECT_FALSE(listed(todo.id));
}

// Uses three to-dos that overlap in who set them and who must do them, so that each filter picks a
// different selection. Choosing a filter changes the rows but must leave the counts alone.
TEST_F(MyTodosTest, AFilterNarrowsTheRowsWhileEveryChipKeepsItsCount) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const qint64 me = repository->myId();
    const auto mine = makeTodo(*repository, u"我負責的"_s, QList<qint64>{me});
    const auto unassigned = makeTodo(*repository, u"沒人負責"_s);
    // Ben both posts this message and makes it a to-do, so it is assigned to Ana without being set
    // by her.
    const auto bens = postAs(u"ben"_s, u"Ben 交代的"_s);
    MirtSetTodoBody body;
    body.state = MirtTodoState::open;
    body.assignees = QList<qint64>{me};
    setTodoAs(u"ben"_s, bens.id, body);
    showScreen();
    settle(*repository);

    // "mine" holds Ana's own and Ben's, "set" holds the two Ana made, "none" the unassigned one.
    // The three add up to 5 and not 3, because two of the to-dos fall under two filters each.
    const std::map<QString, QString> expected{{u"all"_s, u"3"_s}, {u"mine"_s, u"2"_s}, {u"set"_s, u"2"_s}, {u"none"_s, u"1"_s}};
    ASSERT_EQ(counts(), expected);
    EXPECT_EQ(rowsInOrder().size(), 3);

    click(u"todoFilter_mine"_s);
    drainEvents();
    EXPECT_EQ(screen->filter(), MirtTodoFilter::mine);
    EXPECT_EQ(rowSet(), (QSet<QString>{mine.id, bens.id}));
    EXPECT_EQ(counts(), expected);
    EXPECT_TRUE(shown(u"myTodoMine_"_s + mine.id)) << "the badge of a to-do assigned to me";

    click(u"todoFilter_none"_s);
    drainEvents();
    EXPECT_EQ(rowsInOrder(), QStringList{unassigned.id});
    click(u"todoFilter_set"_s);
    drainEvents();
    EXPECT_EQ(rowSet(), (QSet<QString>{mine.id, unassigned.id}));

    // A tap on a row opens the message in its room.
    click(u"myTodo_"_s + unassigned.id);
    EXPECT_EQ(opened, QStringList{QString::number(kTeamRoom) + u"/"_s + unassigned.id});
}

// Covers a list where everything is done: the empty text of the open part, the folded done group,
// its order, and the way back to open.
TEST_F(MyTodosTest, WithOnlyDoneToDosTheOpenPartSaysSoAndTheDoneGroupListsNewestFirst) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto first = makeTodo(*repository, u"先完成的"_s);
    const auto second = makeTodo(*repository, u"後完成的"_s);
    setTodo(*repository, first.id, MirtTodoState::done);
    // Puts a minute between the two completions, so that newest first has only one right order.
    clock.advance(60'000);
    setTodo(*repository, second.id, MirtTodoState::done);
    showScreen();
    settle(*repository);

    EXPECT_TRUE(shown(u"myTodosEmpty"_s));
    EXPECT_EQ(text(u"myTodosEmptyText"_s), u"沒有未完成的待辦"_s);
    auto* done = screen->findChild<QWidget*>(u"myTodosDoneToggle"_s);
    ASSERT_TRUE(done && done->isVisibleTo(screen));
    EXPECT_EQ(done->accessibleName(), u"已完成（2）"_s);
    EXPECT_TRUE(rowsInOrder().isEmpty()) << "the done group starts collapsed";
    click(u"myTodosDoneToggle"_s);
    drainEvents();
    // The one completed a minute later comes first.
    EXPECT_EQ(rowsInOrder(), (QStringList{second.id, first.id}));
    // Done text is struck through.
    auto* line = screen->findChild<QLabel*>(u"myTodoText_"_s + first.id);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->font().strikeOut());

    // Unticking one from the page moves it back to the open part.
    click(u"myTodoCheck_"_s + first.id);
    // The order was second, first. Once unticked, the first one leads, because the open part
    // stands above the done group. The change takes a round trip to the server, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return rowsInOrder().first() == first.id && !shown(u"myTodosEmpty"_s); }));
}

// The faults are set before start(), as signing in already makes the repository load the list. A
// count of 50 leaves enough failures for repeated attempts until clearFaults() ends them.
TEST_F(MyTodosTest, ChipsShowNoCountsBeforeTheFirstLoadAndAFailedFirstLoadOffersARetry) {
    // Every load of the list fails, the repository's own first one too.
    control(u"/_dev/faults"_s, QJsonObject{{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/todos"_s},
                                           {u"status"_s, 503}, {u"count"_s, 50}});
    const auto repository = start();
    ASSERT_TRUE(repository);
    showScreen();
    ASSERT_TRUE(waitUntil([&] { return screen->failed() && !screen->loading(); }));
    drainEvents();
    EXPECT_TRUE(shown(u"myTodosRetry"_s));
    EXPECT_FALSE(shown(u"myTodosList"_s));
    EXPECT_EQ(text(u"myTodosFailedText"_s), u"讀取失敗"_s);
    EXPECT_EQ(notice(), QString()) << "no list was shown, so no snackbar";
    // Blank and not "0": before a successful load the number of to-dos is unknown.
    const std::map<QString, QString> blank{{u"all"_s, {}}, {u"mine"_s, {}}, {u"set"_s, {}}, {u"none"_s, {}}};
    EXPECT_EQ(counts(), blank);
    // The accessible name leaves the count out as well; after the load it carries one, even when
    // it is 0.
    EXPECT_EQ(screen->findChild<QWidget*>(u"todoFilter_all"_s)->accessibleName(), u"全部"_s);

    clearFaults();
    click(u"myTodosRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return loaded() && !screen->loading(); }));
    drainEvents();
    EXPECT_FALSE(screen->failed());
    EXPECT_TRUE(shown(u"myTodosList"_s));
    EXPECT_EQ(count(u"all"_s), u"0"_s);
    EXPECT_EQ(screen->findChild<QWidget*>(u"todoFilter_mine"_s)->accessibleName(), u"指派給我，0 項"_s);
}

// Differs from a failed first load in that a list is already on screen: it has to stay, and the
// failure is told in a snackbar instead of the failed page.
TEST_F(MyTodosTest, AFailedReloadKeepsTheListAndTellsOnce) {
    const auto repository = start();
    ASSERT_TRUE(repository);
    const auto todo = makeTodo(*repository, u"留在畫面上"_s);
    showScreen();
    settle(*repository);
    ASSERT_TRUE(listed(todo.id));

    fault(u"GET"_s, u"/api/mirt/todos"_s, 500, 3000);
    // Taken before the click, so that a higher number shows that the server has the request and
    // its delay is running. Advancing the clock earlier would not count towards that delay.
    const int timers = clock.pendingTimers();
    click(u"myTodosRefresh"_s);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));  // the server holds it
    EXPECT_TRUE(screen->loading());
    EXPECT_FALSE(screen->findChild<QToolButton*>(u"myTodosRefresh"_s)->isEnabled());
    // A second load meanwhile shares the running one.
    const int before = screen->loadAttempt();
    spawn(screen->load());
    drainEvents();
    // The attempt number rises by one even for a call that joins the running load.
    EXPECT_EQ(screen->loadAttempt(), before + 1);

    clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return done && !screen->loading(); }));
    EXPECT_TRUE(screen->failed());
    EXPECT_TRUE(listed(todo.id)) << "the list stays";
    // Compares only the start; the reason after the colon is left open.
    EXPECT_TRUE(notice().startsWith(u"重新整理待辦失敗："_s)) << notice().toStdString();
}

// Two loads overlap: Ana's is held for 2 seconds and then fails, Ben's is held for 8. The end of
// the older one must neither clear the busy state nor show a failure, since both now belong to the
// newer load.
TEST_F(MyTodosTest, AnOlderLoadEndingLateChangesNothingWhileTheNewerRuns) {
    const auto repository = start(u"ana"_s);
    ASSERT_TRUE(repository);
    showScreen();
    settle(*repository);
    // Ana's next load is held and then refused; a sign-in as Ben starts the page's next load,
    // which is held longer.
    fault(u"GET"_s, u"/api/mirt/todos"_s, 500, 2000);
    const int timers = clock.pendingTimers();
    click(u"myTodosRefresh"_s);
    // Ana's request has to reach the server before the next fault is set, so that each load meets
    // the fault meant for it.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));
    const int anasAttempt = screen->loadAttempt();
    // Status 0 goes with a delay alone here: Ben's load is expected to end without a failure.
    fault(u"GET"_s, u"/api/mirt/todos"_s, 0, 8000);
    await(auth()->signInWithToken(devserver_e2e::sessionToken(*dev, clock, u"ben"_s)));
    ASSERT_TRUE(waitUntil([&] { return screen->loadAttempt() > anasAttempt; }));

    clock.advance(2000);  // Ana's load ends, failing or cut off
    drainEvents();
    EXPECT_TRUE(screen->loading()) << "only the latest load ends the busy state";
    EXPECT_FALSE(screen->failed());
    // Ben's load is held until 8 s after it reached the server.
    for (int i = 0; i < 12 && screen->loading(); ++i) {
        // Ben's request may have arrived before or after the 2 seconds passed, so 6 to 8 more
        // steps are needed, and 12 leave some room. The short wait after each step gives the reply
        // real time to arrive.
        clock.advance(1000);
        waitUntil([&] { return !screen->loading(); }, 200);
    }
    EXPECT_FALSE(screen->loading());
    EXPECT_FALSE(screen->failed());
}

}  // namespace my_todos_test
