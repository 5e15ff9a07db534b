// Sessions and recordings end to end: two signed-in sessions of the app live in one meeting
// through the devserver and a real Janus. Ben starts the next session; Ana's live session moves,
// her meeting says so and her minutes page, following the live session, shows session 2. Ana
// records, and the recording's audio then downloads once and plays into the silent output.
#include "media_room_rig.h"

#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/minutes/mirt_meet_minutes_controller.h"
#include "features/meeting/recordings/mirt_rec_audio_controller.h"
#include "features/meeting/recordings/mirt_recordings_controller.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/call_peer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class MeetingRecordsE2ETest : public ::testing::Test {
protected:
    MeetingRecordsE2ETest() : host(peerOptions(u"ana"_s, 440)), member(peerOptions(u"ben"_s, 660)) {}
    void SetUp() override {
        // The recording plays into the media module's silent output.
        _hadTestSources = qEnvironmentVariableIsSet("VELKIN_MEDIA_TEST_SOURCES");
        qputenv("VELKIN_MEDIA_TEST_SOURCES", "1");
    }
    void TearDown() override {
        if (!_hadTestSources) qunsetenv("VELKIN_MEDIA_TEST_SOURCES");
    }

    CallPeer::Options peerOptions(const QString& user, double hz) {
        CallPeer::Options o;
        o.baseUrl = e2e.rig->server->baseUrl();
        o.controlToken = e2e.rig->server->controlToken();
        o.user = user;
        o.clock = &e2e.rig->clock;
        o.toneHz = hz;
        return o;
    }
    // In room 20 (Ana and Ben): both may read its minutes.
    QString createMeeting() {
        const auto reply = e2e.rig->http->post(u"/api/mirt/meetings"_s, {{u"title"_s, u"週會"_s}, {u"lobby"_s, false}, {u"roomId"_s, 20}},
                                               e2e.rig->tokens.value(u"ana"_s));
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.dataObject().value(u"code"_s).toString();
    }

    MediaRoomE2E e2e;
    CallPeer host;
    CallPeer member;

private:
    bool _hadTestSources = false;
};

TEST_F(MeetingRecordsE2ETest, ThePeersNextSessionMovesTheMinutesAndARecordingPlays) {
    ASSERT_TRUE(mirtMediaModule());
    ASSERT_TRUE(host.signIn());
    ASSERT_TRUE(member.signIn());
    const QString code = createMeeting();
    auto ana = host.meeting(code);
    host.joinMeeting(code);
    ASSERT_EQ(host.meetPhase(code), MirtMeetPhase::live) << ana->state().errorText.toStdString();
    member.joinMeeting(code);
    ASSERT_EQ(member.meetPhase(code), MirtMeetPhase::live) << member.meetState(code).errorText.toStdString();

    // Ana's minutes page, following the live session.
    ProviderContainer& anas = host.container();
    Subscription minutesPage = anas.listen(mirtMeetMinutesControllerProvider(code), [](const auto&, const auto&) {});
    auto minutes = anas.notifier(mirtMeetMinutesControllerProvider(code));
    ASSERT_TRUE(waitUntil([&] { return minutes->state().loaded && minutes->state().view; }));
    EXPECT_EQ(minutes->state().view->session, 1) << minutes->state().errorText.toStdString();

    // Ben starts the next one from his own minutes page.
    ProviderContainer& bens = member.container();
    Subscription bensPage = bens.listen(mirtMeetMinutesControllerProvider(code), [](const auto&, const auto&) {});
    auto bensMinutes = bens.notifier(mirtMeetMinutesControllerProvider(code));
    ASSERT_TRUE(waitUntil([&] { return bensMinutes->state().loaded && bensMinutes->state().view; }));
    ASSERT_TRUE(await(bensMinutes->nextSession(), 15000));
    EXPECT_EQ(bensMinutes->state().notice->text, u"已開始第 2 場"_s);

    EXPECT_TRUE(waitUntil([&] {
        return ana->state().notice && ana->state().notice->text.startsWith(u"已開始第 2 場，"_s);
    })) << (ana->state().notice ? ana->state().notice->text.toStdString() : "no notice");
    EXPECT_TRUE(waitUntil([&] { return minutes->state().view && minutes->state().view->session == 2; }))
        << minutes->state().errorText.toStdString();

    // Recording on and off: the server makes a recording that is done a moment later.
    ASSERT_TRUE(await(ana->setRecording(true), 15000));
    ASSERT_TRUE(await(ana->setRecording(false), 15000));
    e2e.rig->clock.advance(2000);
    Subscription recordingsPage = anas.listen(mirtRecordingsControllerProvider(code), [](const auto&, const auto&) {});
    auto recordings = anas.notifier(mirtRecordingsControllerProvider(code));
    ASSERT_TRUE(waitUntil([&] { return recordings->state().loaded; }));
    ASSERT_EQ(recordings->state().list.size(), 1) << recordings->state().errorText.toStdString();
    const MirtMeetingRecView recording = recordings->state().list.first();
    EXPECT_EQ(recording.status, MirtMeetingRecStatus::done);
    EXPECT_TRUE(recording.hasAudio);

    Subscription player = anas.listen(mirtRecAudioControllerProvider(code), [](const auto&, const auto&) {});
    auto audio = anas.notifier(mirtRecAudioControllerProvider(code));
    QList<MirtRecAudioState> seen;
    Subscription watch = audio->changes().listen([&](const MirtRecAudioState& s) { seen << s; });
    await(audio->playAt(recording.id, 0), 15000);
    ASSERT_TRUE(audio->state().ready) << (audio->state().notice ? audio->state().notice->text.toStdString() : "");
    ASSERT_TRUE(waitUntil([&] {
        return audio->state().playing && audio->state().position > std::chrono::milliseconds(0);
    }));
    EXPECT_GT(audio->state().duration, std::chrono::milliseconds(1000));
    // One download: it was downloading once, then loaded.
    EXPECT_EQ(std::count_if(seen.cbegin(), seen.cend(), [](const auto& s) { return s.downloading; }), 1);
    await(audio->playAt(recording.id, 0.5));  // loaded: it moves, nothing is downloaded again
    EXPECT_TRUE(audio->state().ready);
    EXPECT_EQ(std::count_if(seen.cbegin(), seen.cend(), [](const auto& s) { return s.downloading; }), 1);
    await(audio->close());
}

}  // namespace
