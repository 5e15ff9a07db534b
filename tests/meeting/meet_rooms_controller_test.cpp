// The meet-room list's polling on a fake clock with a fake life-cycle state and a scripted client.
#include "core/network/api_error.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace {

// Drives the room list's controller by hand: time moves when a test advances the fake clock, the
// app's foreground state changes when a test sets it, and answers come from a scripted client.
// Tests set the script's rooms or failure, advance the clock or call refresh, and then compare the
// number of calls, the time to the next poll and the name shown. The last two tests reach the same
// client through the provider container instead of building a controller directly.
MirtMeetRoom roomNamed(const QString& name) {
    MirtMeetRoom r;
    r.code = u"bigroom007"_s;
    r.name = name;
    return r;
}

// Gives the failure as an exception pointer so the script can store it and throw it again on each
// call while it stays set.
std::exception_ptr httpFailure(int status) {
    ApiResponse response;
    response.statusCode = status;
    return std::make_exception_ptr(ApiError(ApiErrorKind::badResponse, ApiRequest(), response, u"伺服器錯誤"_s));
}

// Answers list() from a script: each answer is the rooms or a failure; a held answer waits until
// the test releases it.
class ScriptedRoomApi final : public MirtMeetRoomApi {
public:
    // The base class gets no client, which works because list() is overridden here and answers
    // without one.
    ScriptedRoomApi() : MirtMeetRoomApi(nullptr) {}

    struct Answer {
        QList<MirtMeetRoom> rooms;
        std::exception_ptr error;
        CancelToken release;
    };

    QCoro::Task<QList<MirtMeetRoom>> list(Cancel) override {
        ++calls;
        // The answer is copied from the script at the moment of the call. A test can then change
        // the rooms while this call is held, and the held call still returns the old ones.
        auto answer = std::make_shared<Answer>(Answer{rooms, failure, CancelToken()});
        if (hold) {
            held.push_back(answer);
            // The cancel token serves as a plain signal here: cancelling it lets the held call go
            // on to its answer, whether rooms or a failure.
            auto wait = answer->release.whenCancelled();
            co_await std::move(wait);
        }
        if (answer->error) std::rethrow_exception(answer->error);
        co_return answer->rooms;
    }

    int calls = 0;
    QList<MirtMeetRoom> rooms{roomNamed(u"大會議室"_s)};
    std::exception_ptr failure;
    // Read when a call starts, so setting it holds later calls and leaves earlier ones alone.
    bool hold = false;
    std::deque<std::shared_ptr<Answer>> held;
};

class MeetRoomsControllerTest : public ::testing::Test {
protected:
    // Creating the controller fetches the first list. With nothing held the scripted call finishes
    // without suspending, so the tests can look at the state as soon as this returns.
    std::shared_ptr<MirtMeetRoomsController> build() {
        controller = MirtMeetRoomsController::create({api, 15'000, &clock, lifecycle});
        return controller;
    }
    // Covers the controller built last. A test that builds several has to dispose of the earlier
    // ones itself.
    void TearDown() override {
        if (controller) controller->dispose();
    }
    QString shownName() const {
        const auto rooms = controller->state().valueOrNull();
        return rooms && !rooms->isEmpty() ? rooms->first().name : QString();
    }

    FakeClock clock;
    std::shared_ptr<ScriptedRoomApi> api = std::make_shared<ScriptedRoomApi>();
    std::shared_ptr<FakeAppLifecycle> lifecycle = std::make_shared<FakeAppLifecycle>();
    std::shared_ptr<MirtMeetRoomsController> controller;
};

}  // namespace

// The wait doubles from 15 seconds with each failure, to 30, 60, 120 and 240, and the next
// doubling to 480 is cut to the cap of 300 seconds.
TEST_F(MeetRoomsControllerTest, BacksOffAfterFailuresAndReturnsOnSuccess) {
    build();
    EXPECT_EQ(shownName(), u"大會議室"_s);
    EXPECT_EQ(clock.nextDueInMs(), 15'000);
    api->failure = httpFailure(500);
    const qint64 waits[] = {30'000, 60'000, 120'000, 240'000, 300'000, 300'000};
    qint64 due = 15'000;
    for (const qint64 wait : waits) {
        const int before = api->calls;
        // Stopping one millisecond short shows that the poll does not come early, and the last
        // millisecond that it does come.
        clock.advance(due - 1);
        EXPECT_EQ(api->calls, before);
        clock.advance(1);
        EXPECT_EQ(api->calls, before + 1);
        EXPECT_EQ(clock.nextDueInMs(), wait);
        due = wait;
    }
    EXPECT_EQ(shownName(), u"大會議室"_s);  // the list on screen stays
    EXPECT_FALSE(controller->state().hasError());
    api->failure = nullptr;
    api->rooms = {roomNamed(u"小會議室"_s)};
    // The last wait was the cap, so this reaches the next poll, whose success also resets the
    // wait.
    clock.advance(300'000);
    EXPECT_EQ(shownName(), u"小會議室"_s);
    EXPECT_EQ(clock.nextDueInMs(), 15'000);
}

TEST_F(MeetRoomsControllerTest, FirstFailureIsTheStateUntilAListArrives) {
    api->failure = httpFailure(500);
    build();
    EXPECT_TRUE(controller->state().hasError());
    api->failure = nullptr;
    clock.advance(15'000);
    EXPECT_EQ(shownName(), u"大會議室"_s);
}

TEST_F(MeetRoomsControllerTest, RefusedListStopsPollingUntilARefreshSucceeds) {
    for (const int status : {403, 404}) {
        SCOPED_TRACE(status);
        // A new script for each status starts the call count again and clears the failure left
        // from the previous round. The failure is set after build(), so a first list is on screen
        // when the refusal arrives.
        api = std::make_shared<ScriptedRoomApi>();
        build();
        api->failure = httpFailure(status);
        clock.advance(15'000);
        const int calls = api->calls;
        EXPECT_FALSE(controller->isPolling());
        // Unpausing and returning to the foreground would normally poll at once. After a refusal
        // neither may do so, and an hour, 240 ordinary intervals, must pass without a call.
        controller->setPaused(true);
        controller->setPaused(false);
        lifecycle->set(MirtAppLifecycleState::hidden);
        lifecycle->set(MirtAppLifecycleState::resumed);
        clock.advance(3'600'000);
        EXPECT_EQ(api->calls, calls);
        EXPECT_FALSE(controller->isPolling());

        EXPECT_THROW(await(controller->refresh()), ApiError);  // still refused, list on screen
        api->failure = nullptr;
        await(controller->refresh());
        EXPECT_EQ(clock.nextDueInMs(), 15'000);
        const int afterRefresh = api->calls;
        clock.advance(15'000);
        EXPECT_EQ(api->calls, afterRefresh + 1);
        // The next round replaces the controller, so this one is disposed of before the fixture
        // loses sight of it.
        controller->dispose();
    }
}

// The first list is fetched even when the app starts hidden; what waits for the foreground is the
// polling. Inactive counts as foreground, since moving to it from paused polls at once, while
// moving from hidden to paused does not.
TEST_F(MeetRoomsControllerTest, PollsOnlyInTheForegroundAndUnpaused) {
    lifecycle->set(MirtAppLifecycleState::hidden);
    build();
    EXPECT_EQ(api->calls, 1);  // the first list
    clock.advance(120'000);
    EXPECT_EQ(api->calls, 1);
    lifecycle->set(MirtAppLifecycleState::paused);
    EXPECT_EQ(api->calls, 1);
    lifecycle->set(MirtAppLifecycleState::inactive);
    EXPECT_EQ(api->calls, 2);  // at once on return
    EXPECT_EQ(clock.nextDueInMs(), 15'000);

    controller->setPaused(true);
    clock.advance(120'000);
    EXPECT_EQ(api->calls, 2);
    lifecycle->set(MirtAppLifecycleState::hidden);
    // Both conditions must hold: returning to the foreground does nothing while the pause is still
    // set.
    lifecycle->set(MirtAppLifecycleState::resumed);  // still paused
    EXPECT_EQ(api->calls, 2);
    controller->setPaused(false);
    EXPECT_EQ(api->calls, 3);
    controller->setPaused(false);  // unchanged
    EXPECT_EQ(api->calls, 3);
}

TEST_F(MeetRoomsControllerTest, OvertakenAnswersAreDroppedAndOnePollRuns) {
    build();
    api->hold = true;
    api->rooms = {roomNamed(u"舊的"_s)};
    clock.advance(15'000);  // a poll in flight
    controller->setPaused(true);
    controller->setPaused(false);  // would poll again; one is in flight
    EXPECT_EQ(api->calls, 2);
    // The held poll keeps the old name it copied earlier, so the two answers can be told apart.
    api->rooms = {roomNamed(u"新的"_s)};
    auto refresh = controller->refresh();
    // Unlike unpausing, a refresh sends its own request while a poll is in flight. The poll is at
    // the front of the queue and the refresh at the back.
    ASSERT_EQ(api->held.size(), 2u);
    api->held.back()->release.cancel();  // the refresh answers first
    await(std::move(refresh));
    EXPECT_EQ(shownName(), u"新的"_s);
    api->held.front()->release.cancel();  // the older poll's answer is stale
    // Lets anything the release queued on the event loop run, so a late overwrite would show in
    // the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownName(), u"新的"_s);
}

// With no list to keep, a failed refresh becomes the state and the call returns normally. Once a
// list is shown, the failure is thrown to the caller and the list stays.
TEST_F(MeetRoomsControllerTest, RefreshRaisesOnlyWithAListOnScreen) {
    api->failure = httpFailure(500);
    build();
    ASSERT_TRUE(controller->state().hasError());
    await(controller->refresh());  // no list: the failure is the state again
    EXPECT_TRUE(controller->state().hasError());

    api->failure = nullptr;
    await(controller->refresh());
    api->failure = httpFailure(502);
    EXPECT_THROW(await(controller->refresh()), ApiError);
    EXPECT_EQ(shownName(), u"大會議室"_s);
}

TEST_F(MeetRoomsControllerTest, TheProviderStopsPollingWhenNobodyWatches) {
    FakePlatform fakes;
    fakes.lifecycle->set(MirtAppLifecycleState::resumed);
    ProviderContainer container({mirtMeetRoomApiProvider.overrideWithValue(api),
                                 mirtMeetRoomClockProvider.overrideWithValue(&clock),
                                 mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters())});
    {
        // The subscription lives as long as this block, and its end is what should stop the
        // polling.
        auto sub = container.listen(mirtMeetRoomsControllerProvider, [](const auto&, const auto&) {});
        EXPECT_EQ(api->calls, 1);
        clock.advance(15'000);
        EXPECT_EQ(api->calls, 2);
    }
    // Gives the container a turn of the event loop to let go of the unwatched controller before
    // time moves on.
    QCoreApplication::processEvents();
    clock.advance(60'000);
    EXPECT_EQ(api->calls, 2);
    // No timer may be left behind, which is stricter than seeing no further calls.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(MeetRoomView, FindsTheRoomByItsExactCode) {
    auto api = std::make_shared<ScriptedRoomApi>();
    ProviderContainer container({mirtMeetRoomApiProvider.overrideWithValue(api)});
    const auto found = await(container.future(mirtMeetRoomViewProvider(u"bigroom007"_s)));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, u"大會議室"_s);
    // The match is case-sensitive: the same code in capitals finds no room and gives an empty
    // result, not an error.
    EXPECT_EQ(await(container.future(mirtMeetRoomViewProvider(u"BIGROOM007"_s))), std::nullopt);
}
