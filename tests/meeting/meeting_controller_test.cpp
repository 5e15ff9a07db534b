// The meeting controller's loading and joining against the devserver with a scripted media:
// load outcomes, the refusals of join in order, the passcode sent only where the meeting asks
// for it, 410, a second join, a leave during the connect, the lobby and its admission, the
// microphone deferred in the background, the meeting outliving its page, the room-topic poll.
#include "meeting/meeting_controller_fixture.h"

#include "features/call/media/mirt_room_calls.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "foundation/state/provider_container.h"
#include "support/fake_call_controller.h"

using namespace Qt::StringLiterals;

namespace {

// Signed in as the fixture's own user, who is the host of the meetings createMeeting makes and so
// needs no passcode and meets no lobby.
class MeetingControllerTest : public MeetingControllerFixture {};

// Dan is not invited, so he is asked for the passcode and can be held in the lobby, two paths the
// host does not reach.
class MeetingControllerAsDan : public MeetingControllerFixture {
protected:
    MeetingControllerAsDan() { signInUser = u"dan"_s; }
};

TEST_F(MeetingControllerTest, AnUpperCaseCodeIsNotFoundWithoutARequest) {
    // The page is only opened here, not loaded: the phase is already notFound from the shape of
    // the code. The explicit load below must not change that.
    auto c = open(u"ABCDEFGHIJ"_s);
    EXPECT_EQ(c->state().phase, MirtMeetPhase::notFound);
    await(c->load());
    EXPECT_EQ(c->state().phase, MirtMeetPhase::notFound);
    await(c->join(QString()));  // no info, so nothing to join
    const auto code = createMeeting();
    auto loaded = openLoaded(code);  // a request after it: the log is complete up to here
    EXPECT_EQ(loaded->state().phase, MirtMeetPhase::prejoin);
    // Both spellings are searched, because a client that lowered the code before asking would
    // leave only the second in the log.
    EXPECT_TRUE(requestsTo(u"ABCDEFGHIJ"_s).isEmpty());
    EXPECT_TRUE(requestsTo(u"abcdefghij"_s).isEmpty());
}

TEST_F(MeetingControllerTest, LoadChoosesThePhaseFromTheMeeting) {
    const auto fresh = createMeeting();
    const auto cancelled = createMeeting();
    await(hostApi->update(cancelled, MirtMeetingBody::cancelBody()));
    const auto ended = createMeeting();
    // The host joins before ending, so this meeting has been held and is then over. It still loads
    // as prejoin because it can be reopened.
    await(hostApi->join(ended, QString(), QString()));
    await(hostApi->end(ended));  // open again for twelve hours

    EXPECT_EQ(openLoaded(fresh)->state().phase, MirtMeetPhase::prejoin);
    EXPECT_EQ(openLoaded(cancelled)->state().phase, MirtMeetPhase::cancelled);
    auto endedButOpen = openLoaded(ended);
    EXPECT_EQ(endedButOpen->state().phase, MirtMeetPhase::prejoin);
    EXPECT_TRUE(endedButOpen->state().reopenable());
    EXPECT_EQ(openLoaded(u"zzzzz99999"_s)->state().phase, MirtMeetPhase::notFound);

    // Thirteen hours, 13 * 60 * 60'000 = 46'800'000 ms, is one hour past the time in which an
    // ended meeting can be reopened. The same controller now loads it as ended.
    clock.advance(13 * 60 * 60'000);
    await(endedButOpen->load());
    EXPECT_EQ(endedButOpen->state().phase, MirtMeetPhase::ended);
    EXPECT_EQ(endedButOpen->state().info->title, u"週會"_s);

    fault(u"/api/mirt/meetings/"_s + fresh + u"/info"_s, 500);
    // The controller opened for this code earlier in the test, so it already holds the info that
    // has to survive the failed load.
    auto failing = container->notifier(mirtMeetingControllerProvider(fresh));
    await(failing->load());
    EXPECT_EQ(failing->state().phase, MirtMeetPhase::error);
    EXPECT_FALSE(failing->state().errorText.isEmpty());
    EXPECT_TRUE(failing->state().info) << "the previous info stays";
}

TEST_F(MeetingControllerAsDan, JoinRefusesInOrderAndSendsTheTrimmedPasscode) {
    const auto code = createMeeting(false, u"123456"_s);
    auto c = openLoaded(code);
    ASSERT_TRUE(c->state().needPasscode());

    // All three obstacles stand at once: another active meeting, a call and a blank passcode. Each
    // step removes one and the next message appears, which proves the order of the checks.
    container->notifier(mirtMeetingActiveProvider)->enter(u"other00001"_s);
    callBusy = true;
    await(c->join(u" "_s));
    EXPECT_EQ(c->state().errorText, u"你正在其他會議中，請先離開那場會議"_s);
    container->notifier(mirtMeetingActiveProvider)->exit(u"other00001"_s);
    await(c->join(u" "_s));
    EXPECT_EQ(c->state().errorText, u"通話中無法加入會議，請先結束通話"_s);
    callBusy = false;
    // Spaces alone count as no passcode, so the user is told before anything is sent.
    await(c->join(u"   "_s));
    EXPECT_EQ(c->state().errorText, u"請輸入會議密碼"_s);
    EXPECT_EQ(c->state().phase, MirtMeetPhase::prejoin);
    // No media has been created either: a refused join must stop before that step.
    EXPECT_TRUE(made.empty());

    // The spaces around the passcode have to be cut off for the server to accept it.
    await(c->join(u" 123456 "_s));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
    EXPECT_TRUE(c->state().errorText.isEmpty());
    const auto joins = requestsTo(u"/join"_s);
    ASSERT_EQ(joins.size(), 1) << "the refused joins sent nothing";
    const auto body = QJsonDocument::fromJson(joins[0][u"body"_s].toString().toUtf8()).object();
    // The field names are in the logged body while the value is not, so the test can see that a
    // passcode was sent without the log giving it away.
    EXPECT_TRUE(body.contains(u"passcode"_s));
    EXPECT_TRUE(body.contains(u"device"_s));
    EXPECT_FALSE(joins[0][u"body"_s].toString().contains(u"123456"_s)) << "the request log keeps no passcode";
    // Neither the passcode nor the device key reaches a log line.
    const auto key = await(container->read(mirtMeetDeviceKeyProvider)->get());
    for (const auto& line : console.lines) {
        EXPECT_FALSE(line.contains(u"123456"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
    }
}

TEST_F(MeetingControllerTest, AnInvitedUserSendsNoPasscodeAndEntersLive) {
    const auto code = createMeeting(false, u"123456"_s);
    auto c = openLoaded(code);
    EXPECT_FALSE(c->state().needPasscode());
    // A wrong passcode on purpose. The meeting does not ask this user for one, so the value has to
    // be dropped and the field left out of the body.
    await(c->join(u"999999"_s));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    const auto joins = requestsTo(u"/join"_s);
    ASSERT_EQ(joins.size(), 1);
    const auto body = QJsonDocument::fromJson(joins[0][u"body"_s].toString().toUtf8()).object();
    EXPECT_FALSE(body.contains(u"passcode"_s));
    EXPECT_TRUE(c->state().isHost);
    EXPECT_TRUE(c->state().canRecord);
    // Only the part up to the tilde is compared; the identity goes on after the user's id.
    EXPECT_TRUE(c->state().identity.startsWith(u"u:%1~"_s.arg(repo->myId())));
    EXPECT_EQ(c->state().connState, MirtCallConnState::connected);
    EXPECT_FALSE(c->state().joining);
    EXPECT_EQ(container->read(mirtMeetingActiveProvider), code);
    // The microphone is opened on entering and the camera is not, following the wishes of the
    // pre-join page.
    EXPECT_TRUE(media()->log.contains(u"mic on"_s));
    EXPECT_FALSE(media()->log.contains(u"camera on"_s));
    EXPECT_TRUE(meetPlatform->log.contains(u"wake on"_s));
    EXPECT_TRUE(meetPlatform->log.contains(u"ongoing 週會"_s));
    EXPECT_FALSE(c->isPollingRoom()) << "only meet rooms poll";

    await(c->leave());
    EXPECT_EQ(c->state().phase, MirtMeetPhase::left);
    // The last entry is compared, so nothing may be done with the media after the disconnect. The
    // platform log is checked in the same way for the ongoing notice.
    EXPECT_EQ(media()->log.last(), u"disconnect"_s);
    EXPECT_EQ(container->read(mirtMeetingActiveProvider), std::nullopt);
    EXPECT_EQ(meetPlatform->log.last(), u"ongoing off"_s);
    EXPECT_TRUE(c->state().canRejoin());
    await(c->rejoin());
    EXPECT_EQ(c->state().phase, MirtMeetPhase::prejoin);
    // The host role is known only while joined. Going back to the pre-join page clears it until
    // the next join.
    EXPECT_FALSE(c->state().isHost);
}

TEST_F(MeetingControllerTest, AJoinAnswered410EndsTheMeeting) {
    const auto code = createMeeting();
    auto c = openLoaded(code);
    // Cancelled after the page has loaded, so the controller still believes it can join and only
    // learns otherwise from the server's answer.
    await(hostApi->update(code, MirtMeetingBody::cancelBody()));
    await(c->join(QString()));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::ended);
    EXPECT_FALSE(c->state().joining);
    // The info is marked ended although the server holds the meeting as cancelled; the 410 is
    // enough to close the page.
    EXPECT_EQ(c->state().info->status, MirtMeetingStatus::ended);
    EXPECT_FALSE(c->state().canRejoin());
    EXPECT_TRUE(made.empty());
}

TEST_F(MeetingControllerTest, JoinFailuresKeepThePreJoinPage) {
    const auto code = createMeeting();
    auto c = openLoaded(code);

    // The first of three places where a join can fail: the server's answer, then creating the
    // media, then connecting it. Each has to return to prejoin with a text and leave the next
    // attempt possible.
    fault(u"/api/mirt/meetings/"_s + code + u"/join"_s, 403);
    await(c->join(QString()));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::prejoin);
    EXPECT_FALSE(c->state().errorText.isEmpty());
    EXPECT_FALSE(c->state().joining);

    mediaFails = true;
    await(c->join(QString()));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::prejoin);
    EXPECT_EQ(c->state().errorText, u"無法建立會議連線"_s);
    EXPECT_EQ(c->state().connState, MirtCallConnState::idle);
    // The active meeting has to be released here, or a later join of another meeting would be
    // refused.
    EXPECT_EQ(container->read(mirtMeetingActiveProvider), std::nullopt);

    mediaFails = false;
    prepare = [](ScriptedMeetMedia& m) {
        // Here the media exists and fails while connecting, so unlike the case before it there is
        // something to close: its log must end with a disconnect.
        m.connectFailure = std::make_exception_ptr(MirtMediaRoomError({MediaRoomErrorKind::socket, u"down"_s}));
    };
    await(c->join(QString()));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::prejoin);
    EXPECT_EQ(c->state().errorText, u"無法連上會議伺服器，請檢查網路後重試"_s);
    // Waits for the line instead of checking once, as it may be written after the join has
    // returned.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(console.lines.cbegin(), console.lines.cend(),
                           [](const QString& line) { return line.contains(u"[Meet] 連上會議伺服器失敗："_s); });
    }));
    EXPECT_EQ(media()->log.last(), u"disconnect"_s);
}

TEST_F(MeetingControllerTest, ASecondJoinIsIgnoredAndALeaveDuringTheConnectWins) {
    const auto code = createMeeting();
    auto c = openLoaded(code);
    // The gate keeps the connect open until the test completes it, which gives time for a second
    // join and a leave in between.
    prepare = [](ScriptedMeetMedia& m) { m.connectGate.emplace(); };
    spawn(c->join(QString()));
    // media() is tested first because there is none until the join has reached that step.
    ASSERT_TRUE(waitUntil([&] { return media() && media()->log.contains(u"connect"_s); }));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::joining);
    EXPECT_TRUE(c->state().joining);
    // Returns while the first join is still held at the gate. One media and one request show that
    // it started nothing of its own.
    await(c->join(QString()));
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(requestsTo(u"/join"_s).size(), 1);

    await(c->leave());
    EXPECT_EQ(c->state().phase, MirtMeetPhase::left);
    // The connect now succeeds, but after the leave. The waiting join has to notice this when it
    // resumes, or it would go live and open the microphone in a meeting already left.
    media()->connectGate->complete();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::left);
    EXPECT_FALSE(media()->connected);
    EXPECT_FALSE(media()->log.contains(u"mic on"_s));
}

TEST_F(MeetingControllerAsDan, TheLobbyWaitsForAnAdmittingChange) {
    const auto code = createMeeting(true);
    auto c = openLoaded(code);
    // Scripts a person who is connected but held. The phase is lobby, the person is listed as
    // waiting and the microphone stays off.
    prepare = [](ScriptedMeetMedia& m) {
        m.canSubscribe = false;
        m.lobbyAttr = true;
        m.localOnConnect = person(u"u:4"_s, u"Dan"_s, true);
    };
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::lobby);
    ASSERT_EQ(c->state().participants.size(), 1);
    EXPECT_TRUE(c->state().participants[0].inLobby);
    EXPECT_FALSE(media()->log.contains(u"mic on"_s));

    media()->send(MirtMeetChanged{false});  // still held
    EXPECT_EQ(c->state().phase, MirtMeetPhase::lobby);
    // Both values are changed before the event is sent, so the controller finds a complete
    // admission when it reads them.
    media()->lobbyAttr = false;
    media()->canSubscribe = true;
    media()->send(MirtMeetChanged{true});
    ASSERT_TRUE(waitPhase(c, MirtMeetPhase::live));
    EXPECT_EQ(c->state().notice->text, u"主持人已允許你加入"_s);
    EXPECT_FALSE(c->state().participants[0].inLobby);
    // The microphone is opened after the phase has changed, so reaching live is not enough and the
    // log is waited for.
    ASSERT_TRUE(waitUntil([&] { return media()->log.contains(u"mic on"_s); }));
}

TEST_F(MeetingControllerAsDan, ALobbyReplyWhileAlreadyLetInGoesLiveAtOnce) {
    const auto code = createMeeting(true);
    auto c = openLoaded(code);
    // No hook is set, so the server's reply says lobby while the media is not held. Waiting for a
    // change event would hang here, as none is sent; the controller has to look at the media once
    // connected.
    await(c->join(QString()));
    EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
    EXPECT_EQ(c->state().notice->text, u"主持人已允許你加入"_s);
}

TEST_F(MeetingControllerTest, EnteringLiveInTheBackgroundDefersTheMicrophone) {
    const auto code = createMeeting();
    auto c = openLoaded(code);
    // Hidden before the join, so the meeting goes live while the app is in the background. The
    // devices wait and the notice says so.
    callPlatform->visible = false;
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    EXPECT_EQ(c->state().notice->text, u"主持人已允許你加入，回到Velkin後會開啟麥克風／鏡頭"_s);
    EXPECT_FALSE(media()->log.contains(u"mic on"_s));
    EXPECT_FALSE(c->state().micOn);
    callPlatform->visible = true;
    await(c->onAppResumed());
    EXPECT_TRUE(media()->log.contains(u"mic on"_s));
    EXPECT_TRUE(c->state().micOn);
    // The deferred wish is used up by the first resume, so a second one must not open the
    // microphone again: the count stays at 1.
    await(c->onAppResumed());
    EXPECT_EQ(media()->log.count(u"mic on"_s), 1);
}

TEST_F(MeetingControllerTest, TheMeetingOutlivesItsPageUntilItIsLeft) {
    const auto code = createMeeting();
    auto c = openLoaded(code);
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    // Drops the listeners that stand for the page. The controller has to keep itself alive while
    // in the meeting, and the same instance must come back from the provider.
    watches.clear();  // the page goes away
    drainEvents();
    EXPECT_EQ(container->notifier(mirtMeetingControllerProvider(code)), c);
    EXPECT_TRUE(c->mounted());
    await(c->leave());
    // The release happens through the event queue, so it has to be drained first. The test's own
    // pointer keeps the object readable but not mounted.
    drainEvents();
    EXPECT_FALSE(c->mounted()) << "nothing holds it any more";
    EXPECT_FALSE(media()->connected);
}

TEST_F(MeetingControllerTest, AMeetRoomPollsItsTopicEvery15sInFront) {
    auto c = openLoaded(kRoomCode);
    ASSERT_EQ(c->state().info->kind, MirtMeetingKind::room);
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    EXPECT_TRUE(c->isPollingRoom());
    // Counts info requests for the room. Loading and joining may have made some already, so the
    // checks compare with before.
    const auto infos = [&] { return requestsTo(kRoomCode + u"/info"_s).size(); };
    const auto before = infos();
    // 14'999 ms is one short of the interval and starts nothing; the next millisecond makes 15'000
    // and the poll begins.
    clock.advance(14'999);
    EXPECT_FALSE(c->isRoomPollBusy());
    clock.advance(1);
    EXPECT_TRUE(c->isRoomPollBusy());
    ASSERT_TRUE(waitUntil([&] { return !c->isRoomPollBusy(); }));
    EXPECT_EQ(infos(), before + 1);

    callPlatform->visible = false;  // hidden: the tick is skipped
    clock.advance(15'000);
    EXPECT_FALSE(c->isRoomPollBusy());
    callPlatform->visible = true;
    clock.advance(15'000);
    ASSERT_TRUE(waitUntil([&] { return !c->isRoomPollBusy(); }));
    // Three intervals have passed but only two requests were added, since the hidden tick was
    // skipped and not made up for later.
    EXPECT_EQ(infos(), before + 2);

    // A topic set elsewhere arrives with the next poll.
    ApiClientSettings settings{dev->baseUrl()};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"ben"_s));
    MirtMeetRoomApi ben(std::make_shared<ApiClient>(settings, clock));
    await(ben.setTopic(kRoomCode, u"預算"_s));
    clock.advance(15'000);
    ASSERT_TRUE(waitUntil([&] { return c->state().info->currentTitle == u"預算"_s; }));

    // A poll answered after this client set a topic is dropped.
    fault(u"/api/mirt/meetings/"_s + kRoomCode + u"/info"_s, 0, 60'000);
    // The devserver's delay runs on the same clock, so one more pending timer is the sign that the
    // poll has arrived and is being held.
    const int timers = clock.pendingTimers();
    clock.advance(15'000);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == timers + 1; }));  // held at the server
    EXPECT_TRUE(await(c->setRoomTopic(u"  站會 "_s)));
    EXPECT_EQ(c->state().info->currentTitle, u"站會"_s);
    EXPECT_EQ(c->state().notice->text, u"已設定主題"_s);
    // Gives the held poll a topic that differs from the one just set. With equal topics, a late
    // answer wrongly taken over could not be told from a dropped one.
    await(ben.setTopic(kRoomCode, u"舊題"_s));
    clock.advance(60'000);  // the held poll answers now, with the other topic
    ASSERT_TRUE(waitUntil([&] { return !c->isRoomPollBusy(); }));
    EXPECT_EQ(c->state().info->currentTitle, u"站會"_s);
}

// The busy check reads the call controller at the moment it is asked: a current call, or a
// connection still up (reconnecting) without one, blocks a meeting.
TEST(MeetCallBusyProvider, ReadsTheCallControllersCurrentCallAndConnection) {
    std::shared_ptr<FakeCallController> call;
    ProviderContainer container({FakeCallController::overrideIn(&call)});
    // Listening creates the call controller, which fills call through the override, and keeps it
    // alive while the test publishes states.
    auto watch = container.listen(mirtCallControllerProvider, [](const auto&, const auto&) {});
    // Read once and then called again after each change, so it has to look up the state on every
    // call and not keep the first answer.
    const auto busy = container.read(mirtMeetCallBusyProvider);
    ASSERT_TRUE(call);
    EXPECT_FALSE(busy());
    MirtCallState s;
    s.connState = MirtCallConnState::reconnecting;
    call->publish(s);
    EXPECT_TRUE(busy());
    // The opposite case: no connection but a current call. Each of the two conditions is enough on
    // its own.
    s.connState = MirtCallConnState::idle;
    s.current = MirtCallView{};
    s.current->id = 7;
    call->publish(s);
    EXPECT_TRUE(busy());
    call->publish(MirtCallState{});
    EXPECT_FALSE(busy());
    watch = {};
    // The function outlives the container it came from, so calling it afterwards has to answer
    // false and not fail.
    container.dispose();
    EXPECT_FALSE(busy()) << "a disposed container holds no call";
}

}  // namespace
