// Reactions sent by one runner per message and emoji, to-do changes one at a time per message,
// the rooms' to-do lists, the user's own to-dos with their preload, and the to-do providers.
#include "chat_repository_rig.h"

#include "features/auth/models/auth_state.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "foundation/state/provider_container.h"

namespace chat_repo_test::todos_test {

const QString kReactPath = u"/api/mirt/messages/5/reaction"_s;
const QString kTodoPath = u"/api/mirt/messages/5/todo"_s;
const QString kDetailPath = u"/api/mirt/rooms/10"_s;
const QString kMyTodosPath = u"/api/mirt/todos"_s;
const QString kThumb = u"👍"_s;

// A message of room 10 with a to-do of the given version, assigned to the user when mine.
MirtMessageView todoMsg(const QString& id, qint64 ver, bool done = false, bool mine = true) {
    auto m = msg(id, 10);
    MirtTodoView todo;
    todo.setAt = u"2026-01-01T00:00:00.000Z"_s;
    todo.setBy = 2;
    todo.assignees = {MirtTodoAssignee{mine ? 1 : 3, mine ? u"Ana"_s : u"Cy"_s, std::nullopt}};
    if (done) todo.doneAt = u"2026-01-01T00:00:01.000Z"_s;
    m.todo = todo;
    m.todoVer = ver;
    return m;
}

QString updateFrame(const MirtMessageView& m) { return frame(MirtWsUpdate{m}); }

QStringList todoTexts(const QList<MirtMessageView>& list) {
    QStringList out;
    for (const auto& m : list) out.append(m.id + u":v"_s + QString::number(m.todoVer) + (m.isTodoDone() ? u":done"_s : u""_s));
    return out;
}

class TodosTest : public ::testing::Test {
protected:
    // Message 5 of room 10, stored.
    void storeMessage(MirtMessageView m) { await(rig.db.upsertMessages({m}, 1)); }
    MirtMessageView stored(const QString& id) { return *await(rig.db.messageById(id)); }

    // Answers each reaction post with message 5 as the server would change it.
    void serveReactions() {
        rig.http.on("PUT", kReactPath, [this](const TestRequest& request) {
            const auto body = request.json().toObject();
            served.reactVer += 1;
            served.reactions = mirtApplyReaction(served.reactions, 1, body.value(u"emoji"_s).toString(),
                                                 body.value(u"on"_s).toBool())->reactions;
            return TestReply::data(QJsonObject{{u"message"_s, served.toJson().toJsonObject()}});
        });
    }
    QList<bool> sentWishes() const {
        QList<bool> wishes;
        for (const auto& r : rig.http.requestsTo(kReactPath)) wishes.append(r.json().toObject().value(u"on"_s).toBool());
        return wishes;
    }

    RepoRig rig;
    MirtMessageView served = msg(u"5"_s, 10);
};

// ---- reactions ----

TEST_F(TodosTest, TogglesInOneTurnSendOneRequestAndAWishChangedInFlightIsSentAfter) {
    storeMessage(served);
    serveReactions();
    const auto base = msg(u"5"_s, 10);

    // Three toggles in one turn: on, off, on. The first two return once superseded.
    auto first = rig.repo->react(base, kThumb);
    auto second = rig.repo->react(base, kThumb);
    auto third = rig.repo->react(base, kThumb);
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    EXPECT_EQ(sentWishes(), QList<bool>{true});
    EXPECT_TRUE(mirtReactionHas(stored(u"5"_s).reactions, kThumb, 1));

    // Only the last wish of a turn goes out, also when it differs from the first.
    rig.http.clearRequests();
    auto off = rig.repo->react(base, kThumb, false);
    auto onAgain = rig.repo->react(base, kThumb, true);
    await(std::move(off));
    await(std::move(onAgain));
    EXPECT_EQ(sentWishes(), QList<bool>{true});
    EXPECT_TRUE(mirtReactionHas(stored(u"5"_s).reactions, kThumb, 1));

    // A removal asked while the add is in flight goes out after it; the overlay shows it meanwhile.
    rig.http.clearRequests();
    served.reactVer += 1;
    served.reactions = mirtApplyReaction(served.reactions, 1, u"🎉"_s, true)->reactions;
    rig.http.enqueue("PUT", kReactPath,
                     heldReply(TestReply::data(QJsonObject{{u"message"_s, served.toJson().toJsonObject()}})));
    auto add = rig.repo->react(base, u"🎉"_s, true);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kReactPath) == 1; }));
    auto remove = rig.repo->react(base, u"🎉"_s, false);
    await(std::move(add));
    EXPECT_FALSE(mirtReactionHas(rig.repo->withReactionOverlay(stored(u"5"_s)).reactions, u"🎉"_s, 1));
    rig.http.release(kReactPath);
    await(std::move(remove));
    EXPECT_EQ(sentWishes(), (QList<bool>{true, false}));
    const auto after = stored(u"5"_s);
    EXPECT_FALSE(mirtReactionHas(after.reactions, u"🎉"_s, 1));
    EXPECT_EQ(rig.repo->withReactionOverlay(after), after) << "no wish left over";
}

TEST_F(TodosTest, AFailedReactionFallsBackToTheStoredReactions) {
    struct Case {
        const char* name;
        TestReply reply;
        bool notFriend;
    };
    const Case cases[] = {
        {"server error", TestReply::error(500, u"壞了"_s), false},
        {"no longer friends", TestReply::error(403, u"你們已不是好友"_s, u"mirt-not-friend"_s), true},
    };
    storeMessage(served);
    QList<qint64> notFriend;
    auto sub = rig.repo->notFriendRooms().listen([&](qint64 room) { notFriend.append(room); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notFriend.clear();
        rig.http.enqueue("PUT", kReactPath, heldReply(c.reply));
        auto reacting = rig.repo->react(msg(u"5"_s, 10), kThumb);
        ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kReactPath) == 1; }));
        EXPECT_TRUE(mirtReactionHas(rig.repo->withReactionOverlay(stored(u"5"_s)).reactions, kThumb, 1))
            << "shown at once";
        rig.http.release(kReactPath);
        EXPECT_THROW(await(std::move(reacting)), ApiError);
        EXPECT_EQ(rig.repo->withReactionOverlay(stored(u"5"_s)), stored(u"5"_s));
        drainEvents();
        EXPECT_EQ(notFriend, c.notFriend ? QList<qint64>{10} : QList<qint64>{});
    }
}

TEST_F(TodosTest, AFullOrRecalledMessageSendsNothing) {
    auto full = served;
    for (int i = 0; i < kMirtReactionKindsMax; ++i) full.reactions.append(MirtReactionView{u"e%1"_s.arg(i), {2}});
    storeMessage(full);
    EXPECT_THROW(await(rig.repo->react(full, kThumb)), MirtReactionKindsFull);
    EXPECT_EQ(rig.repo->withReactionOverlay(full), full);
    // Joining one of the twenty is fine; it is the 21st kind that is refused.
    serveReactions();
    served = full;
    await(rig.repo->react(full, u"e3"_s));
    EXPECT_EQ(sentWishes(), QList<bool>{true});

    auto recalled = msg(u"6"_s, 10);
    recalled.recalledAt = u"2026-01-01T00:00:01.000Z"_s;
    await(rig.repo->react(recalled, kThumb));
    EXPECT_TRUE(rig.http.requestsTo(u"/api/mirt/messages/6/reaction"_s).isEmpty());
}

// ---- to-do changes ----

TEST_F(TodosTest, AnIdenticalChangeSharesTheRequestAndAnotherOneIsBusy) {
    storeMessage(served);
    QList<QSet<QString>> busy;
    auto sub = rig.repo->watchTodoBusy().listen([&](const QSet<QString>& ids) { busy.append(ids); });
    const auto answer = todoMsg(u"5"_s, 1);
    rig.http.enqueue("PUT", kTodoPath,
                     heldReply(TestReply::data(QJsonObject{{u"message"_s, answer.toJson().toJsonObject()}})));

    MirtSetTodoBody open;
    open.state = MirtTodoState::open;
    open.ver = 0;
    MirtSetTodoBody assign = open;
    assign.assignees = QList<qint64>{1};
    auto first = rig.repo->setTodo(u"5"_s, open);
    auto same = rig.repo->setTodo(u"5"_s, open);
    EXPECT_THROW(await(rig.repo->setTodo(u"5"_s, assign)), MirtTodoBusy);
    EXPECT_TRUE(rig.repo->isTodoBusy(u"5"_s));
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kTodoPath) == 1; }));
    rig.http.release(kTodoPath);

    EXPECT_EQ(await(std::move(first)), answer);
    EXPECT_EQ(await(std::move(same)), answer);
    EXPECT_EQ(rig.http.requestsTo(kTodoPath).size(), 1);
    EXPECT_FALSE(rig.repo->isTodoBusy(u"5"_s));
    EXPECT_EQ(stored(u"5"_s).todoVer, 1);
    ASSERT_TRUE(waitUntil([&] { return busy.size() >= 3; }));
    EXPECT_EQ(busy, (QList<QSet<QString>>{{}, {u"5"_s}, {}}));
}

TEST_F(TodosTest, AConflictStoresTheServersCopyBeforeTheCallerHearsOfIt) {
    storeMessage(served);
    const auto current = todoMsg(u"5"_s, 3, true);
    QJsonObject answer{{u"message"_s, u"待辦已被其他人更新，請重新確認"_s},
                       {u"statusMessage"_s, u"mirt-todo-conflict"_s},
                       {u"data"_s, QJsonObject{{u"message"_s, current.toJson().toJsonObject()}}}};
    rig.http.enqueue("PUT", kTodoPath, TestReply::json(answer, 409));
    MirtSetTodoBody done;
    done.state = MirtTodoState::done;
    done.ver = 1;
    try {
        await(rig.repo->setTodo(u"5"_s, done));
        FAIL() << "no conflict";
    } catch (const MirtTodoConflict& conflict) {
        EXPECT_EQ(conflict.message(), u"待辦已被其他人更新，請重新確認"_s);
    }
    EXPECT_EQ(stored(u"5"_s).todoVer, 3);
    EXPECT_TRUE(stored(u"5"_s).isTodoDone());
    EXPECT_FALSE(rig.repo->isTodoBusy(u"5"_s));
    EXPECT_EQ(await(rig.repo->latestTodoMessage(served)).todoVer, 3) << "the dialog reopens on it";
}

// ---- room to-dos and my to-dos ----

TEST_F(TodosTest, AToDoUpdatePushedDuringADetailFetchSurvivesItsAnswer) {
    rig.serverRooms = {room(10)};
    rig.connect();
    rig.push({ready(), backlog({})});
    QList<QStringList> seen;
    auto sub = rig.repo->watchTodos(10).listen([&](const QList<MirtMessageView>& l) { seen.append(todoTexts(l)); });
    EXPECT_EQ(seen, QList<QStringList>{QStringList{}}) << "empty before any detail";

    MirtRoomDetailRes detail;
    detail.room = room(10);
    detail.todos = {todoMsg(u"5"_s, 1), todoMsg(u"4"_s, 1)};
    rig.http.enqueue("GET", kDetailPath, heldReply(TestReply::data(detail.toJson().toJsonObject())));
    auto fetching = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    auto cleared = msg(u"4"_s, 10);
    cleared.todoVer = 2;  // the to-do was removed
    rig.push({updateFrame(todoMsg(u"5"_s, 2, true)), updateFrame(todoMsg(u"7"_s, 1)), updateFrame(cleared)});
    rig.http.release(kDetailPath);
    await(std::move(fetching));

    EXPECT_EQ(todoTexts(rig.repo->todosOf(10)), (QStringList{u"7:v1"_s, u"5:v2:done"_s}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen.last(), todoTexts(rig.repo->todosOf(10)));
    EXPECT_EQ(rig.repo->findTodoMessage(10, u"5"_s)->todoVer, 2);

    // Later updates keep the cached list current.
    rig.push({updateFrame(todoMsg(u"7"_s, 2, true))});
    EXPECT_EQ(todoTexts(rig.repo->todosOf(10)), (QStringList{u"7:v2:done"_s, u"5:v2:done"_s}));
}

// A room changed without its new state: a room whose to-dos are cached is fetched again even
// when it is not open; one without is only refreshed in the list.
TEST_F(TodosTest, ARoomChangeWithoutTheRoomRefetchesARoomWhoseToDosAreCached) {
    rig.serverRooms = {room(10), room(11)};
    rig.connect();
    rig.push({ready(), backlog({})});
    MirtRoomDetailRes detail;
    detail.room = room(10);
    detail.todos = {todoMsg(u"5"_s, 1)};
    rig.http.on("GET", kDetailPath, [&](const TestRequest&) {
        return TestReply::data(detail.toJson().toJsonObject());
    });
    await(rig.repo->roomDetail(10));
    ASSERT_EQ(todoTexts(rig.repo->todosOf(10)), QStringList{u"5:v1"_s});
    ASSERT_FALSE(rig.socket->focusedRoom().has_value());

    detail.todos = {todoMsg(u"5"_s, 2, true)};
    const auto listed = rig.http.requestsTo(u"/api/mirt/rooms"_s).size();
    rig.push({frame(MirtWsRoom{std::nullopt, 11, false}), frame(MirtWsRoom{std::nullopt, 10, false})});
    ASSERT_TRUE(waitUntil([&] { return todoTexts(rig.repo->todosOf(10)) == QStringList{u"5:v2:done"_s}; }))
        << todoTexts(rig.repo->todosOf(10)).join(u' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.http.requestsTo(u"/api/mirt/rooms"_s).size() > listed; }))
        << "room 11 refreshes the list";
    EXPECT_TRUE(rig.http.requestsTo(u"/api/mirt/rooms/11"_s).isEmpty());
}

TEST_F(TodosTest, MyToDosLoadOnceAndKeepWhatChangedMeanwhile) {
    rig.serverRooms = {room(10)};
    // The preload at ready fails quietly here; the test loads by hand.
    rig.http.on("GET", kMyTodosPath, [](const TestRequest&) { return TestReply::error(403, u"不可用"_s); });
    rig.connect();
    rig.push({ready(), backlog({})});
    ASSERT_TRUE(waitUntil([&] { return rig.reported.contains(u"連線後載入我的待辦失敗"_s); }));
    rig.http.clearRequests();

    MirtMyTodosRes answer;
    answer.open = {todoMsg(u"5"_s, 1), todoMsg(u"3"_s, 1, false, false)};
    answer.rooms = {MirtTodoRoomName{10, u"Room 10"_s}};
    rig.http.enqueue("GET", kMyTodosPath, heldReply(TestReply::data(answer.toJson().toJsonObject())));
    auto load = rig.repo->loadMyTodos();
    auto joined = rig.repo->loadMyTodos();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMyTodosPath) == 1; }));
    rig.push({updateFrame(todoMsg(u"6"_s, 1))});
    rig.http.release(kMyTodosPath);
    await(std::move(load));
    await(std::move(joined));

    const auto state = rig.repo->myTodos();
    EXPECT_EQ(rig.http.requestsTo(kMyTodosPath).size(), 1);
    EXPECT_TRUE(state.loaded);
    EXPECT_EQ(todoTexts(state.items), (QStringList{u"6:v1"_s, u"5:v1"_s})) << "another's to-do left out";
    EXPECT_EQ(state.roomNames, (QHash<qint64, QString>{{10, u"Room 10"_s}}));

    // A room change asks again one second later, once.
    rig.http.on("GET", kMyTodosPath, [answer](const TestRequest&) {
        return TestReply::data(answer.toJson().toJsonObject());
    });
    auto added = room(11);
    rig.push({frame(MirtWsRoom{added, 11, false}), frame(MirtWsRoom{added, 11, false})});
    const int waiting = rig.clock.pendingTimers();
    rig.clock.advance(999);
    // The second's timer still waits: nothing was asked early.
    EXPECT_EQ(rig.clock.pendingTimers(), waiting);
    EXPECT_EQ(rig.http.requestsTo(kMyTodosPath).size(), 1);
    rig.clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return todoTexts(rig.repo->myTodos().items) == QStringList{u"5:v1"_s}; }));
    EXPECT_EQ(rig.http.requestsTo(kMyTodosPath).size(), 2);

    // Leaving a room takes its to-dos along; a reconnect loads the list again.
    rig.push({frame(MirtWsRoom{std::nullopt, 10, true})});
    EXPECT_TRUE(rig.repo->myTodos().items.isEmpty());
    EXPECT_TRUE(rig.repo->myTodos().loaded);
    rig.push({ready()});
    ASSERT_TRUE(waitUntil([&] { return rig.http.requestsTo(kMyTodosPath).size() == 3; }));
}

TEST_F(TodosTest, MyToDosKeepTheNamesOfRoomsTheListHides) {
    rig.connect();
    rig.push({ready(), backlog({})});
    ASSERT_TRUE(waitUntil([&] { return rig.repo->myTodos().loaded; }));
    auto hidden = room(12);
    hidden.name = u"秘密"_s;
    hidden.hidden = true;
    rig.push({frame(MirtWsRoom{hidden, 12, false})});
    EXPECT_EQ(rig.repo->myTodos().roomNames.value(12), u"秘密"_s);
}

TEST_F(TodosTest, ThePreloadTriesThreeTimesPerConnectionAndStopsForGoodOnA403) {
    rig.serverRooms = {room(10)};
    for (int i = 0; i < 4; ++i) rig.http.enqueue("GET", kMyTodosPath, TestReply::error(500, u"壞了"_s));
    rig.http.enqueue("GET", kMyTodosPath, TestReply::error(403, u"不可用"_s));
    const auto asked = [&] { return rig.http.requestsTo(kMyTodosPath).size(); };
    rig.connect();
    rig.push({ready(), backlog({})});
    ASSERT_TRUE(waitUntil([&] { return asked() == 1; }));
    for (int attempt = 2; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return rig.reported.count(u"連線後載入我的待辦失敗"_s) == attempt - 1; }));
        rig.clock.advance(9'999);
        drainEvents();
        EXPECT_EQ(asked(), attempt - 1);
        rig.clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return asked() == attempt; }));
    }
    ASSERT_TRUE(waitUntil([&] { return rig.reported.count(u"連線後載入我的待辦失敗"_s) == 3; }));
    rig.clock.advance(10'000);
    drainEvents();
    EXPECT_EQ(asked(), 3) << "three attempts per connection";

    rig.push({ready()});  // the next connection tries again: 500, then 403
    ASSERT_TRUE(waitUntil([&] { return asked() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return rig.reported.count(u"連線後載入我的待辦失敗"_s) == 4; }));
    rig.clock.advance(10'000);
    ASSERT_TRUE(waitUntil([&] { return asked() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return rig.reported.count(u"連線後載入我的待辦失敗"_s) == 5; }));
    rig.clock.advance(10'000);
    rig.push({ready()});
    drainEvents();
    EXPECT_EQ(asked(), 5) << "a 403 ends preloading";
}

TEST_F(TodosTest, DisposalEndsTheWatchesAndTheRequestsInFlight) {
    storeMessage(served);
    int ended = 0;
    const auto done = [&] { ++ended; };
    auto todos = rig.repo->watchTodos(10).listen([](const auto&) {}, {}, done);
    auto busy = rig.repo->watchTodoBusy().listen([](const auto&) {}, {}, done);
    auto mine = rig.repo->watchMyTodos().listen([](const auto&) {}, {}, done);
    const auto unanswered = heldReply(TestReply::data(QJsonObject{{u"message"_s, served.toJson().toJsonObject()}}));
    rig.http.enqueue("PUT", kReactPath, unanswered);
    rig.http.enqueue("PUT", kTodoPath, unanswered);
    auto reacting = rig.repo->react(served, kThumb);
    auto changing = rig.repo->setTodo(u"5"_s, {});
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kReactPath) == 1 && rig.http.heldCount(kTodoPath) == 1; }));

    await(rig.repo->dispose());
    EXPECT_EQ(ended, 3);
    // The screens ignore this one error; a cut request must not surface as anything else.
    EXPECT_THROW(await(std::move(reacting)), MirtChatDisposed);
    EXPECT_THROW(await(std::move(changing)), MirtChatDisposed);
    EXPECT_THROW(await(rig.repo->react(msg(u"5"_s, 10), kThumb)), MirtChatDisposed);
    EXPECT_THROW(await(rig.repo->setTodo(u"5"_s, {})), MirtChatDisposed);
}

// ---- providers ----

TEST_F(TodosTest, ProvidersFollowTheRepositoryAndAreEmptyWithoutOne) {
    {
        ProviderContainer signedOut({mirtChatRepositoryProvider.overrideWithValue(nullptr)});
        EXPECT_EQ(signedOut.read(mirtMyTodoOpenCountProvider), 0);
        EXPECT_EQ(signedOut.read(mirtMyTodosProvider).value(), MirtMyTodosState{});
        EXPECT_TRUE(signedOut.read(mirtTodoBusyProvider).value().isEmpty());
        EXPECT_TRUE(signedOut.read(mirtRoomTodosProvider(10)).value().isEmpty());
    }

    MirtMyTodosRes answer;
    auto ticked = todoMsg(u"4"_s, 1);
    ticked.todo->assignees[0].doneAt = u"2026-01-01T00:00:02.000Z"_s;
    ticked.todo->doneMode = MirtTodoDoneMode::all;
    auto fromCy = todoMsg(u"6"_s, 1);
    fromCy.senderId = 3;
    answer.open = {todoMsg(u"5"_s, 1), fromCy, todoMsg(u"3"_s, 1, false, false), ticked};
    answer.done = {todoMsg(u"2"_s, 1, true)};
    rig.http.on("GET", kMyTodosPath, [answer](const TestRequest&) {
        return TestReply::data(answer.toJson().toJsonObject());
    });
    MirtMeRes me;
    me.user.id = 1;
    auto blocks = std::make_shared<MirtBlocks>(nullptr, std::make_shared<MirtBlockPending>(), 1,
                                               std::make_shared<qint64>(0), 1, AuthState::authenticated(me));
    ProviderContainer container({mirtChatRepositoryProvider.overrideWithValue(rig.repo),
                                 mirtBlocksProvider.overrideWith([blocks](Ref) { return blocks; })});
    QList<int> counts;
    auto sub = container.listen(mirtMyTodoOpenCountProvider,
                                [&](const std::optional<int>&, const int& count) { counts.append(count); });
    EXPECT_EQ(container.read(mirtMyTodoOpenCountProvider), 0);
    await(rig.repo->loadMyTodos());
    ASSERT_TRUE(waitUntil([&] { return !counts.isEmpty() && counts.last() == 2; }))
        << "only the open ones assigned to the user and not ticked by them";
    EXPECT_TRUE(container.read(mirtMyTodosProvider).value().loaded);
    // Blocking Cy hides the to-do Cy wrote.
    ASSERT_TRUE(blocks->syncFromServer(blocks->syncToken(), {3}));
    EXPECT_EQ(container.read(mirtMyTodoOpenCountProvider), 1);
}

}  // namespace chat_repo_test::todos_test
