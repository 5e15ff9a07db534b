// The call controller against the devserver with a scripted platform and the call media over a
// scripted room: the offer and its 30 s limit, records per room, the current call's ending by
// status, starting and joining with their failures, the peer leaving, the platform syncs and
// sign-out. Time runs on the fixture's FakeClock; the server's call frames are the real ones.
#include "features/call/call_providers.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/data/mirt_call_api.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/room_call_media.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/async/completer.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/socket/frames.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_media_room.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Records every platform call by name; permissions and visibility as scripted.
class CallTestPlatform final : public MirtCallPlatform {
public:
    // Entries in call order. Methods that simply return leave no entry, so a test cannot check
    // them here.
    QStringList log;
    bool micAllowed = true;
    bool visible = true;
    StreamController<MirtCallkitAction> actionsOut;

    int count(const QString& entry) const { return static_cast<int>(log.count(entry)); }
    // False tells the controller that no system screen took the offer, so the app's own ringer and
    // toast come into play.
    QCoro::Task<bool> showSystemIncoming() override { co_return note(u"showSystemIncoming"_s, false); }
    QCoro::Task<void> hideSystemIncoming() override { co_return; }
    QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() override { co_return std::nullopt; }
    Stream<MirtCallkitAction> actions() const override { return actionsOut.stream(); }
    bool appVisible() const override { return visible; }
    QCoro::Task<void> setWakeLock(bool on) override { co_return add(on ? u"wake on"_s : u"wake off"_s); }
    QCoro::Task<void> startRinger() override { co_return add(u"startRinger"_s); }
    QCoro::Task<void> stopRinger() override { co_return add(u"stopRinger"_s); }
    QCoro::Task<void> startRingback() override { co_return add(u"startRingback"_s); }
    // Logged under two names, so a test can tell a ringback that stops because the call was
    // answered from one released at the end of the call.
    QCoro::Task<void> stopRingback(bool release) override {
        co_return add(release ? u"releaseRingback"_s : u"stopRingback"_s);
    }
    QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo info) override { co_return add(u"toast "_s + info.title); }
    QCoro::Task<void> cancelIncomingToast(qint64) override { co_return; }
    QCoro::Task<void> dropSystemCall(qint64) override { co_return; }
    QCoro::Task<void> endSystemCall() override { co_return; }
    QCoro::Task<void> reportCallConnected() override { co_return add(u"connected"_s); }
    QCoro::Task<bool> requestMicPermission() override { co_return note(u"askMic"_s, micAllowed); }
    QCoro::Task<bool> requestCameraPermission() override { co_return note(u"askCamera"_s, true); }
    QCoro::Task<void> requestBluetooth() override { co_return; }
    // A route to the loudspeaker that is forced reads "route speaker forced"; the room's id is not
    // logged.
    QCoro::Task<void> setCallAudioRoute(qint64, bool speaker, bool force) override {
        co_return add(u"route %1 %2"_s.arg(speaker ? u"speaker"_s : u"earpiece"_s, force ? u"forced"_s : u"free"_s));
    }
    QCoro::Task<void> setProximityEnabled(bool on) override { co_return add(on ? u"proximity on"_s : u"proximity off"_s); }
    // Both flags are written as digits: "lock 1 0" is in a call with the call screen not shown.
    QCoro::Task<void> setCallLockState(bool inCall, bool shown) override {
        co_return add(u"lock %1 %2"_s.arg(int(inCall)).arg(int(shown)));
    }

private:
    void add(const QString& entry) { log.append(entry); }
    // Logs the entry and passes the scripted answer through, so a bool method can do both in one
    // co_return.
    bool note(const QString& entry, bool answer) {
        log.append(entry);
        return answer;
    }
};

// The call media over the scripted room, whose speaker preference can be held until released.
class GatedSpeakerMedia final : public MirtCallMedia {
public:
    // Takes pointers to the fixture's gates rather than the gates themselves: they are looked at
    // when connect or the speaker call runs, so a test can set one at any time before. The fixture
    // has to outlive the media.
    GatedSpeakerMedia(std::shared_ptr<MirtCallMedia> inner, std::optional<Completer<void>>* gate,
                      std::optional<Completer<void>>* connectGate)
        : _inner(std::move(inner)), _gate(gate), _connectGate(connectGate) {}
    Stream<MirtMediaEvent> events() const override { return _inner->events(); }
    QCoro::Task<void> connect(QString url, QString token, bool mic) override {
        // The wait comes before the inner connect, so a held call has its server answer but has
        // not touched the scripted room yet.
        if (*_connectGate) {
            auto waiting = (*_connectGate)->future();
            co_await waiting;
        }
        auto connecting = _inner->connect(url, token, mic);
        co_await connecting;
    }
    QCoro::Task<void> disconnect() override { return _inner->disconnect(); }
    QCoro::Task<void> setMicEnabled(bool on) override { return _inner->setMicEnabled(on); }
    QCoro::Task<void> setCameraEnabled(bool on) override { return _inner->setCameraEnabled(on); }
    QCoro::Task<void> flipCamera() override { return _inner->flipCamera(); }
    QCoro::Task<QList<MirtAudioOutput>> audioOutputs() override { return _inner->audioOutputs(); }
    QCoro::Task<void> selectAudioOutput(MirtAudioOutput o) override { return _inner->selectAudioOutput(o); }
    QCoro::Task<void> setSpeakerPreferred(bool preferred) override {
        // Turning the speaker off never waits. The preference is not passed on to the inner media
        // in either case.
        if (*_gate && preferred) {
            auto waiting = (*_gate)->future();
            co_await waiting;
        }
    }
    QList<MirtCallParticipant> snapshot() const override { return _inner->snapshot(); }
    bool micOn() const override { return _inner->micOn(); }
    bool camOn() const override { return _inner->camOn(); }
    int remoteCount() const override { return _inner->remoteCount(); }
    QCoro::Task<void> setAudioEngineHeld(bool held) override { return _inner->setAudioEngineHeld(held); }

private:
    std::shared_ptr<MirtCallMedia> _inner;
    std::optional<Completer<void>>* _gate;
    std::optional<Completer<void>>* _connectGate;
};

// A record as the server would send it, with its starter as sole participant and no startedAt. The
// default starter 2 is Ben, the same number as in the media identity "u:2".
MirtCallView callRecord(qint64 id, qint64 room, MirtCallStatus status, qint64 startedBy = 2) {
    MirtCallView c;
    c.id = id;
    c.roomId = room;
    c.status = status;
    c.startedBy = startedBy;
    c.startedByName = u"Ben"_s;
    c.participants = {startedBy};
    return c;
}

class CallControllerTest : public DevTeamPageRig {
protected:
    // The overrides are added in the constructor, before SetUp runs the rig's own. The media
    // factory shares the rooms by pointer and makes a new media object for each call, so the test
    // can steer the room from outside.
    CallControllerTest() {
        extraOverrides.push_back(mirtCallPlatformProvider.overrideWith([this](Ref) -> std::shared_ptr<MirtCallPlatform> {
            return platform;
        }));
        extraOverrides.push_back(mirtCallMediaFactoryProvider.overrideWith([this](Ref) -> MirtCallMediaFactory {
            auto rooms = this->rooms;
            auto* gate = &speakerGate;
            auto* connectGate = &this->connectGate;
            return [rooms, gate, connectGate]() -> std::shared_ptr<MirtCallMedia> {
                return std::make_shared<GatedSpeakerMedia>(
                    std::make_shared<RoomCallMedia>(MirtAudioEngineGate::create(false, {}), rooms->factory()), gate,
                    connectGate);
            };
        }));
    }
    // The rig comes first, since signing in and Ben's client need its server. Watching the
    // controller keeps it in place for the whole test, and ana is the id that frame() sends to.
    void SetUp() override {
        DevTeamPageRig::SetUp();
        repo = signInAs(u"ana"_s);
        watch(mirtCallControllerProvider);
        ana = repo->myId();
        ben = apiFor(u"ben"_s);
    }
    void TearDown() override {
        // Ben's client goes before the rig takes down the server it talks to.
        ben.reset();
        DevTeamPageRig::TearDown();
    }
    std::shared_ptr<MirtCallController> ctl() { return container->notifier(mirtCallControllerProvider); }
    // A reference to the state of the moment. Read it again after an await or a clock step instead
    // of keeping it.
    const MirtCallState& state() { return ctl()->state(); }
    // A client with its own session, so that Ben can act on the server without going through Ana's
    // controller.
    std::unique_ptr<MirtCallApi> apiFor(const QString& user) {
        ApiClientSettings settings{dev->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s,
                                    u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, user));
        return std::make_unique<MirtCallApi>(std::make_shared<ApiClient>(settings, clock));
    }
    // Pushes a record to Ana's sockets through the hub and leaves the server's own calls as they
    // are. A test can thus tell the client of a call the server does not know, or of an end that
    // has not happened there.
    void frame(const MirtCallView& call) { dev->hub().sendToUsers({ana}, devframes::call(call)); }
    // Asks the server which requests it has seen, as texts such as "POST /api/mirt/calls/5/leave".
    // Tests use it to show both that a request was sent and that one was not.
    QStringList requests() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.get(u"/_dev/requests"_s, options));
        QStringList out;
        for (const auto& e : answer.data[u"data"_s].toArray()) {
            out.append(e[u"method"_s].toString() + u' ' + e[u"path"_s].toString());
        }
        return out;
    }
    bool waitNotice(const QString& text) {
        return waitUntil([&] { return state().notice && state().notice->text == text; });
    }
    // Ana places a voice call in the direct room and connects it.
    MirtCallView startConnected(qint64 room = 20) {
        // start() returns once the media has connected, so the state is checked without waiting.
        // If there is no current call, the result is an empty view and the failure shows in the
        // checks instead of as a bad access.
        await(ctl()->start(room, MirtCallKind::voice));
        EXPECT_EQ(state().connState, MirtCallConnState::connected);
        return state().current.value_or(MirtCallView{});
    }

    std::shared_ptr<CallTestPlatform> platform = std::make_shared<CallTestPlatform>();
    std::shared_ptr<FakeMediaRooms> rooms = FakeMediaRooms::create();
    std::optional<Completer<void>> speakerGate;  // set: turning the speaker on waits for it
    std::optional<Completer<void>> connectGate;  // set: the media's connect waits for it
    std::shared_ptr<MirtChatRepository> repo;
    std::unique_ptr<MirtCallApi> ben;
    qint64 ana = 0;
};

TEST(CallStateRules, DecideRingbackProximityAndScreen) {
    MirtCallParticipant local;
    local.isLocal = true;
    MirtCallParticipant remote;
    const auto own = callRecord(1, 20, MirtCallStatus::ringing, 7);
    // The call is 7's own and no one but the local participant is in it, so it is unanswered. A
    // remote participant, another starter, an unknown own id or a set startedAt each turn that
    // around.
    EXPECT_TRUE(mirtCallOutgoingUnanswered(own, {local}, 7));
    EXPECT_FALSE(mirtCallOutgoingUnanswered(own, {local, remote}, 7));
    EXPECT_FALSE(mirtCallOutgoingUnanswered(own, {}, 8));
    EXPECT_FALSE(mirtCallOutgoingUnanswered(own, {}, std::nullopt));
    auto answered = own;
    answered.startedAt = u"2026-01-01T00:00:00Z"_s;
    EXPECT_FALSE(mirtCallOutgoingUnanswered(answered, {}, 7));

    MirtCallState s;
    s.current = own;
    s.connState = MirtCallConnState::connecting;
    EXPECT_FALSE(mirtCallShouldRingback(s, 7));  // not while connecting
    s.connState = MirtCallConnState::connected;
    EXPECT_TRUE(mirtCallShouldRingback(s, 7));

    MirtCallState connecting;
    connecting.connState = MirtCallConnState::connecting;
    // Wanted as early as while connecting. Either the second argument or the speaker rules it out,
    // and an idle state does not want it at all.
    EXPECT_TRUE(mirtCallWantsProximity(connecting, false));
    EXPECT_FALSE(mirtCallWantsProximity(connecting, true));
    connecting.speakerOn = true;
    EXPECT_FALSE(mirtCallWantsProximity(connecting, false));
    EXPECT_FALSE(mirtCallWantsProximity(MirtCallState{}, false));

    // One state is changed step by step, so each check builds on the last: an offer shows the
    // screen, the system's own screen hides it, a connected call brings it back, minimizing hides
    // it, and a waiting switch shows it even while minimized.
    MirtCallState screen;
    EXPECT_FALSE(mirtCallScreenShown(screen));
    screen.incoming = own;
    EXPECT_TRUE(mirtCallScreenShown(screen));
    screen.incomingSystemUi = true;
    EXPECT_FALSE(mirtCallScreenShown(screen));
    screen.connState = MirtCallConnState::connected;
    EXPECT_TRUE(mirtCallScreenShown(screen));
    screen.minimized = true;
    EXPECT_FALSE(mirtCallScreenShown(screen));
    screen.pendingSwitch = MirtCallSwitchStart{20, MirtCallKind::voice};
    EXPECT_TRUE(mirtCallScreenShown(screen));
}

TEST(CallMemory, EndedKeepsTheNewest200AndDeclinedTheNewest1000) {
    MirtCallMemory m;
    // One more than the limit: after 201 ids the first is gone and 200 remain. The declined list
    // does the same one step past 1000.
    for (qint64 id = 1; id <= 201; ++id) m.addEnded(id);
    EXPECT_EQ(m.endedIds.size(), 200);
    EXPECT_FALSE(m.endedIds.contains(1));
    EXPECT_TRUE(m.endedIds.contains(201));
    for (qint64 id = 1; id <= 1001; ++id) m.addDeclined(id);
    EXPECT_EQ(m.declinedIds.size(), 1000);
    EXPECT_FALSE(m.declinedIds.contains(1));
}

TEST_F(CallControllerTest, RecordsOfOneRoomKeepTheNewestLiveCall) {
    frame(callRecord(9, 10, MirtCallStatus::active));
    ASSERT_TRUE(waitUntil([&] { return state().calls.contains(10); }));
    // Call 7 is older than 9 going by the id, so it must not take over the room's record. When 9
    // ends the room is empty and does not fall back to 7.
    frame(callRecord(7, 10, MirtCallStatus::ringing));
    frame(callRecord(9, 10, MirtCallStatus::ended));
    ASSERT_TRUE(waitUntil([&] { return !state().calls.contains(10); }));
    frame(callRecord(7, 10, MirtCallStatus::ended));
    // A frame for another room sent last: once room 30 shows up, the end of 7 before it has been
    // handled, and room 10 can be checked without a fixed wait.
    frame(callRecord(11, 30 /* a marker in another room */, MirtCallStatus::active));
    ASSERT_TRUE(waitUntil([&] { return state().calls.contains(30); }));
    EXPECT_FALSE(state().calls.contains(10));
}

TEST_F(CallControllerTest, OfferRingsIsWithdrawnAfter30sWithoutDeclineAndRingsAgainLater) {
    // A hidden app gets a toast in addition to the ringer.
    platform->visible = false;
    const auto started = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().ringing; }));
    EXPECT_EQ(state().incoming->id, started.call.id);
    EXPECT_EQ(platform->count(u"startRinger"_s), 1);
    EXPECT_EQ(platform->count(u"toast Ben 來電"_s), 1);
    // Not in a call, but the screen is shown for the offer.
    EXPECT_EQ(platform->count(u"lock 0 1"_s), 1);

    // Checks the limit on both sides: at 29,999 ms the offer stands, and 1 ms later, at 30,000, it
    // is withdrawn.
    clock.advance(29'999);
    EXPECT_TRUE(state().incoming);
    clock.advance(1);
    EXPECT_FALSE(state().incoming);
    EXPECT_FALSE(state().ringing);
    EXPECT_EQ(platform->count(u"stopRinger"_s), 1);
    // Letting the offer lapse tells the server nothing. The call goes on there, which is why the
    // refresh below can offer it again.
    EXPECT_FALSE(requests().contains(u"POST /api/mirt/calls/%1/decline"_s.arg(started.call.id)));

    await(ctl()->refreshActive(20));
    EXPECT_EQ(state().incoming->id, started.call.id);
    await(ben->leave(started.call.id));
}

TEST_F(CallControllerTest, ADeclinedCallNeverRingsAgainEvenWhenTheDeclineFailed) {
    const auto started = await(ben->start(10, MirtCallKind::voice));
    // The ringer starts only after the room lookup, a turn or more after the offer shows.
    ASSERT_TRUE(waitUntil([&] { return state().ringing; }));
    // The path is matched by its beginning, so the fault hits the decline whatever the call's id
    // is.
    control(u"/_dev/faults"_s, {{u"method"_s, u"POST"_s}, {u"path"_s, u"/api/mirt/calls/"_s}, {u"status"_s, 503}});
    EXPECT_THROW(await(ctl()->decline(started.call.id)), std::exception);
    // The offer is gone although the request failed: the choice is remembered locally and does not
    // depend on the server hearing of it.
    EXPECT_FALSE(state().incoming);
    // Both ways in which a record reaches the controller, a refresh and a socket frame, bring the
    // declined call again. Call 99 in another room marks that the frame before it has been
    // handled.
    await(ctl()->refreshActive(10));
    frame(started.call);
    frame(callRecord(99, 30, MirtCallStatus::active));
    ASSERT_TRUE(waitUntil([&] { return state().calls.contains(30); }));
    EXPECT_FALSE(state().incoming);
    EXPECT_EQ(platform->count(u"startRinger"_s), 1);
}

TEST_F(CallControllerTest, ASecondRingingCallWaitsForANewRecord) {
    const auto first = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    const auto second = await(ben->start(10, MirtCallKind::voice));
    // The second call is recorded for its room while the first keeps the offer.
    ASSERT_TRUE(waitUntil([&] { return state().calls.contains(10); }));
    EXPECT_EQ(state().incoming->id, first.call.id);
    // Declining the first does not move the second up. It is offered when its record arrives
    // again, here through the refresh.
    await(ctl()->decline(first.call.id));
    EXPECT_FALSE(state().incoming);
    await(ctl()->refreshActive(10));
    ASSERT_TRUE(state().incoming);
    EXPECT_EQ(state().incoming->id, second.call.id);
    await(ben->leave(second.call.id));
}

TEST_F(CallControllerTest, TheCurrentCallEndsWithTheNoticeOfItsStatus) {
    const struct {
        MirtCallStatus status;
        QString text;
    } cases[] = {{MirtCallStatus::declined, u"對方已拒接"_s},
                 {MirtCallStatus::missed, u"無人接聽"_s},
                 {MirtCallStatus::unknown, u"通話已結束"_s}};
    for (const auto& c : cases) {
        const auto call = startConnected();
        auto over = call;
        // A copy of the live call with another status, so the id matches the current one. The
        // server has not ended its own call.
        over.status = c.status;
        frame(over);
        EXPECT_TRUE(waitNotice(c.text)) << c.text.toStdString();
        EXPECT_FALSE(state().current);
        EXPECT_EQ(state().connState, MirtCallConnState::idle);
        // Clears both sides for the next pass: leave() for the client, then the control call for
        // the server, so that room 20 is free to start in again.
        await(ctl()->leave());
        control(u"/_dev/calls/%1/end"_s.arg(call.id), {});
    }
}

TEST_F(CallControllerTest, RingbackPlaysOnlyForOnesOwnUnansweredConnectedCall) {
    const auto call = startConnected();
    // Starting one's own call plays the ringback once it is connected and sends the sound to the
    // earpiece, unforced.
    EXPECT_EQ(platform->count(u"startRingback"_s), 1);
    EXPECT_EQ(platform->count(u"route earpiece free"_s), 1);
    await(ben->join(call.id));  // the server's record turns active
    ASSERT_TRUE(waitUntil([&] { return platform->count(u"stopRingback"_s) == 1; }));
    // An answer stops the ringback without releasing it; the release comes when the call is left.
    EXPECT_EQ(platform->count(u"releaseRingback"_s), 0);
    await(ctl()->leave());
    EXPECT_EQ(platform->count(u"releaseRingback"_s), 1);
    EXPECT_TRUE(requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(call.id)));
}

TEST_F(CallControllerTest, LockStateReachesThePlatformOncePerTurnAndOnlyOnChange) {
    startConnected();
    ASSERT_TRUE(waitUntil([&] { return platform->count(u"lock 1 1"_s) == 1; }));
    const int before = static_cast<int>(platform->log.filter(u"lock "_s).size());
    // For i from 0 to 4 this minimizes, expands, minimizes, expands and minimizes. With the two
    // calls after it the screen ends up shown, as it was before, and since no event runs in
    // between, the platform hears of none of it.
    for (int i = 0; i < 5; ++i) i % 2 ? ctl()->expand() : ctl()->minimize();
    ctl()->minimize();
    ctl()->expand();  // the same pair as applied: nothing
    QCoreApplication::processEvents();
    ctl()->minimize();
    ASSERT_TRUE(waitUntil([&] { return platform->count(u"lock 1 0"_s) == 1; }));
    // Eight changes in all add one entry, that of the last minimize.
    EXPECT_EQ(platform->log.filter(u"lock "_s).size(), before + 1);
}

TEST_F(CallControllerTest, SpeakerTogglesOneAtATime) {
    // Set before the call starts; connecting is not held by it, since this gate stops only turning
    // the speaker on.
    speakerGate.emplace();
    startConnected();
    auto first = ctl()->toggleSpeaker();
    auto second = ctl()->toggleSpeaker();
    // Returns while the first toggle is still at the gate. Had it been queued, it would have
    // turned the speaker off again afterwards.
    await(std::move(second));  // ignored while the first waits
    speakerGate->complete();
    EXPECT_TRUE(state().speakerOn);
    EXPECT_EQ(platform->count(u"route speaker forced"_s), 1);
}

TEST_F(CallControllerTest, HangingUpWhileStartIsInFlightMakesTheLateAnswerLeave) {
    control(u"/_dev/faults"_s, {{u"method"_s, u"POST"_s}, {u"path"_s, u"/api/mirt/rooms/20/calls"_s}, {u"delayMs"_s, 1000}});
    // The count before the request; a higher one below shows that the request has reached the
    // server and is being held there.
    const int timers = clock.pendingTimers();
    // The controller is passed as a parameter and not captured: the lambda object is gone after
    // this statement, while the parameter lives on in the coroutine's frame.
    spawn([](std::shared_ptr<MirtCallController> c) -> QCoro::Task<void> {
        try {
            auto starting = c->start(20, MirtCallKind::voice);
            co_await starting;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "start failed: " << e.what();
        }
    }(ctl()));
    EXPECT_EQ(state().connState, MirtCallConnState::connecting);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));  // the server holds it
    // Hangs up before the answer has told the client which call it started, so no leave can be
    // sent yet.
    await(ctl()->leave());
    // Releases the held answer. The leave follows from it, with the id that has only now arrived.
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return requests().filter(u"/leave"_s).size() == 1; }));
    EXPECT_EQ(await(ben->active(20)), std::nullopt);  // the caller left: missed
    EXPECT_FALSE(state().current);
}

TEST_F(CallControllerTest, AnEmptyTokenFailsWithoutLeave) {
    control(u"/_dev/calls/tokenless"_s, {});
    try {
        await(ctl()->start(20, MirtCallKind::voice));
        ADD_FAILURE() << "start succeeded";
    } catch (const MirtError& e) {
        // The missing token is found before any media is connected, and the caller gets the error
        // with its own wording.
        EXPECT_EQ(e.message(), u"通話伺服器回應不完整"_s);
    }
    EXPECT_EQ(state().connState, MirtCallConnState::idle);
    EXPECT_TRUE(requests().filter(u"/leave"_s).isEmpty());
}

TEST_F(CallControllerTest, ANetworkConnectFailureStillLeavesAndFailsTheCaller) {
    // The server has already created the call when the media fails, so it has to be left there for
    // the room not to stay busy.
    rooms->connectFailure = {MediaRoomErrorKind::webSocket, u"closed"_s};
    EXPECT_THROW(await(ctl()->start(20, MirtCallKind::voice)), std::exception);
    EXPECT_EQ(state().connState, MirtCallConnState::idle);
    // Waited for, because start() may fail to its caller before the leave has reached the server.
    ASSERT_TRUE(waitUntil([&] { return requests().filter(u"/leave"_s).size() == 1; }));
}

TEST_F(CallControllerTest, AJoinOvertakenByTheCallsEndShowsEndedAndLeavesLate) {
    const auto started = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    control(u"/_dev/faults"_s, {{u"method"_s, u"POST"_s}, {u"path"_s, u"/api/mirt/calls/%1/join"_s.arg(started.call.id)}, {u"delayMs"_s, 500}});
    spawn([](std::shared_ptr<MirtCallController> c, qint64 id) -> QCoro::Task<void> {
        // The outcome of the join itself is left open; the test goes by the notice, the state and
        // the requests.
        try {
            auto joining = c->join(id);
            co_await joining;
        } catch (const std::exception&) {
        }
    }(ctl(), started.call.id));
    // Counted after the join has begun, since the join removes the offer's timer. With the count
    // taken earlier, one timer going and one coming would cancel out: 5, then 4, then 5 again,
    // never more than 5.
    const int timers = clock.pendingTimers();  // the offer's limit has gone already
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));  // the server holds it
    control(u"/_dev/calls/%1/end-mid-join"_s.arg(started.call.id), {});
    // The end is shown while the join's answer is still held back.
    ASSERT_TRUE(waitNotice(u"通話已結束"_s));
    EXPECT_EQ(state().connState, MirtCallConnState::idle);
    // Now the late answer arrives. It must not bring the call back; it only leads to the leave.
    clock.advance(500);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(started.call.id)); }));
    EXPECT_FALSE(state().current);
}

TEST_F(CallControllerTest, StartWhileConnectingWaitsAsASwitchThatConfirmCarriesOut) {
    const auto call = startConnected(20);
    // Returns without calling anyone: with a call running, the new one is kept as a pending switch
    // until it is confirmed.
    await(ctl()->start(10, MirtCallKind::voice));
    ASSERT_TRUE(state().pendingSwitch);
    // A later request replaces the waiting one, so at most the last choice is carried out.
    await(ctl()->start(30 /* ana is no member: replaced below */, MirtCallKind::video));
    EXPECT_EQ(std::get<MirtCallSwitchStart>(*state().pendingSwitch).roomId, 30);
    await(ctl()->start(10, MirtCallKind::voice));
    // Leaves the call in room 20 and starts the last one asked for, in room 10.
    await(ctl()->confirmSwitch());
    EXPECT_FALSE(state().pendingSwitch);
    ASSERT_TRUE(state().current);
    EXPECT_EQ(state().current->roomId, 10);
    EXPECT_TRUE(requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(call.id)));
    await(ctl()->leave());
}

TEST_F(CallControllerTest, ARefusedMicrophoneStillConnectsWithTheNotice) {
    // A refusal does not stop the call: it connects with the microphone off, and the notice says
    // why the other side hears nothing.
    platform->micAllowed = false;
    startConnected();
    EXPECT_EQ(state().notice->text, u"沒有麥克風權限，對方聽不到你的聲音；請到系統設定允許Velkin使用麥克風"_s);
    EXPECT_FALSE(state().micOn);
    await(ctl()->leave());
}

TEST_F(CallControllerTest, ThePeerLeavingADirectRoomEndsTheCallAfter3s) {
    // The identity "u:2" carries the same number 2 that callRecord uses for Ben.
    MediaParticipantInfo benIn;
    benIn.identity = u"u:2"_s;
    benIn.name = u"Ben"_s;
    rooms->remotes = {benIn};
    const auto call = startConnected(20);
    rooms->send(MediaRoomEvent::Type::participantConnected);
    // The local participant and Ben make two. Changing remotes alone is not enough; the event sent
    // with it makes the controller look again.
    ASSERT_TRUE(waitUntil([&] { return state().participants.size() == 2; }));
    rooms->remotes.clear();
    rooms->send(MediaRoomEvent::Type::participantDisconnected);
    // Waited for before the clock moves, since the 3 s start with it. Time advanced earlier would
    // pass before the limit is running.
    ASSERT_TRUE(waitUntil([&] { return state().peerLeft; }));
    // Still in the call at 2,999 ms; 1 ms later, at 3,000, it ends and is left on the server.
    clock.advance(2999);
    EXPECT_TRUE(state().current);
    clock.advance(1);
    ASSERT_TRUE(waitNotice(u"對方已離開，通話已結束"_s));
    EXPECT_FALSE(state().current);
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(call.id)); }));
}

TEST_F(CallControllerTest, ADisconnectOffersRejoiningUntilTheCallEnds) {
    const auto call = startConnected(20);
    // With Ben in the call it goes on without Ana, so there is something to rejoin.
    await(ben->join(call.id));
    MediaRoomEvent dropped;
    dropped.type = MediaRoomEvent::Type::disconnected;
    dropped.reason = MediaDisconnectReason::removed;
    rooms->send(dropped);
    ASSERT_TRUE(waitUntil([&] { return state().lostCall.has_value(); }));
    EXPECT_EQ(state().notice->text, u"通話已中斷：與通話伺服器的連線已斷開"_s);
    // The end of the call takes the offer to rejoin away, as no call is left to go back to.
    control(u"/_dev/calls/%1/end"_s.arg(call.id), {});
    ASSERT_TRUE(waitUntil([&] { return !state().lostCall.has_value(); }));
}

TEST_F(CallControllerTest, SigningOutMidCallLeavesAndStopsEverything) {
    const auto call = startConnected();
    // Signing out must still get the leave to the server, although the session that authorizes it
    // is ending.
    await(auth()->signOut());
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(call.id)); }));
    EXPECT_EQ(platform->count(u"releaseRingback"_s), 1);
    // At least once, since the wake lock may be turned off on more than one path; the release of
    // the ringback has to come once.
    EXPECT_GE(platform->count(u"wake off"_s), 1);
    EXPECT_FALSE(state().current);
}

}  // namespace

namespace {

TEST_F(CallControllerTest, ARefreshOvertakenByASocketRecordIsDropped) {
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/rooms/10/calls/active"_s}, {u"delayMs"_s, 500}});
    const int timers = clock.pendingTimers();
    spawn(ctl()->refreshActive(10));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));  // the server holds it
    // A newer record reaches the client by socket while the refresh is held. The refresh then
    // answers with the room's state on the server, where no such call exists.
    frame(callRecord(50, 10, MirtCallStatus::ringing));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    clock.advance(500);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The server knows no call 50; an applied answer would have ended it.
    ASSERT_TRUE(state().incoming);
    EXPECT_EQ(state().incoming->id, 50);
    EXPECT_TRUE(state().calls.contains(10));
}

TEST_F(CallControllerTest, DuringAMeetingJoinDeclinesTheOfferAndStartSendsNothing) {
    const auto started = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    container->notifier(mirtMeetingActiveProvider)->enter(u"meet-1"_s);
    // In a meeting, accepting becomes a decline: the offer goes, an error notice says why, and the
    // caller's side learns of it through the request.
    await(ctl()->join(started.call.id));
    EXPECT_FALSE(state().incoming);
    EXPECT_EQ(state().notice->text, u"線上會議進行中，請先離開會議再通話"_s);
    EXPECT_TRUE(state().notice->error);
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/decline"_s.arg(started.call.id)); }));
    const qint64 seq = state().notice->id;
    await(ctl()->start(10, MirtCallKind::voice));
    // The second notice has the same text, so its id tells it from the first: one higher means one
    // new notice.
    EXPECT_EQ(state().notice->id, seq + 1);
    // The filter matches part of a line, so it would also catch a read of room 10's active call,
    // not just a start.
    EXPECT_TRUE(requests().filter(u"/api/mirt/rooms/10/calls"_s).isEmpty());
    EXPECT_EQ(state().connState, MirtCallConnState::idle);
    container->notifier(mirtMeetingActiveProvider)->exit(u"meet-1"_s);
}

}  // namespace

namespace {

// Reads the room with the given lookup and sets a mute that ends far in the future; an empty
// result passes through. The lookup is a by-value parameter, so it stays alive in the frame during
// the wait.
QCoro::Task<std::optional<MirtRoomView>> callTestMutedLookup(MirtCallRoomLookup real, qint64 roomId) {
    auto reading = real(roomId);
    auto room = co_await reading;
    if (room) room->mutedUntil = u"2999-01-01T00:00:00Z"_s;
    co_return room;
}

// Runs the controller against rooms that all look muted while the rest of their data comes from
// the real database. Its override is added in the constructor, like those of the base class.
class MutedRoomCallTest : public CallControllerTest {
protected:
    MutedRoomCallTest() {
        extraOverrides.push_back(mirtCallRoomLookupProvider.overrideWith([](Ref ref) {
            // Weak, so that the lookup does not keep the repository alive after its provider has
            // let go of it.
            std::weak_ptr<MirtChatRepository> weak = ref.watch(mirtChatRepositoryProvider);
            const MirtCallRoomLookup real = [weak](qint64 id) -> QCoro::Task<std::optional<MirtRoomView>> {
                // Written as a lambda without captures that is called at once: its arguments are
                // copied into the coroutine's frame, while captures would die with the temporary
                // lambda at the first wait.
                return [](std::weak_ptr<MirtChatRepository> weak, qint64 id) -> QCoro::Task<std::optional<MirtRoomView>> {
                    // The strong pointer lives in the frame until the read is over, so the
                    // database cannot go away under it. With the repository gone there is no room
                    // to answer with.
                    const auto repo = weak.lock();
                    if (!repo) co_return std::nullopt;
                    auto reading = repo->database().roomById(id);
                    co_return co_await reading;
                }(weak, id);
            };
            return MirtCallRoomLookup([real](qint64 id) { return callTestMutedLookup(real, id); });
        }));
    }
};

TEST_F(MutedRoomCallTest, AMutedRoomOffersWithoutTheRingerAndNotifiesOnlyWhileHidden) {
    const auto first = await(ben->start(20, MirtCallKind::voice));
    // The platform is asked for its system screen even in a muted room; the mute holds back the
    // ringer.
    ASSERT_TRUE(waitUntil([&] { return platform->count(u"showSystemIncoming"_s) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return platform->count(u"lock 0 1"_s) == 1; }));
    EXPECT_TRUE(state().incoming);
    EXPECT_FALSE(state().ringing);
    EXPECT_EQ(platform->count(u"startRinger"_s), 0);
    EXPECT_TRUE(platform->log.filter(u"toast"_s).isEmpty());  // visible
    await(ctl()->decline(first.call.id));

    // Hidden from here on: the offer in room 10 now gives a toast, still without the ringer.
    platform->visible = false;
    const auto second = await(ben->start(10, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return platform->log.filter(u"toast"_s).size() == 1; }));
    EXPECT_EQ(platform->count(u"startRinger"_s), 0);
    await(ben->leave(second.call.id));
}

TEST_F(CallControllerTest, SystemScreenActionsAcceptAndDecline) {
    const auto first = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    // The platform's action has the same effect as declining in the app: the request goes out and
    // the offer is closed.
    platform->actionsOut.add(MirtCallkitAction{MirtCallkitActionType::decline, first.call.id});
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/decline"_s.arg(first.call.id)); }));
    EXPECT_FALSE(state().incoming);

    const auto second = await(ben->start(10, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    // Accepting joins and connects the call; the "ended" action further down hangs it up and
    // leaves it on the server.
    platform->actionsOut.add(MirtCallkitAction{MirtCallkitActionType::accept, second.call.id});
    ASSERT_TRUE(waitUntil([&] { return state().connState == MirtCallConnState::connected; }));
    EXPECT_EQ(state().current->id, second.call.id);
    platform->actionsOut.add(MirtCallkitAction{MirtCallkitActionType::ended, second.call.id});
    ASSERT_TRUE(waitUntil([&] { return requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(second.call.id)); }));
    EXPECT_FALSE(state().current);
}

TEST_F(CallControllerTest, DeviceControlsWordTheirFailuresAndRouteOnlySpeakerOrEarpiece) {
    // No call: nothing happens and nothing is said.
    await(ctl()->toggleMic());
    EXPECT_FALSE(state().notice);
    // Two outputs, a speaker and one other, but a single camera, so that flipping has nowhere to
    // go.
    rooms->audioOutputs = {{u"speaker"_s, u"喇叭"_s}, {u"bt-1"_s, u"耳機"_s}};
    rooms->videoInputs = {{u"cam-1"_s, u"鏡頭"_s}};
    startConnected();
    await(ctl()->refreshAudioOutputs());
    ASSERT_EQ(state().audioOutputs.size(), 2);

    await(ctl()->flipCamera());  // camera off: nothing
    EXPECT_FALSE(state().notice);
    await(ctl()->toggleCam());
    ASSERT_TRUE(state().camOn);
    EXPECT_EQ(platform->count(u"askCamera"_s), 1);
    // The camera is on now, so the flip is tried and fails for want of a second one; with the
    // camera off it said nothing.
    await(ctl()->flipCamera());  // one camera only
    EXPECT_EQ(state().notice->text, u"無法切換鏡頭：找不到另一顆鏡頭"_s);
    await(ctl()->toggleCam());  // off: no permission asked
    // Still one from turning the camera on. Turning it off needs no permission.
    EXPECT_EQ(platform->count(u"askCamera"_s), 1);

    // Connecting has already logged a route; cleared so that the checks below see only what the
    // selections cause.
    platform->log.clear();
    // The second output is neither speaker nor earpiece: it is selected in the media and the
    // platform gets no route.
    await(ctl()->selectAudioOutput(state().audioOutputs[1]));
    EXPECT_EQ(state().audioOutput->id, u"bt-1"_s);
    EXPECT_FALSE(state().speakerOn);
    EXPECT_TRUE(platform->log.filter(u"route"_s).isEmpty());
    await(ctl()->selectAudioOutput(state().audioOutputs[0]));
    EXPECT_TRUE(state().speakerOn);
    EXPECT_EQ(platform->count(u"route speaker forced"_s), 1);
    // An output that is not in the list; the failure becomes a notice instead of reaching the
    // caller.
    await(ctl()->selectAudioOutput(MirtAudioOutput{u"gone"_s, u"?"_s, MirtAudioOutputKind::other}));
    EXPECT_EQ(state().notice->text, u"切換聲音輸出失敗，請確認裝置可用"_s);

    // A device error gets the wording for devices; the room's own text, "busy", does not appear in
    // the notice.
    rooms->operationFailure = {MediaRoomErrorKind::device, u"busy"_s};
    await(ctl()->toggleMic());
    EXPECT_EQ(state().notice->text, u"無法開啟麥克風：找不到可用的裝置或裝置被其他程式占用"_s);
    await(ctl()->leave());
}

}  // namespace

namespace {

TEST_F(CallControllerTest, NoLiveCallLeavesAConnectingCallAlone) {
    // Holds the call between the server's answer and the connected media, the span in which it is
    // current but still connecting.
    connectGate.emplace();
    spawn([](std::shared_ptr<MirtCallController> c) -> QCoro::Task<void> {
        auto starting = c->start(20, MirtCallKind::voice);
        co_await starting;
    }(ctl()));
    // The server answered; the media connect waits at the gate.
    ASSERT_TRUE(waitUntil([&] { return state().current.has_value(); }));
    const qint64 id = state().current->id;
    // The server ends the call without telling this client, whose socket is down.
    control(u"/_dev/sockets/drop"_s, {});
    // The socket has to be down before the call is ended, or the end could reach the client as a
    // frame and the refresh would not be what is tested.
    ASSERT_TRUE(waitUntil([&] {
        return container->read(mirtConnStateProvider).valueOrNull() != MirtConnState::connected;
    }));
    control(u"/_dev/calls/%1/end"_s.arg(id), {});
    // The server answers that room 20 has no live call. For a call that is still connecting this
    // does not count as its end, so state, record and notice stay as they were.
    await(ctl()->refreshActive(20));
    EXPECT_EQ(state().connState, MirtCallConnState::connecting);
    ASSERT_TRUE(state().current);
    EXPECT_EQ(state().current->id, id);
    EXPECT_TRUE(state().calls.contains(20));
    EXPECT_FALSE(state().notice);
    // Lets the media connect go on; the call then connects as if nothing had happened.
    connectGate->complete();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(state().connState, MirtCallConnState::connected);
    await(ctl()->leave());
}

// Failures of the network kind are expected in daily use: logged with the "[Call] " line, never
// reported, and never a notice; the rest are reported once.
TEST_F(CallControllerTest, NetworkKindConnectFailuresAreOnlyLogged) {
    // Each kind with whether it counts as a network failure. The five network kinds are logged and
    // the other two reported.
    const struct {
        MediaRoomErrorKind kind;
        bool network;
    } cases[] = {{MediaRoomErrorKind::timeout, true},        {MediaRoomErrorKind::webSocket, true},
                 {MediaRoomErrorKind::socket, true},         {MediaRoomErrorKind::mediaTransport, true},
                 {MediaRoomErrorKind::connectRefused, true}, {MediaRoomErrorKind::connectNotAllowed, false},
                 {MediaRoomErrorKind::other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Emptied in each pass, so that the counts below belong to one kind alone.
        console.lines.clear();
        rooms->connectFailure = {c.kind, u"lost"_s};
        EXPECT_THROW(await(ctl()->start(20, MirtCallKind::voice)), std::exception);
        EXPECT_EQ(state().connState, MirtCallConnState::idle);
        EXPECT_FALSE(state().notice);
        // The two prefixes tell the paths apart: a plain log line has "[Call] " after the
        // reporter's tag, a report has the reason directly after it. Each kind must give exactly
        // one of the two.
        const auto logged = console.starting(u"[ErrorReporter] [Call] 連上通話伺服器失敗："_s);
        const auto reported = console.starting(u"[ErrorReporter] 連上通話伺服器失敗 "_s);
        EXPECT_EQ(logged.size(), c.network ? 1 : 0) << console.lines.join(u'\n').toStdString();
        EXPECT_EQ(reported.size(), c.network ? 0 : 1) << console.lines.join(u'\n').toStdString();
        // The failure also passes through start(), which must not report it a second time.
        EXPECT_TRUE(console.starting(u"[ErrorReporter] 發起通話失敗"_s).isEmpty());
        // The call is left on the server either way, so that the room is free again.
        ASSERT_TRUE(waitUntil([&] { return !await(ben->active(20)).has_value(); }));
    }
}

TEST_F(CallControllerTest, AnAnswerForACallAlreadyOverEndsWithoutLeavingAnothersCall) {
    const auto started = await(ben->start(20, MirtCallKind::voice));
    ASSERT_TRUE(waitUntil([&] { return state().incoming.has_value(); }));
    // This client heard the call end; the server still answers the join with it.
    auto over = started.call;
    over.status = MirtCallStatus::ended;
    // Ends the call for this client alone; on the server it still rings, so the join below is
    // answered as if nothing were wrong.
    frame(over);
    ASSERT_TRUE(waitUntil([&] { return !state().incoming.has_value(); }));
    await(ctl()->join(started.call.id));
    EXPECT_EQ(state().notice->text, u"通話已結束"_s);
    EXPECT_FALSE(state().notice->error);
    EXPECT_FALSE(state().current);
    EXPECT_EQ(state().connState, MirtCallConnState::idle);
    // The end is noticed before any media is set up, so no room is made.
    EXPECT_EQ(rooms->roomsMade, 0);
    // No leave is sent, since the call still belongs to Ben on the server; he ends it himself in
    // the next line.
    EXPECT_FALSE(requests().contains(u"POST /api/mirt/calls/%1/leave"_s.arg(started.call.id)));
    await(ben->leave(started.call.id));
}

TEST_F(CallControllerTest, ThePeerLeavingAGroupRoomDoesNotEndTheCall) {
    MediaParticipantInfo benIn;
    benIn.identity = u"u:2"_s;
    benIn.name = u"Ben"_s;
    rooms->remotes = {benIn};
    // The same course of events as in the direct room, but room 10 is a group.
    startConnected(10);
    rooms->send(MediaRoomEvent::Type::participantConnected);
    ASSERT_TRUE(waitUntil([&] { return state().participants.size() == 2; }));
    rooms->remotes.clear();
    rooms->send(MediaRoomEvent::Type::participantDisconnected);
    ASSERT_TRUE(waitUntil([&] { return state().participants.size() == 1; }));
    // The full 3 s after which a direct call would have ended. A group has no such limit, as
    // others may still join.
    clock.advance(3000);
    EXPECT_FALSE(state().peerLeft);
    EXPECT_TRUE(state().current);
    EXPECT_EQ(state().connState, MirtCallConnState::connected);
    await(ctl()->leave());
}

}  // namespace
