// The room timeline over a real repository and database: the window on open, its steps down,
// the trim, hidden senders and what a sign-out leaves.
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/room_timeline.h"

#include "chat_data/repository/chat_repository_rig.h"
#include "session/session_fixture.h"

namespace chat_repo_test {
namespace {

// Both ends count: timelineSpan(1071, 1120) holds 50 messages, and a from above to gives an empty
// list. The default sender 2 is not the signed-in user 1.
QList<MirtMessageView> timelineSpan(int from, int to, qint64 sender = 2) {
    QList<MirtMessageView> list;
    for (int i = from; i <= to; ++i) list.append(msg(QString::number(i), 10, sender));
    return list;
}

// Keeps the database busy in one transaction until gate completes.
QCoro::Task<void> timelineHoldDatabase(Completer<void> entered, Completer<void> gate) {
    // Completing entered inside the body tells the test that the transaction has begun; work given
    // to the database after that waits for the gate.
    entered.complete();
    co_await gate;
}

// Lets a test see whether a task has ended without awaiting it. The flag stays false if the task
// throws, and done must outlive the returned task.
QCoro::Task<void> timelineNoteDone(QCoro::Task<bool> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

QStringList timelineKeys(const QList<ChatMessage>& items) {
    QStringList out;
    for (const auto& item : items) out.append(item.key());
    return out;
}

class TimelineTest : public SessionFixture {
protected:
    TimelineTest() {
        // The repository of whoever is signed in; none while signed out.
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWith(
            [this](Ref ref) -> std::shared_ptr<MirtChatRepository> {
                // Watching the selected user, not just reading it, makes a sign-out rebuild the
                // repository as null, which the sign-out tests depend on.
                return ref.watch(authProvider, &mirtSelectedUserId) ? rig.repo : nullptr;
            }));
        rig.serveDetail(room(10));
        // The server holds the messages serverLow up to serverTop.
        rig.http.on("GET", u"/api/mirt/rooms/10/messages"_s, [this](const TestRequest& r) {
            const int limit = r.query.queryItemValue(u"limit"_s).toInt();
            const bool older = r.query.hasQueryItem(u"before"_s);
            // A page ends just below the cursor and no higher than serverTop: before=1001 with
            // limit=50 and serverLow=1 gives 951 to 1000.
            const int top = older ? std::min(r.query.queryItemValue(u"before"_s).toInt() - 1, serverTop)
                                  : serverTop;
            const int bottom = std::max(serverLow, top - limit + 1);
            // With nothing below the cursor, top falls under bottom (before=1001 and
            // serverLow=1001 give 1000 and 1001), so the page is empty and the flag for older
            // messages is false.
            const auto page = top >= bottom ? timelineSpan(bottom, top) : QList<MirtMessageView>{};
            return TestReply::data(MirtMessagesRes{page, bottom > serverLow}.toJson().toJsonObject());
        });
    }

    void SetUp() override {
        SessionFixture::SetUp();
        // The token and the answer about user 1 must be in place before settled(), or the
        // repository override would find nobody signed in.
        tokens->token = u"tok-current"_s;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson(1)));
        ASSERT_TRUE(settled().isAuthenticated());
    }

    void store(const QList<MirtMessageView>& list) { await(rig.db.upsertMessages(list, 1)); }
    // Watches the room's timeline until the test ends, and waits for it to be open.
    void open() {
        watching = container->listen(roomTimelineProvider(10), [](const auto&, const auto&) {});
        // The opening sync must be over too, or it could take the answer that a test enqueues next
        // for a request of its own.
        ASSERT_TRUE(waitUntil([&] { return state().loaded() && !state().syncing(); }));
    }
    RoomTimelineState state() { return container->read(roomTimelineProvider(10)); }
    std::shared_ptr<RoomTimeline> timeline() { return container->notifier(roomTimelineProvider(10)); }
    QStringList shown() { return timelineKeys(state().rawMessages()); }
    // Leaves out requests without a cursor, because the syncs of the newest page use the same
    // path.
    QStringList olderLimits() {
        QStringList out;
        for (const auto& r : rig.http.requestsTo(u"/api/mirt/rooms/10/messages"_s)) {
            if (r.query.hasQueryItem(u"before"_s)) out.append(r.query.queryItemValue(u"limit"_s));
        }
        return out;
    }
    static QStringList ids(int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i) out.append(QString::number(i));
        return out;
    }

    RepoRig rig;
    int serverLow = 1;
    // Zero means an empty server. Both bounds are read at each request, so a test can set them
    // after the fixture is built.
    int serverTop = 0;
    Subscription watching;
};

TEST_F(TimelineTest, OpensAtTheNewest50AndStepsDownUntilTheServerHasNoMore) {
    // The window opens with its floor at 1120 - 50 + 1 = 1071. One step lowers it to 1021, and the
    // next takes in the 20 messages that are left.
    store(timelineSpan(1001, 1120));
    serverTop = 1120;
    open();
    EXPECT_EQ(shown(), ids(1071, 1120));
    EXPECT_TRUE(state().hasOlder());

    await(timeline()->loadOlder());
    EXPECT_EQ(shown(), ids(1021, 1120)) << "a step within the store";
    await(timeline()->loadOlder());
    EXPECT_EQ(shown(), ids(1001, 1120)) << "fewer than 50 left: down to the oldest";
    EXPECT_TRUE(olderLimits().isEmpty());

    // The store ends at 1001, so this step has to ask the server, which sends 951 to 1000 and,
    // with serverLow at 1, reports more below.
    await(timeline()->loadOlder());
    EXPECT_EQ(olderLimits(), QStringList{u"50"_s});
    EXPECT_EQ(shown(), ids(951, 1120)) << "the fetched page comes into the window";
    EXPECT_FALSE(state().loadingOlder());
    EXPECT_TRUE(state().hasOlder());
}

TEST_F(TimelineTest, AFloorThatLeftTheStoreIsResetToTheNewest50) {
    store(timelineSpan(1001, 1120));
    serverTop = 1120;
    open();
    ASSERT_EQ(shown().first(), u"1071"_s);
    store(timelineSpan(1121, 1200));
    ASSERT_TRUE(waitUntil([&] { return shown().last() == u"1200"_s; }));
    EXPECT_EQ(shown().first(), u"1071"_s) << "new messages grow the window above its floor";

    // What a gap in the newest page does to the older local window.
    await(rig.db.clearRoomMessagesOlderThan(10, u"1080"_s));
    ASSERT_TRUE(waitUntil([&] { return shown().first() != u"1071"_s; }));
    // The floor message 1071 is gone, and the window does not settle on the oldest message left
    // but starts over at 1200 - 50 + 1 = 1151.
    EXPECT_EQ(shown(), ids(1151, 1200));
}

TEST_F(TimelineTest, ASmallRoomHasNoFloorAndAJumpFetches100) {
    store(timelineSpan(1001, 1049));
    serverLow = 1001;
    serverTop = 1049;
    open();
    EXPECT_EQ(shown(), ids(1001, 1049)) << "49 stored: all of them";

    // A plain step asks for 50, one towards a target message for 100. The server's oldest is 1001
    // as well, so both pages are empty and the window stays as it was.
    await(timeline()->loadOlder());
    await(timeline()->loadOlder(u"500"_s));
    EXPECT_EQ(olderLimits(), (QStringList{u"50"_s, u"100"_s}));
    EXPECT_EQ(shown(), ids(1001, 1049));
    EXPECT_FALSE(state().hasOlder()) << "the server said nothing is older";
}

TEST_F(TimelineTest, TwoLoadsAtOnceMakeOneRequest) {
    store(timelineSpan(1001, 1030));
    serverTop = 1030;
    open();
    // Neither call is awaited before the other starts. A request for the second call's target
    // would have asked for 100, as the jump test shows.
    auto first = timeline()->loadOlder();
    auto second = timeline()->loadOlder(u"7"_s);
    EXPECT_TRUE(state().loadingOlder());
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(olderLimits(), QStringList{u"50"_s}) << "the second joined, whatever its target";
    EXPECT_FALSE(state().loadingOlder());
}

TEST_F(TimelineTest, TrimsPast500UnlessALivePollLiesBelowTheNewest50) {
    struct Case {
        int count;
        bool poll;
        int expected;
    };
    // 500 is the largest window that is kept and 501 the smallest that is trimmed; the third case
    // differs from the second by its poll alone.
    for (const auto& c : {Case{500, false, 500}, Case{501, false, 50}, Case{501, true, 501}}) {
        SCOPED_TRACE(QString::number(c.count).toStdString() + (c.poll ? " with a poll" : ""));
        // The cases share one fixture, so the old watch and the room's rows go first; open() then
        // starts from 49 messages.
        watching.cancel();
        drainEvents();
        await(rig.db.deleteRoom(10));
        store(timelineSpan(5001, 5049));
        serverLow = 5001;
        serverTop = 5049;
        open();
        // Without a floor every stored message is in the window.
        auto older = timelineSpan(5050 - c.count, 5000);
        if (c.poll) {
            // Index 0 is the oldest message. For a count of 501 it is 4549, and 4549 to 5000 are
            // 452 messages, which make 501 with the 49 stored first.
            older[0].kind = MirtMessageKind::poll;
            older[0].poll = MirtPollView{};
            older[0].poll->activityAt = u"2026-01-01T00:10:00.000Z"_s;
        }
        store(older);
        ASSERT_TRUE(waitUntil([&] { return int(state().rawMessages().size()) == c.count; }));

        timeline()->trimToLatest();
        if (c.expected == c.count) {
            // No change is expected, so there is none to wait for; draining gives a wrong trim
            // time to show.
            drainEvents();
        } else {
            ASSERT_TRUE(waitUntil([&] { return int(state().rawMessages().size()) == c.expected; }));
        }
        EXPECT_EQ(int(state().rawMessages().size()), c.expected);
        EXPECT_EQ(shown().last(), u"5049"_s);
    }
}

TEST_F(TimelineTest, BlockingHidesTheSendersMessagesAtOnce) {
    auto system = msg(u"3"_s, 10, 2);
    system.kind = MirtMessageKind::system;
    store({msg(u"1"_s, 10, 2), msg(u"2"_s, 10, 1), system, msg(u"4"_s, 10, 5)});
    open();
    EXPECT_EQ(timelineKeys(state().visibleMessages()), shown());

    server.enqueue("PUT", u"/api/mirt/blocks/2"_s, TestReply::data({}));
    // Left unawaited so that the checks below see the state before the answer. The system message
    // 3 also comes from user 2 and must stay visible.
    auto blocking = container->notifier(mirtBlocksProvider)->block(2);
    EXPECT_EQ(timelineKeys(state().visibleMessages()), (QStringList{u"2"_s, u"3"_s, u"4"_s}))
        << "before the server answered; own and system messages stay";
    EXPECT_EQ(state().hiddenMessageIds(), QSet<QString>{u"1"_s});
    EXPECT_EQ(shown().size(), 4);
    await(std::move(blocking));
}

TEST_F(TimelineTest, SignedOutItIsLoadedAndEmptyAndDoesNothing) {
    store(timelineSpan(1, 10));
    open();
    server.on("POST", u"/api/auth/logout"_s, [](const TestRequest&) { return TestReply::data({}); });
    await(auth()->signOut());

    const auto s = state();
    EXPECT_TRUE(s.loaded());
    EXPECT_FALSE(s.hasOlder());
    EXPECT_TRUE(s.rawMessages().isEmpty());
    await(timeline()->loadOlder());
    EXPECT_FALSE(await(timeline()->syncLatest()));
    timeline()->trimToLatest();
    EXPECT_EQ(state(), s);
}

TEST_F(TimelineTest, ASignOutDuringALoadStopsItQuietly) {
    store(timelineSpan(1001, 1010));
    serverTop = 1010;
    open();
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s,
                     heldReply(TestReply::data(MirtMessagesRes{timelineSpan(951, 1000), true}.toJson().toJsonObject())));
    auto load = timeline()->loadOlder();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(u"/api/mirt/rooms/10/messages"_s) == 1; }));

    server.on("POST", u"/api/auth/logout"_s, [](const TestRequest&) { return TestReply::data({}); });
    await(auth()->signOut());
    // The answer arrives when the account is already gone: the load must end without throwing and
    // without bringing 951 to 1000 into the state.
    rig.http.release(u"/api/mirt/rooms/10/messages"_s);
    EXPECT_NO_THROW(await(std::move(load)));
    EXPECT_TRUE(state().rawMessages().isEmpty());
    EXPECT_FALSE(state().loadingOlder());
}

TEST_F(TimelineTest, WithoutANewListTheSyncGivesUpAfterThreeSeconds) {
    store(timelineSpan(1001, 1010));
    serverTop = 1010;
    open();
    // The body captures copies of both completers while the test uses the originals, so this
    // relies on copies sharing one state.
    Completer<void> entered, gate;
    std::function<QCoro::Task<void>(MirtDatabase)> body = [entered, gate](MirtDatabase) {
        return timelineHoldDatabase(entered, gate);
    };
    auto busy = rig.db.transaction<void>(std::move(body));
    await(entered.future());
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, TestReply::error(500, u"壞了"_s));

    bool done = false;
    const int timers = rig.clock.pendingTimers();
    auto sync = timelineNoteDone(timeline()->syncLatest(), &done);
    // The failed sync was reported and the wait for the list has begun.
    ASSERT_TRUE(waitUntil([&] {
        return rig.reported.contains(u"同步聊天室 10 訊息失敗"_s) && rig.clock.pendingTimers() > timers;
    }));
    const int waiting = rig.clock.pendingTimers();
    rig.clock.advance(RoomTimeline::listWaitMs - 1);
    // The wait's timer is still there: it has not given up early.
    EXPECT_EQ(rig.clock.pendingTimers(), waiting);
    EXPECT_FALSE(done) << "still waiting for the window to follow";
    rig.clock.advance(1);
    await(std::move(sync));
    EXPECT_TRUE(done);

    // The transaction has to end before the fixture is torn down, so the gate opens last and busy
    // is awaited.
    gate.complete();
    await(std::move(busy));
}

TEST_F(TimelineTest, SyncLatestFollowsTheNewestPage) {
    store(timelineSpan(1001, 1060));
    serverTop = 1060;
    open();
    EXPECT_EQ(shown().last(), u"1060"_s);
    // The server has two newer messages the store has not seen.
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s,
                     TestReply::data(MirtMessagesRes{timelineSpan(1013, 1062), true}.toJson().toJsonObject()));
    // The page of 1013 to 1062 overlaps the stored messages, so it leaves no gap. The window is
    // read without a further wait, because syncLatest must not answer before the window has
    // followed.
    EXPECT_TRUE(await(timeline()->syncLatest()));
    EXPECT_EQ(shown().last(), u"1062"_s);
}

}  // namespace
}  // namespace chat_repo_test
