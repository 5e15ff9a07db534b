/*
 * Runs the holders of the default notify mode and the meet-room flag against a rigged HTTP server
 * and push channel. A test queues its replies, triggers a set, a push or a sign-out, and then
 * checks what the holders show. Where the order of answers matters, a reply is held until the test
 * releases it, so that an old answer can be made to arrive after a newer event. Both holders read
 * the same profile path but write to separate ones, and each starts its own read.
 */
#include "chat_state_rig.h"
#include "features/chat/providers/mirt_notify_settings.h"

using namespace Qt::StringLiterals;
using namespace chat_state_test;

namespace {

const QString kMe = u"/api/mirt/me"_s;
const QString kNotify = u"/api/mirt/me/notify"_s;
const QString kMeetRoom = u"/api/mirt/me/meet-room-notify"_s;

// Both settings travel in one profile, so a reply meant for one holder also carries a value the
// other may read.
QJsonObject settings(const QString& mode, bool meetRoom) {
    return profile(1, {{u"notifyMode"_s, mode}, {u"meetRoomNotify"_s, meetRoom}});
}
// A PUT answer holds just the setting that was written, unlike the full profile that a GET
// returns.
TestReply modeAnswer(const QString& mode) { return TestReply::data(QJsonObject{{u"notifyMode"_s, mode}}); }
TestReply flagAnswer(bool on) { return TestReply::data(QJsonObject{{u"enabled"_s, on}}); }

class NotifySettingsTest : public ::testing::Test {
protected:
    // Signs in with these settings and watches both holders.
    void start(const QString& mode = u"all"_s, bool meetRoom = true) {
        rig.signIn(settings(mode, meetRoom));
        watchBoth();
    }
    // Keeps both holders alive and records every value the default mode shows.
    void watchBoth() {
        // The value present when listening starts is not recorded: a test that starts at all and
        // sets mention sees mention as the first entry.
        modeWatch = rig.container->listen(mirtDefaultNotifyModeProvider,
                                          [this](const auto&, MirtNotifyMode m) { shown.append(m); });
        flagWatch = rig.container->listen(mirtMeetRoomNotifyProvider, [](const auto&, const auto&) {});
    }
    MirtNotifyMode mode() { return rig.container->read(mirtDefaultNotifyModeProvider); }
    bool meetRoom() { return rig.container->read(mirtMeetRoomNotifyProvider); }
    std::shared_ptr<MirtDefaultNotifyMode> modeHolder() { return rig.container->notifier(mirtDefaultNotifyModeProvider); }
    std::shared_ptr<MirtMeetRoomNotify> flagHolder() { return rig.container->notifier(mirtMeetRoomNotifyProvider); }
    // Earlier reads count too, so tests compare with a number taken beforehand.
    qsizetype meReads() { return rig.http.requestsTo(kMe).size(); }

    // Declared before the subscriptions, so it is destroyed after them.
    StateRig rig;
    Subscription modeWatch;
    Subscription flagWatch;
    QList<MirtNotifyMode> shown;
};

TEST_F(NotifySettingsTest, SignedOutTheDefaultsShowAndSettingFails) {
    rig.settleSignedOut();
    watchBoth();
    EXPECT_EQ(mode(), MirtNotifyMode::all);
    EXPECT_TRUE(meetRoom());
    EXPECT_EQ(errorText([&] { await(modeHolder()->set(MirtNotifyMode::mention)); }), u"尚未登入"_s);
    EXPECT_EQ(errorText([&] { await(flagHolder()->set(false)); }), u"尚未登入"_s);
    EXPECT_TRUE(rig.http.requestsTo(kNotify).isEmpty());
}

TEST_F(NotifySettingsTest, BothStartFromTheProfileAndEndWithTheSession) {
    // Both values differ from the signed-out defaults, so reading the profile and falling back at
    // sign-out are each visible.
    start(u"mention"_s, false);
    EXPECT_EQ(mode(), MirtNotifyMode::mention);
    EXPECT_FALSE(meetRoom());
    rig.signOut();
    EXPECT_EQ(mode(), MirtNotifyMode::all);
    EXPECT_TRUE(meetRoom());
}

TEST_F(NotifySettingsTest, APushDuringAProfileFetchWinsOverItsAnswer) {
    start();
    rig.connect();
    rig.http.enqueue("GET", kMe, heldReply(TestReply::data(settings(u"all"_s, true))));
    rig.http.enqueue("GET", kMe, heldReply(TestReply::data(settings(u"all"_s, true))));
    rig.push({ready()});
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMe) == 2; }));  // one per holder
    rig.push({frame(MirtWsNotifyPref{MirtNotifyMode::mention})});
    EXPECT_EQ(mode(), MirtNotifyMode::mention);
    // The released answers still say all, but they were requested before the push. The fence gives
    // them their turn before mention is checked again.
    rig.http.release(kMe);
    rig.fence();
    EXPECT_EQ(mode(), MirtNotifyMode::mention);
}

TEST_F(NotifySettingsTest, OfTwoQuickSetsOnlyTheSecondAnswerShows) {
    start();
    rig.http.enqueue("PUT", kNotify, heldReply(modeAnswer(u"mention"_s)));
    rig.http.enqueue("PUT", kNotify, modeAnswer(u"all"_s));
    auto first = modeHolder()->set(MirtNotifyMode::mention);
    // The first PUT must have taken the held reply before the second is sent, or the two could
    // swap answers.
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kNotify) == 1; }));
    await(modeHolder()->set(MirtNotifyMode::all));
    // The answers now arrive in reverse: all is already shown when the older mention comes in. The
    // first set must still finish, but its answer must not show.
    rig.http.release(kNotify);
    await(std::move(first));
    EXPECT_EQ(mode(), MirtNotifyMode::all);
}

TEST_F(NotifySettingsTest, AFailedModeSetRestoresThenShowsTheProfile) {
    start();
    rig.http.enqueue("PUT", kNotify, TestReply::error(500, u"壞了"_s));
    // The profile differs from the value before the set, so the refetch can be told from the
    // restore. Holding it leaves time to see the restored all first.
    rig.http.enqueue("GET", kMe, heldReply(TestReply::data(settings(u"mention"_s, true))));
    EXPECT_EQ(errorText([&] { await(modeHolder()->set(MirtNotifyMode::mention)); }), u"壞了"_s);
    EXPECT_EQ(mode(), MirtNotifyMode::all);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMe) == 1; }));
    rig.http.release(kMe);
    ASSERT_TRUE(waitUntil([&] { return mode() == MirtNotifyMode::mention; }));
    // In order: the value shown before the server answers, the restore after the error, and the
    // profile's value.
    EXPECT_EQ(shown, (QList<MirtNotifyMode>{MirtNotifyMode::mention, MirtNotifyMode::all,
                                            MirtNotifyMode::mention}));
}

// The profile read that a reconnect started is older than the failed set: its answer would be
// dropped, so the set reads the profile afresh instead of joining it.
TEST_F(NotifySettingsTest, AFailedModeSetDuringAReconnectReadStillShowsTheProfile) {
    start();
    rig.connect();
    // Two replies serve the reads that ready starts, and the third serves the read made by the
    // failed set.
    for (int i = 0; i < 3; ++i) {
        rig.http.enqueue("GET", kMe, heldReply(TestReply::data(settings(u"mention"_s, true))));
    }
    rig.push({ready()});
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMe) == 2; }));  // one per holder
    rig.http.enqueue("PUT", kNotify, TestReply::error(500, u"壞了"_s));
    EXPECT_EQ(errorText([&] { await(modeHolder()->set(MirtNotifyMode::mention)); }), u"壞了"_s);
    // The first two reads are still held, so a count of three proves that the set started its own.
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMe) == 3; }));
    rig.http.release(kMe);
    ASSERT_TRUE(waitUntil([&] { return mode() == MirtNotifyMode::mention; }));
}

TEST_F(NotifySettingsTest, AFailedMeetRoomSetRestoresWithoutAFetch) {
    start();
    const auto reads = meReads();
    rig.http.enqueue("PUT", kMeetRoom, TestReply::error(500, u"壞了"_s));
    EXPECT_EQ(errorText([&] { await(flagHolder()->set(false)); }), u"壞了"_s);
    EXPECT_TRUE(meetRoom());
    rig.fence();
    // Unlike the mode, a failed flag set goes back to its earlier value and asks for nothing.
    EXPECT_EQ(meReads(), reads);
}

TEST_F(NotifySettingsTest, AReadyDuringAMeetRoomSetRefreshesOnlyAfterIt) {
    start();
    rig.connect();
    rig.http.enqueue("PUT", kMeetRoom, heldReply(flagAnswer(false)));
    auto set = flagHolder()->set(false);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kMeetRoom) == 1; }));
    const auto reads = meReads();
    rig.http.enqueue("GET", kMe, TestReply::data(settings(u"all"_s, false)));  // the mode's read
    rig.push({ready()});
    rig.fence();
    EXPECT_EQ(meReads(), reads + 1);  // the default mode's only
    EXPECT_FALSE(meetRoom());

    // Someone else switched it on meanwhile: the deferred read shows that.
    rig.http.enqueue("GET", kMe, TestReply::data(settings(u"all"_s, true)));
    // The PUT answers false, then the deferred read brings true, making two reads since the
    // baseline. Its reply is queued before the release, so it is ready whenever that read starts.
    rig.http.release(kMeetRoom);
    await(std::move(set));
    ASSERT_TRUE(waitUntil([&] { return meReads() == reads + 2; }));
    ASSERT_TRUE(waitUntil([&] { return meetRoom(); }));
}

TEST_F(NotifySettingsTest, ASignOutDuringASetKeepsTheSignedOutDefaults) {
    start();
    // Both answers differ from the signed-out defaults, so one applied after the sign-out would
    // show.
    rig.http.enqueue("PUT", kNotify, heldReply(modeAnswer(u"mention"_s)));
    rig.http.enqueue("PUT", kMeetRoom, heldReply(flagAnswer(false)));
    auto modeSet = modeHolder()->set(MirtNotifyMode::mention);
    auto flagSet = flagHolder()->set(false);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kNotify) + rig.http.heldCount(kMeetRoom) == 2; }));
    rig.signOut();
    rig.http.release(kNotify);
    rig.http.release(kMeetRoom);
    await(std::move(modeSet));
    await(std::move(flagSet));
    EXPECT_EQ(mode(), MirtNotifyMode::all);
    EXPECT_TRUE(meetRoom());
}

TEST_F(NotifySettingsTest, ReadyRefetchesBothResyncOnlyTheModeAndFailuresAreReported) {
    start();
    rig.connect();
    // A standing handler instead of a queued reply, since ready causes two reads and the resync a
    // further one.
    rig.http.on("GET", kMe, [](const TestRequest&) { return TestReply::error(500, u"壞了"_s); });
    rig.push({ready()});
    ASSERT_TRUE(waitUntil([&] { return rig.caught.size() == 2; }));
    // The two reads may fail in either order, so the reports are sorted before comparing.
    rig.caught.sort();
    EXPECT_EQ(rig.caught, (QStringList{u"重抓全站通知方式失敗"_s, u"重抓會議室進場通知設定失敗"_s}));
    rig.push({frame(MirtWsResync{})});
    ASSERT_TRUE(waitUntil([&] { return rig.caught.size() == 3; }));
    EXPECT_EQ(rig.caught.last(), u"重抓全站通知方式失敗"_s);
    // Failed refetches leave the shown values as they were.
    EXPECT_EQ(mode(), MirtNotifyMode::all);
    EXPECT_TRUE(meetRoom());
}

}  // namespace
