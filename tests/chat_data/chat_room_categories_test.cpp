/*
 * Drives the room category holder and the remembered category filter through a signed-in session,
 * with a test server answering requests and frames pushed over the socket. Each test builds its
 * own rig, whose start must run before the holders are used, because it signs in, listens to both
 * and waits for the first fetch. Replies can be queued or held on a path, so a push, a sign-out or
 * a second call can be placed between a request and its answer. Most checks then read the shown
 * categories, the place of the uncategorised chip, or the stored filter.
 */
#include "chat_state_rig.h"
#include "features/chat/providers/mirt_room_categories.h"

using namespace Qt::StringLiterals;
using namespace chat_state_test;

namespace {

const QString kOrder = u"/api/mirt/categories/order"_s;
const QString kCategories = u"/api/mirt/categories"_s;
// The trailing 1 is the id of the profile that start signs in, so this is that user's own key.
const QString kFilterKey = u"mirt_room_category_filter_1"_s;

struct Cat {
    qint64 id;
    qint64 sort;
};

QJsonArray cats(const QList<Cat>& list) {
    QJsonArray out;
    for (const auto& c : list) out.append(category(c.id, u"分類%1"_s.arg(c.id), c.sort));
    return out;
}

QString pushed(const QList<Cat>& list, qint64 after) {
    MirtWsRoomCategories p;
    for (const auto& c : list) p.categories.append(MirtRoomCategoryView{c.id, u"分類%1"_s.arg(c.id), c.sort});
    p.uncategorizedAfter = after;
    return frame(p);
}

// "id:sort" of each shown category, in display order.
QStringList shownOf(const MirtRoomCategoriesState& state) {
    QStringList out;
    for (const auto& c : state.categories) out.append(u"%1:%2"_s.arg(c.id).arg(c.sort));
    return out;
}

// Drops the category that create returns, so that it fits the same table as the changes returning
// nothing. The task is taken by value, so this coroutine owns it until it ends.
QCoro::Task<void> withoutResult(QCoro::Task<std::optional<MirtRoomCategoryView>> task) {
    co_await std::move(task);
}

// A session whose server holds the given categories, with both holders watched.
class CategoryRig : public StateRig {
public:
    // The profile and the order route give the same categories, so the first fetch changes nothing
    // unless a test queued another reply beforehand. The route reads the members at each request,
    // not a copy made here.
    void start(const QList<Cat>& list, qint64 after) {
        serverCategories = cats(list);
        serverAfter = after;
        http.on("GET", kOrder, [this](const TestRequest&) {
            return TestReply::data(QJsonObject{{u"categories"_s, serverCategories},
                                               {u"uncategorizedAfter"_s, serverAfter}});
        });
        signIn(profile(1, {{u"categories"_s, serverCategories}, {u"uncategorizedAfter"_s, after}}));
        // The subscriptions are kept in members, so both providers stay listened for as long as
        // the rig lives.
        watchBoth();
        // The first fetch of the build has ended.
        ASSERT_TRUE(waitUntil([&] { return orderReads() == 1; }));
        // The count above only shows that the request arrived, not that its answer was applied.
        fence();
    }
    void watchBoth() {
        listWatch = container->listen(mirtRoomCategoriesProvider, [](const auto&, const auto&) {});
        filterWatch = container->listen(mirtSelectedRoomCategoryProvider, [](const auto&, const auto&) {});
    }
    MirtRoomCategoriesState state() { return container->read(mirtRoomCategoriesProvider); }
    std::shared_ptr<MirtRoomCategories> holder() { return container->notifier(mirtRoomCategoriesProvider); }
    std::optional<qint64> filter() { return container->read(mirtSelectedRoomCategoryProvider); }
    std::shared_ptr<MirtSelectedRoomCategory> filterHolder() {
        return container->notifier(mirtSelectedRoomCategoryProvider);
    }
    // Counts by path alone, so a PUT of a reorder is included along with the fetches.
    qsizetype orderReads() { return http.requestsTo(kOrder).size(); }

    QJsonArray serverCategories;
    qint64 serverAfter = 0;
    Subscription listWatch;
    Subscription filterWatch;
};

TEST(RoomCategoriesTest, ACreatedCategoryKeepsTheUncategorisedChipWhereItBelongs) {
    struct Case {
        const char* name;
        QList<Cat> before;
        qint64 after;
        Cat created;
        qint64 afterCreate;
        QList<qint64> chips;
    };
    // The chip's place is a sort value: it stands after the categories whose sort is not greater.
    // With sorts 1 and 2 and a place of 2 it is last, so a new sort of 5 moves the place to 5;
    // with a place of 1 it stays between. With no categories the old 3 becomes 0, which puts the
    // chip before sort 1. The chip's own id is -1.
    const QList<Case> cases{
        {"the first category puts the chip first", {}, 3, {1, 1}, 0, {-1, 1}},
        {"a chip that stood last stays last", {{1, 1}, {2, 2}}, 2, {3, 5}, 5, {1, 2, 3, -1}},
        {"a chip between categories stays", {{1, 1}, {2, 2}}, 1, {3, 3}, 1, {1, -1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CategoryRig rig;
        rig.start(c.before, c.after);
        rig.http.enqueue("POST", kCategories,
                         TestReply::data(category(c.created.id, u"新 分類"_s, c.created.sort)));
        // The outer spaces go and the inner run of space, tab and space becomes one space, as the
        // name sent to the server shows below.
        const auto created = await(rig.holder()->create(u"  新 \t 分類 "_s));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->id, c.created.id);
        EXPECT_EQ(rig.http.requestsTo(kCategories).last().json()[u"name"_s], u"新 分類"_s);
        EXPECT_EQ(rig.holder()->uncategorizedAfter(), c.afterCreate);
        EXPECT_EQ(rig.holder()->chipOrder(), c.chips);
    }
}

TEST(RoomCategoriesTest, APushDuringACreateWinsAndTheCreateStillAnswers) {
    CategoryRig rig;
    rig.start({{1, 1}}, 1);
    rig.connect();
    rig.http.enqueue("POST", kCategories, heldReply(TestReply::data(category(2, u"乙"_s, 2))));
    auto create = rig.holder()->create(u"乙"_s);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kCategories) == 1; }));
    // The push already holds category 2, with sort 1, while the held answer says sort 2. Applying
    // that answer afterwards would duplicate the category or undo the newer order.
    rig.push({pushed({{2, 1}, {1, 2}}, 0)});
    rig.http.release(kCategories);
    const auto created = await(std::move(create));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, 2);
    EXPECT_EQ(shownOf(rig.state()), (QStringList{u"2:1"_s, u"1:2"_s}));
    EXPECT_EQ(rig.holder()->uncategorizedAfter(), 0);
}

TEST(RoomCategoriesTest, AReorderShowsAtOnceWithPositionsAndAClampedChip) {
    struct Case {
        const char* name;
        QList<qint64> ids;
        int index;
        QStringList optimistic;
        qint64 after;
    };
    // Sorts are the 1-based places in the given ids, unknown ones included: in 5, 99, 7 the 99
    // uses up place 2, so 7 gets 3. The chip index is limited to the number of ids given, so 10
    // becomes 3 even though only two categories are known.
    const QList<Case> cases{
        {"an unknown id still uses its place", {5, 99, 7}, 1, {u"5:1"_s, u"7:3"_s}, 1},
        {"the chip index is clamped", {7, 5, 99}, 10, {u"7:1"_s, u"5:2"_s}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CategoryRig rig;
        rig.start({{5, 1}, {7, 2}}, 0);
        rig.http.enqueue("PUT", kOrder, heldReply(TestReply::data(cats({{7, 1}, {5, 2}}))));
        auto reorder = rig.holder()->reorder(c.ids, c.index);
        // Nothing is awaited between the call and this read, so the new order must be in place by
        // the time reorder first suspends.
        EXPECT_EQ(shownOf(rig.state()), c.optimistic);
        EXPECT_EQ(rig.state().uncategorizedAfter, c.after);
        EXPECT_TRUE(rig.state().reordering);
        ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOrder) == 1; }));
        const auto sent = rig.http.requestsTo(kOrder).last().json().toObject();
        EXPECT_EQ(sent[u"uncategorizedIndex"_s].toInteger(), c.after);

        // One reorder at a time: another one now is ignored.
        await(rig.holder()->reorder({5, 7}, 0));
        rig.fence();
        EXPECT_EQ(rig.http.requestsTo(kOrder).size(), 2);  // the first fetch and the one reorder

        rig.http.release(kOrder);
        await(std::move(reorder));
        // The server's list replaces the optimistic one, so in the first case 7 moves ahead of 5.
        // The answer carries no chip place, and the optimistic one stays.
        EXPECT_EQ(shownOf(rig.state()), (QStringList{u"7:1"_s, u"5:2"_s}));
        EXPECT_EQ(rig.state().uncategorizedAfter, c.after);
        EXPECT_FALSE(rig.state().reordering);
    }
}

// A failed reorder puts the previous order back, unless a push was applied meanwhile; either
// way the state is fetched again.
TEST(RoomCategoriesTest, AFailedReorderRollsBackUnlessSomethingNewerCame) {
    for (const bool pushMeanwhile : {false, true}) {
        SCOPED_TRACE(pushMeanwhile);
        CategoryRig rig;
        rig.start({{5, 1}, {7, 2}}, 2);
        rig.connect();
        rig.http.enqueue("PUT", kOrder, heldReply(TestReply::error(500, u"壞了"_s)));
        // The follow-up fetch is held as well, otherwise its answer could replace the rolled back
        // order before the checks see it.
        rig.http.enqueue("GET", kOrder, heldReply(TestReply::data(QJsonObject{
                                            {u"categories"_s, cats({{5, 1}, {7, 2}, {9, 3}})},
                                            {u"uncategorizedAfter"_s, 3}})));
        auto reorder = rig.holder()->reorder({7, 5}, 0);
        ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOrder) == 1; }));
        // Category 8 and the chip place 1 occur neither in the starting state nor in the fetched
        // one, so the checks can tell which of the three is shown.
        if (pushMeanwhile) rig.push({pushed({{7, 1}, {5, 2}, {8, 3}}, 1)});
        rig.http.release(kOrder);
        EXPECT_EQ(errorText([&] { await(std::move(reorder)); }), u"壞了"_s);
        EXPECT_EQ(shownOf(rig.state()), pushMeanwhile ? (QStringList{u"7:1"_s, u"5:2"_s, u"8:3"_s})
                                                      : (QStringList{u"5:1"_s, u"7:2"_s}));
        EXPECT_EQ(rig.state().uncategorizedAfter, pushMeanwhile ? 1 : 2);
        EXPECT_FALSE(rig.state().reordering);

        ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOrder) == 1; }));
        rig.http.release(kOrder);
        // Category 9 exists only in the fetched answer, so seeing it last proves that the fetch
        // was applied.
        ASSERT_TRUE(waitUntil([&] { return rig.state().categories.size() == 3 &&
                                           rig.state().categories.last().id == 9; }));
        EXPECT_EQ(rig.state().uncategorizedAfter, 3);
    }
}

TEST(RoomCategoriesTest, AFetchIsSharedOnlyWhenItBeganAfterTheLastReady) {
    CategoryRig rig;
    rig.start({{1, 1}}, 0);
    rig.connect();
    rig.http.enqueue("GET", kOrder, heldReply(TestReply::data(QJsonObject{{u"categories"_s, cats({{1, 1}})}})));
    auto first = rig.holder()->refresh();
    auto joined = rig.holder()->refresh();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOrder) == 1; }));

    // The ready's own refresh cannot join the fetch that began before it.
    rig.http.enqueue("GET", kOrder, heldReply(TestReply::data(QJsonObject{{u"categories"_s, cats({{1, 1}, {2, 2}})}})));
    rig.push({ready()});
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOrder) == 2; }));
    // This call began after the ready, so it joins the ready's fetch. The total of three is the
    // one from start, the one shared by the first two calls, and the ready's.
    auto afterReady = rig.holder()->refresh();
    rig.fence();
    EXPECT_EQ(rig.orderReads(), 3);

    // One release answers both held fetches. The older one lists only category 1, and must not end
    // up as the final state.
    rig.http.release(kOrder);
    await(std::move(first));
    await(std::move(joined));
    await(std::move(afterReady));
    EXPECT_EQ(shownOf(rig.state()), (QStringList{u"1:1"_s, u"2:2"_s}));
}

TEST(RoomCategoriesTest, SignedOutEveryChangeFailsAndLateAnswersAreDropped) {
    CategoryRig rig;
    rig.start({{1, 1}}, 0);
    rig.http.enqueue("POST", kCategories, heldReply(TestReply::data(category(2, u"乙"_s, 2))));
    auto create = rig.holder()->create(u"乙"_s);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kCategories) == 1; }));
    rig.signOut();
    rig.http.release(kCategories);
    // A create overtaken by the sign-out ends without a category and without an error, unlike one
    // begun while signed out, which throws.
    EXPECT_EQ(await(std::move(create)), std::nullopt);
    EXPECT_TRUE(rig.state().categories.isEmpty());

    auto holder = rig.holder();
    // The table holds functions rather than tasks, so each change starts only inside its own check
    // and its error is caught there.
    const QList<std::pair<const char*, std::function<QCoro::Task<void>()>>> changes{
        {"create", [&] { return withoutResult(holder->create(u"丙"_s)); }},
        {"rename", [&] { return holder->rename(1, u"丙"_s); }},
        {"remove", [&] { return holder->remove(1); }},
        {"reorder", [&] { return holder->reorder({1}, 0); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorText([&] { await(change()); }), u"尚未登入"_s);
    }
    // A refresh while signed out is no error: it ends quietly and sends no request.
    const auto reads = rig.orderReads();
    await(holder->refresh());
    EXPECT_EQ(rig.orderReads(), reads);
}

TEST(RoomCategoriesTest, RenameAndDeleteApplyTheAnswerAndAFailedFirstFetchIsReported) {
    CategoryRig rig;
    // Queued before start, so this reply answers the first fetch ahead of the standing route. The
    // failure is reported rather than thrown, and the categories from the profile stay.
    rig.http.enqueue("GET", kOrder, TestReply::error(500, u"壞了"_s));
    rig.start({{1, 1}, {2, 2}}, 1);
    EXPECT_EQ(rig.caught, QStringList{u"初始化抓取聊天室分類失敗"_s});
    EXPECT_EQ(shownOf(rig.state()), (QStringList{u"1:1"_s, u"2:2"_s}));  // the profile's

    rig.http.enqueue("PATCH", kCategories + u"/2"_s, TestReply::data(category(2, u"新名"_s, 2)));
    await(rig.holder()->rename(2, u" 新名 "_s));
    EXPECT_EQ(rig.state().categories.last().name, u"新名"_s);
    // The answer to a delete carries no category, so the holder has to drop the entry by the id it
    // was asked to remove.
    rig.http.enqueue("DELETE", kCategories + u"/1"_s, TestReply::data(QJsonValue::Null));
    await(rig.holder()->remove(1));
    EXPECT_EQ(shownOf(rig.state()), QStringList{u"2:2"_s});
}

// ---- the remembered filter ----

TEST(SelectedRoomCategoryTest, TheFilterIsRememberedPerUserAndFollowsTheCategories) {
    CategoryRig rig;
    // Stored before the sign-in, so the filter's first read already finds it.
    rig.preferences->values.insert(kFilterKey, qint64(2));
    rig.start({{1, 1}, {2, 2}}, 0);
    rig.connect();
    EXPECT_EQ(rig.filter(), 2);

    // A category that goes reads as all rooms but stays remembered, and comes back with it.
    rig.push({pushed({{1, 1}}, 0)});
    EXPECT_EQ(rig.filter(), std::nullopt);
    EXPECT_EQ(rig.preferences->values.value(kFilterKey), QVariant(qint64(2)));
    rig.push({pushed({{1, 1}, {2, 2}}, 0)});
    EXPECT_EQ(rig.filter(), 2);

    // Selecting what is remembered writes nothing.
    const int writes = rig.preferences->writes;
    rig.filterHolder()->select(2);
    EXPECT_EQ(rig.preferences->writes, writes);

    // The uncategorised filter goes with the last category, and so does its key.
    rig.filterHolder()->select(kMirtUncategorizedChipId);
    EXPECT_EQ(rig.filter(), kMirtUncategorizedChipId);
    EXPECT_EQ(rig.preferences->values.value(kFilterKey), QVariant(qint64(-1)));
    rig.push({pushed({}, 0)});
    EXPECT_EQ(rig.filter(), std::nullopt);
    // The filter reads as none at once, but the key may be removed only after pending events have
    // run.
    drainEvents();
    EXPECT_FALSE(rig.preferences->values.contains(kFilterKey));
    // Unlike category 2 above, the uncategorised filter was forgotten, so a new category does not
    // bring it back.
    rig.push({pushed({{3, 1}}, 0)});
    EXPECT_EQ(rig.filter(), std::nullopt);

    rig.filterHolder()->select(std::nullopt);  // already none: nothing more is written
    rig.signOut();
    EXPECT_EQ(rig.filter(), std::nullopt);
}

TEST(SelectedRoomCategoryTest, AnUnreadableOrForeignStoredValueReadsAsAllRooms) {
    for (const bool failReads : {false, true}) {
        SCOPED_TRACE(failReads);
        CategoryRig rig;
        // The stored value is text although category 2 exists, so even a successful read must not
        // select it. Only a failing read is reported; a value of the wrong type is passed over
        // silently.
        rig.preferences->values.insert(kFilterKey, u"2"_s);
        rig.preferences->failReads = failReads;
        rig.start({{1, 1}, {2, 2}}, 0);
        EXPECT_EQ(rig.filter(), std::nullopt);
        EXPECT_EQ(rig.caught.contains(u"讀取聊天室分類篩選失敗"_s), failReads);
    }
}

}  // namespace
