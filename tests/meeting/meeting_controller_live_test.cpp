// The live meeting of the meeting controller against the devserver with a scripted media: late
// events, the host's actions (and the server refusing anyone else), lobby arrivals, pins,
// recording rights and notices, hands, removal, a dropped connection, sign-in changes and the
// minutes session notice.
#include "meeting/meeting_controller_fixture.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "features/meeting/logic/live/mirt_meet_live_session.h"

using namespace Qt::StringLiterals;

namespace {

// Base for tests that begin in a running meeting: live() scripts the media, opens the page and
// joins. The tests then push events with media()->send or change the server, and read the outcome
// from c->state(). Where nothing new may be said they compare the notice's seq, because a repeated
// text would look the same.
class MeetingLiveTest : public MeetingControllerFixture {
protected:
    // Joined and live, with me and ben in the room.
    std::shared_ptr<MirtMeetingController> live(const QString& code, const QString& myIdentity = u"u:1"_s) {
        // Has to be set before the join, since localOnConnect and the participants are what the
        // connection starts with. The identity is captured by value because the hook stays in the
        // fixture after live() returns and serves a later join too.
        prepare = [myIdentity](ScriptedMeetMedia& m) {
            m.localOnConnect = person(myIdentity, u"我"_s, true);
            m.participants = {person(u"u:2"_s, u"Ben"_s)};
        };
        auto c = openLoaded(code);
        await(c->join(QString()));
        // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that
        // returns a value. After a failed join the caller still gets the controller and its own
        // checks run.
        EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
        return c;
    }
    // Gives 0 while there is no notice, so a before and after comparison also works when none has
    // been shown yet.
    int noticeSeq(const std::shared_ptr<MirtMeetingController>& c) {
        return c->state().notice ? c->state().notice->seq : 0;
    }
};

class MeetingLiveAsDan : public MeetingLiveTest {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp, so the choice is in place before
    // any set-up step. Dan is not the host of a meeting from createMeeting.
    MeetingLiveAsDan() { signInUser = u"dan"_s; }
};

TEST_F(MeetingLiveTest, AnEventAfterLeaveIsIgnored) {
    auto c = live(createMeeting());
    auto m = media();
    await(c->leave());
    // Ben is put back in the list so that a handler still reading the media after the leave would
    // be noticed: the participants would no longer be empty. The reconnecting event would show in
    // connState in the same way.
    m->participants = {person(u"u:2"_s, u"Ben"_s)};
    m->send(MirtMeetChanged{true});
    m->send(MirtMeetReconnecting{});
    EXPECT_TRUE(c->state().participants.isEmpty());
    EXPECT_EQ(c->state().connState, MirtCallConnState::idle);
    EXPECT_EQ(c->state().phase, MirtMeetPhase::left);
}

TEST_F(MeetingLiveAsDan, ANonHostSendsNoHostActionsAndTheServerRefusesThem) {
    const auto code = createMeeting();
    auto c = live(code);
    ASSERT_FALSE(c->state().isHost);
    // Taken before the six refused calls. An unchanged seq afterwards shows that the controller
    // drops them silently instead of reporting an error.
    const int before = noticeSeq(c);
    await(c->admit(u"u:2"_s));
    await(c->reject(u"u:2"_s));
    await(c->remove(u"u:2"_s));
    await(c->mute(u"u:2"_s));
    await(c->endMeeting());
    EXPECT_FALSE(await(c->setRecording(true)));
    EXPECT_EQ(noticeSeq(c), before);
    EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
    await(c->toggleHand());  // a request after them: the log is complete up to here
    ASSERT_EQ(requestsTo(u"/hand"_s).size(), 1);
    // The suffixes are joined to this meeting's code, so the search is for its own host endpoints.
    for (const auto& path : {u"/admit"_s, u"/remove"_s, u"/mute"_s, u"/end"_s, u"/recording"_s}) {
        EXPECT_TRUE(requestsTo(code + path).isEmpty()) << path.toStdString();
    }

    // Sent anyway, the server refuses them.
    auto api = container->read(mirtMeetingApiProvider);
    // Goes past the controller and calls the API directly, so the server's own check is what
    // answers. Reaching ADD_FAILURE means the call was accepted, and an exception other than
    // ApiError is not caught here and fails the test.
    for (const auto& action : {u"admit"_s, u"remove"_s, u"mute"_s}) {
        try {
            await(api->hostAction(code, action, u"u:2"_s));
            ADD_FAILURE() << "accepted " << action.toStdString();
        } catch (const ApiError& e) {
            EXPECT_EQ(e.statusCode(), 403);
        }
    }
}

TEST_F(MeetingLiveTest, ALobbyArrivalIsAnnouncedOncePerStayAndPinsLeaveTheLobby) {
    auto c = live(createMeeting());
    ASSERT_TRUE(c->state().isHost);
    auto m = media();
    c->pin(u"u:2"_s);
    EXPECT_EQ(c->state().pinned, u"u:2"_s);
    // Pinning the pinned person again clears the pin. The third call therefore leaves Ben pinned,
    // which the lobby step below needs.
    c->pin(u"u:2"_s);
    EXPECT_EQ(c->state().pinned, std::nullopt);
    c->pin(u"u:2"_s);

    // Edits the scripted room in place; the controller only learns of it from the change event
    // that follows. Index 0 is the local person and index 1 is Ben.
    m->participants[1].inLobby = true;
    m->send(MirtMeetChanged{false});
    EXPECT_EQ(c->state().pinned, std::nullopt) << "a pin does not stay on somebody in the lobby";
    EXPECT_EQ(c->state().notice->text, u"Ben 正在等候室，可在成員列表允許加入"_s);
    EXPECT_EQ(c->state().lobbyList().size(), 1);
    const int first = noticeSeq(c);
    // The same event with nothing changed: Ben is still waiting, so he must not be announced a
    // second time.
    m->send(MirtMeetChanged{false});
    EXPECT_EQ(noticeSeq(c), first);

    // Ben is let in and then held again. Exactly first + 1 means that going in raised no notice
    // and coming back raised one.
    m->participants[1].inLobby = false;
    m->send(MirtMeetChanged{false});
    m->participants[1].inLobby = true;
    m->send(MirtMeetChanged{false});
    EXPECT_EQ(noticeSeq(c), first + 1) << "back in the lobby, told again";
}

TEST_F(MeetingLiveTest, RecordingNoticesAndFailures) {
    const auto code = createMeeting();
    auto c = live(code);
    ASSERT_TRUE(c->state().canRecord);
    EXPECT_TRUE(await(c->setRecording(true)));
    // Set by the successful request itself, before the media has reported any metadata.
    EXPECT_TRUE(c->state().metaRecording);
    EXPECT_FALSE(c->state().recBusy);
    EXPECT_EQ(c->state().notice->text, u"已開始錄音"_s);
    const int started = noticeSeq(c);
    // The room now reports the recording this client has just started. The state already says so,
    // and the event must not add the notice meant for recordings started by others.
    media()->metadata = u"{\"mirt.rec\":\"1\"}"_s;
    media()->send(MirtMeetRecordingChanged{});
    EXPECT_EQ(noticeSeq(c), started) << "my own start gets only its own notice";

    EXPECT_TRUE(await(c->setRecording(false)));
    EXPECT_EQ(c->state().notice->text, u"已停止錄音，逐字稿與摘要完成後會發到聊天室"_s);

    // A planted answer for the recording path of this meeting only, with the status, code and
    // message of a refusal.
    QJsonObject refusal{{u"path"_s, u"/api/mirt/meetings/"_s + code + u"/recording"_s},
                        {u"status"_s, 409},
                        {u"code"_s, u"mirt-meeting-rec-host-busy"_s},
                        {u"message"_s, u"你已有另一場會議正在錄音，請先停止"_s}};
    control(u"/_dev/faults"_s, refusal);
    EXPECT_FALSE(await(c->setRecording(true)));
    EXPECT_TRUE(c->state().notice->text.startsWith(u"無法開始錄音："_s)) << c->state().notice->text.toStdString();
    EXPECT_TRUE(c->state().notice->error);
    // The busy flag has to be cleared on the failure path as well as after a success.
    EXPECT_FALSE(c->state().recBusy);
}

TEST_F(MeetingLiveAsDan, RecordingStartedByTheHostIsAnnouncedOnce) {
    auto c = live(createMeeting());
    EXPECT_FALSE(await(c->setRecording(false))) << "neither host nor recorder";
    // Here the metadata is the first sign of a recording, as this client started none, so the
    // notice for other people's recordings is due.
    media()->metadata = u"{\"mirt.rec\":\"1\"}"_s;
    media()->send(MirtMeetRecordingChanged{});
    EXPECT_EQ(c->state().notice->text, u"此會議正在錄音，錄音將轉成逐字稿與摘要"_s);
    EXPECT_TRUE(c->state().recording());
    EXPECT_FALSE(c->state().canStopRecording());
    const int once = noticeSeq(c);
    // A second signal for the same recording, this time the media's own flag. The state was
    // already recording, so there is no change to announce.
    media()->recording = true;
    media()->send(MirtMeetRecordingChanged{});
    EXPECT_EQ(noticeSeq(c), once);
}

TEST_F(MeetingLiveTest, TwoQuickHandTogglesSendOneRequest) {
    auto c = live(createMeeting());
    // Started without waiting, so the next line sees the state while the request is still open:
    // the hand is shown before the server has answered.
    spawn(c->toggleHand());
    EXPECT_TRUE(c->state().handUp()) << "shown at once";
    await(c->toggleHand());
    // The spawned call reports its end through done. The checks below need its failure to have
    // been handled.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(requestsTo(u"/hand"_s).size(), 1);
    // The scripted room holds nobody at the server, so it answers 404 and the hand goes down.
    EXPECT_FALSE(c->state().handUp());
    EXPECT_TRUE(c->state().notice->text.startsWith(u"無法舉手："_s));
}

// A meetings client whose hand answer carries no time, as a server may send.
class MeetTimelessHandApi final : public MirtMeetingApi {
public:
    using MirtMeetingApi::MirtMeetingApi;
    // Answers at once with an empty string and sends nothing. The other calls are inherited and
    // still go to the devserver.
    QCoro::Task<QString> hand(QString, bool, QString, Cancel) override { co_return QString(); }
};

class MeetingLiveTimelessHand : public MeetingLiveTest {
protected:
    MeetingLiveTimelessHand() {
        // Added in the constructor so that it is there before the container is used. The
        // replacement takes the usual API client from the provider, which keeps its address and
        // sign-in the same.
        extraOverrides.push_back(mirtMeetingApiProvider.overrideWith([](Ref ref) -> std::shared_ptr<MirtMeetingApi> {
            return std::make_shared<MeetTimelessHandApi>(ref.watch(apiClientProvider));
        }));
    }
};

TEST_F(MeetingLiveTimelessHand, AnEmptyHandAnswerShowsTheHandDownUntilTheMediaReportsIt) {
    auto c = live(createMeeting());
    const int before = noticeSeq(c);
    await(c->toggleHand());
    EXPECT_FALSE(c->state().handUp());
    EXPECT_EQ(noticeSeq(c), before) << "an empty answer is no failure";
    auto m = media();
    // The local person's hand as the media reports it. The flag in the event tells whether the
    // change is about the local person: false leaves the override from the empty answer in force,
    // true drops it and handAt counts again.
    m->participants[0].handAt = 1'767'225'600'000;
    m->send(MirtMeetChanged{false});
    EXPECT_FALSE(c->state().handUp()) << "somebody else's change keeps my override";
    m->send(MirtMeetChanged{true});
    EXPECT_TRUE(c->state().handUp());
    EXPECT_EQ(c->state().local()->handAt, 1'767'225'600'000);
}

TEST_F(MeetingLiveAsDan, RemovalInTheLobbyAndWhileLive) {
    const auto code = createMeeting(true);
    // Both values together script a person held in the lobby: no right to subscribe, and the lobby
    // attribute set.
    prepare = [](ScriptedMeetMedia& m) {
        m.canSubscribe = false;
        m.lobbyAttr = true;
    };
    auto c = openLoaded(code);
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::lobby);
    // The same reason is sent in both halves of the test. The text depends on the phase it arrives
    // in: not let in from the lobby, moved out of the meeting when live.
    media()->send(MirtMeetDisconnected{MirtMeetDisconnectReason::removed});
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::removed));
    EXPECT_EQ(c->state().leftReason, u"主持人未允許你加入"_s);
    EXPECT_EQ(container->read(mirtMeetingActiveProvider), std::nullopt);

    await(c->rejoin());
    // Without the hook the media is not held in the lobby, so this join ends live although the
    // meeting has one.
    prepare = nullptr;
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    media()->send(MirtMeetDisconnected{MirtMeetDisconnectReason::removed});
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::removed));
    EXPECT_EQ(c->state().leftReason, u"主持人已將你移出會議"_s);
}

TEST_F(MeetingLiveTest, ADroppedConnectionAsksTheServerWhatBecameOfTheMeeting) {
    const auto code = createMeeting();
    auto c = live(code);
    // Makes the question after the drop fail too. With no answer about the meeting the controller
    // falls back to the left phase and a plain connection text.
    fault(u"/api/mirt/meetings/"_s + code + u"/info"_s, 500);
    media()->send(MirtMeetDisconnected{MirtMeetDisconnectReason::other});
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::left));
    EXPECT_EQ(c->state().leftReason, u"與會議伺服器的連線已中斷"_s);
    EXPECT_TRUE(c->state().participants.isEmpty());

    await(c->rejoin());
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    // The meeting is ended and cancelled at the server without this client being told. After the
    // drop it asks and gets cancelled as the status, yet the phase is ended, whereas loading a
    // cancelled meeting gives the cancelled phase.
    await(hostApi->end(code));
    await(hostApi->update(code, MirtMeetingBody::cancelBody()));
    media()->send(MirtMeetDisconnected{MirtMeetDisconnectReason::other});
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::ended));
    EXPECT_EQ(c->state().info->status, MirtMeetingStatus::cancelled);
}

TEST_F(MeetingLiveTest, TheHostEndsTheMeeting) {
    const auto code = createMeeting();
    auto c = live(code);
    await(c->endMeeting());
    // Checked straight after the call with no wait and no media event, so endMeeting itself has to
    // set the phase and close the connection.
    EXPECT_EQ(c->state().phase, MirtMeetPhase::ended);
    EXPECT_EQ(c->state().info->status, MirtMeetingStatus::ended);
    EXPECT_FALSE(media()->connected);
}

TEST_F(MeetingLiveTest, TheSameUserKeepsTheMeetingAndSigningOutLeavesIt) {
    auto c = live(createMeeting());
    // A fresh token for the user who is already signed in. Draining the queue lets any reaction to
    // the sign-in run, so a wrong leave would show in the next check.
    await(auth()->signInWithToken(devserver_e2e::sessionToken(*dev, clock, u"ana"_s)));
    drainEvents();
    EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
    await(auth()->signOut());
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::left));
    EXPECT_EQ(c->state().leftReason, u"帳號已登出或變更，已離開會議"_s);
    EXPECT_FALSE(media()->connected);
}

TEST_F(MeetingLiveTest, OnlyNewSessionsOfOthersAreAnnounced) {
    const auto code = createMeeting();
    auto c = live(code);
    const int before = noticeSeq(c);
    container->notifier(mirtMeetLiveSessionProvider(code))->apply(2, 1, true);
    EXPECT_EQ(noticeSeq(c), before) << "my own change";
    media()->send(MirtMeetSessionChanged{2, 1});  // not forward
    EXPECT_EQ(noticeSeq(c), before);
    // Both numbers go past the 2 and 1 already held, so this counts as a new session, and the
    // notice names the 3 from the event.
    media()->send(MirtMeetSessionChanged{3, 2});
    EXPECT_EQ(c->state().notice->text, u"已開始第 3 場，逐字稿、摘要、截圖與簽到改記在新場次"_s);
}

TEST_F(MeetingLiveTest, ScreenSharingIsRefusedBeforeThePlatformOrMedia) {
    auto c = live(createMeeting());
    await(c->toggleScreenShare(false, u"screen-1"_s));
    EXPECT_EQ(c->state().notice->text, u"此裝置尚不支援分享螢幕"_s);
    EXPECT_FALSE(c->state().notice->error);
    // The empty logs show how early the refusal comes: no capture was asked of the platform and
    // nothing was shared through the media.
    EXPECT_FALSE(meetPlatform->log.contains(u"capture"_s));
    EXPECT_FALSE(media()->log.contains(u"share on"_s));
}

TEST_F(MeetingLiveTest, DevicesFollowPermissions) {
    auto c = live(createMeeting());
    // Withdrawn only after the join, when the microphone is already on. The first toggle can
    // therefore switch it off, and the second is the one that meets the refusal.
    callPlatform->micAllowed = false;
    await(c->toggleMic());  // off: no permission needed
    EXPECT_FALSE(c->state().micOn);
    EXPECT_FALSE(c->state().wantMic);
    await(c->toggleMic());
    EXPECT_EQ(c->state().notice->text, u"需要麥克風權限才能發言，請到系統設定允許"_s);
    EXPECT_FALSE(c->state().micOn);
    // Wishing for the microphone needs the permission too, so the wish is turned down and not kept
    // for later.
    EXPECT_FALSE(await(c->setWantMic(true)));
    await(c->toggleCam());
    EXPECT_TRUE(c->state().camOn);
    EXPECT_FALSE(c->state().wantCam) << "the camera's wish stays the pre-join page's";
}

}  // namespace
