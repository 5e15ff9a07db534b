// The call screen and the overlay over a scripted controller: the status, grid and output rules,
// the stage's picture in picture, the controls, the output picker, the back action, the notices,
// the pill and the lost-call banner, the incoming panel and the switch prompt.
#include "call_views_rig.h"

#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/call/screens/mirt_call_participant_tile.h"
#include "features/call/screens/mirt_call_round_button.h"
#include "features/call/screens/mirt_call_screen.h"
#include "features/call/screens/mirt_call_screen_rules.h"
#include "features/call/views/mirt_call_layer.h"
#include "features/call/views/mirt_call_overlay.h"
#include "features/chat/views/avatar/mirt_avatar.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// A state whose current call is id 7 in room 3, connected unless told otherwise. The kind keeps
// its default, which the title checks below read as a voice call. Without `startedAt` the status
// shows a waiting text and no duration.
MirtCallState callScreenState(MirtCallStatus status, std::optional<QString> startedAt = {},
                              MirtCallConnState conn = MirtCallConnState::connected) {
    MirtCallState s;
    MirtCallView c;
    c.id = 7;
    c.roomId = 3;
    c.status = status;
    c.startedAt = std::move(startedAt);
    s.current = c;
    s.connState = conn;
    return s;
}

// States that match several rules pin their order: reconnecting hides that the peer left, and
// connecting hides the wait for an answer. The duration comes from `elapsed`, while `startedAt`
// just has to be set, which is why "x" will do: 3725 s is 3600 + 2 * 60 + 5, shown as 1:02:05.
TEST(CallScreenRules, StatusTextFirstRuleWins) {
    struct Case {
        const char* name;
        MirtCallState state;
        qint64 elapsed;
        QString text;
    };
    auto peerLeftReconnecting = callScreenState(MirtCallStatus::active, u"2026-01-01T00:00:00Z"_s,
                                                MirtCallConnState::reconnecting);
    peerLeftReconnecting.peerLeft = true;
    auto peerLeft = callScreenState(MirtCallStatus::active, u"2026-01-01T00:00:00Z"_s);
    peerLeft.peerLeft = true;
    MirtCallState none;
    const std::vector<Case> cases = {
        {"connecting", callScreenState(MirtCallStatus::ringing, {}, MirtCallConnState::connecting), 0, u"連線中…"_s},
        {"reconnecting after the peer left", peerLeftReconnecting, 5, u"連線不穩，重新連線中…"_s},
        {"peer left", peerLeft, 5, u"對方已離開，即將結束通話…"_s},
        {"no call", none, 0, QString()},
        {"ringing, no start", callScreenState(MirtCallStatus::ringing), 0, u"等待對方接聽…"_s},
        {"active, no start", callScreenState(MirtCallStatus::active), 0, u"等待其他人加入…"_s},
        {"an hour in", callScreenState(MirtCallStatus::active, u"x"_s), 3725, u"1:02:05"_s},
        {"65 s in", callScreenState(MirtCallStatus::active, u"x"_s), 65, u"1:05"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtCallStatusText(c.state, c.elapsed), c.text) << c.name;
    EXPECT_TRUE(mirtCallStatusWarns(peerLeftReconnecting));
    EXPECT_FALSE(mirtCallStatusWarns(callScreenState(MirtCallStatus::active)));
}

// The tiles share what is left after an 8 px margin on both sides and 6 px gaps, rounded down.
// Five tiles on 816 x 616 take 3 columns and 2 rows: (800 - 12) / 3 gives 262 and (600 - 6) / 2
// gives 297. On the 200 px stage three rows would get 57 px, so the 80 px minimum applies and the
// grid grows taller than the stage.
TEST(CallScreenRules, GridColumnsRowsAndTileSize) {
    struct Case {
        int n;
        QSize stage;
        int columns;
        int rows;
        QSize tile;
    };
    const std::vector<Case> cases = {
        {3, {816, 616}, 2, 2, {397, 297}},
        {5, {816, 616}, 3, 2, {262, 297}},
        {10, {816, 616}, 4, 3, {195, 196}},
        {10, {816, 200}, 4, 3, {195, 80}},  // a low stage keeps 80 px tiles
        {1, {400, 300}, 1, 1, {384, 284}},
    };
    for (const auto& c : cases) {
        const auto g = mirtCallGridFor(c.n, c.stage);
        EXPECT_EQ(g.columns, c.columns) << c.n;
        EXPECT_EQ(g.rows, c.rows) << c.n;
        EXPECT_EQ(g.tile, c.tile) << c.n;
    }
    // Tiles fill row by row: index 4 with 3 columns is the second column of the second row, so one
    // tile and one gap lie before it in each direction.
    const auto g = mirtCallGridFor(5, {816, 616});
    EXPECT_EQ(g.rectOf(4), QRect(8 + 262 + 6, 8 + 297 + 6, 262, 297));
}

TEST(CallScreenRules, OutputLabelAndTitle) {
    MirtCallState s = callScreenState(MirtCallStatus::active);
    s.audioOutputs = {{u"speaker"_s, u"喇叭"_s, MirtAudioOutputKind::speaker},
                      {u"bt-1"_s, u"AirPods"_s, MirtAudioOutputKind::bluetooth}};
    // With no chosen output the label follows speakerOn, and off reads 聽筒 though the list has no
    // such entry. Once audioOutput is set its own label is used, even with speakerOn still false.
    s.speakerOn = true;
    EXPECT_EQ(mirtCallOutputLabel(s), u"喇叭"_s);
    s.speakerOn = false;
    EXPECT_EQ(mirtCallOutputLabel(s), u"聽筒"_s);
    s.audioOutput = s.audioOutputs[1];
    EXPECT_EQ(mirtCallOutputLabel(s), u"AirPods"_s);
    EXPECT_EQ(mirtCallOutputIcon(s), u"bluetooth_audio"_s);

    // An empty room name falls back to the kind of call, and a given name replaces it. Without a
    // current call the title is 通話 whatever name is passed.
    EXPECT_EQ(mirtCallTitle(s, QString()), u"語音通話"_s);
    s.current->kind = MirtCallKind::video;
    EXPECT_EQ(mirtCallTitle(s, QString()), u"視訊通話"_s);
    EXPECT_EQ(mirtCallTitle(s, u"設計組"_s), u"設計組"_s);
    EXPECT_EQ(mirtCallTitle(MirtCallState{}, u"設計組"_s), u"通話"_s);
}

// The wording depends on whether a current call exists. Without one the prompt asks about joining
// and names the caller; with one it asks to end the present call first, and the kind of pending
// switch selects the rest of the sentence.
TEST(CallScreenRules, SwitchTexts) {
    MirtCallState s;
    s.pendingSwitch = MirtCallSwitchJoin{42, false, false};
    auto t = mirtCallSwitchTexts(s);
    EXPECT_EQ(t.title, u"加入通話？"_s);
    EXPECT_EQ(t.text, u"目前的通話已結束，要加入 對方 的通話嗎？"_s);
    EXPECT_EQ(t.cancel, u"拒接"_s);
    EXPECT_EQ(t.confirm, u"加入"_s);
    MirtCallView known;
    known.id = 42;
    known.startedByName = u"Ann"_s;
    // The call is filed under room 5 but has id 42, so finding its name proves that the pending
    // call is looked up by call id and not by the map's key.
    s.calls.insert(5, known);
    EXPECT_TRUE(mirtCallSwitchTexts(s).text.contains(u"Ann"_s));
    s = callScreenState(MirtCallStatus::active);
    s.pendingSwitch = MirtCallSwitchStart{3, MirtCallKind::video};
    t = mirtCallSwitchTexts(s);
    EXPECT_EQ(t.title, u"你正在通話中"_s);
    EXPECT_EQ(t.text, u"要結束目前的通話並撥打新的通話嗎？"_s);
    EXPECT_EQ(t.confirm, u"結束並繼續"_s);
    s.pendingSwitch = MirtCallSwitchJoin{42, false, false};
    EXPECT_EQ(mirtCallSwitchTexts(s).text, u"要結束目前的通話並加入另一通通話嗎？"_s);
}

// Puts the overlay on the page with a plain widget as its child, so each published state decides
// what of a call is drawn over it. Room 3 is direct and has no picture; room 9 is a group with
// one, which the incoming panel's avatar test relies on.
class CallScreenTest : public CallViewsRig {
protected:
    void SetUp() override {
        CallViewsRig::SetUp();
        rooms.insert(3, room(3, MirtRoomType::direct, u"Ben"_s));
        rooms.insert(9, room(9, MirtRoomType::group, u"設計組"_s, u"/a/9.png"_s));
        overlay = new MirtCallOverlay(*container, &page);
        overlay->setChild(new QWidget);
        page.layout()->addWidget(overlay);
        page.show();
        drainEvents();
    }
    // The call started 65 seconds ago on the fake clock, so the status reads 1:05 until the clock
    // is advanced. The microphone is on, which makes the mic button's label 靜音.
    MirtCallState inCall(QList<MirtCallParticipant> participants = {}) {
        auto s = callScreenState(MirtCallStatus::active, clock.now().addSecs(-65).toString(Qt::ISODate));
        s.micOn = true;
        s.participants = std::move(participants);
        return s;
    }
    // Gives an empty string when the key is missing or is not a label, so a match with a real text
    // covers both.
    QString text(const QString& key) {
        auto* label = qobject_cast<QLabel*>(widget(key));
        return label ? label->text() : QString();
    }
    MirtCallOverlay* overlay = nullptr;
};

TEST_F(CallScreenTest, StatusRunsOnTheClockAndTitleFallsBackToTheKind) {
    // The nameless room has to be in the table before the first publish, since the rig's provider
    // copies the room when it is evaluated and later changes to the table do not reach it.
    rooms.insert(3, room(3, MirtRoomType::direct, QString()));
    publish(inCall());
    ASSERT_TRUE(shown(u"callScreen"_s));
    EXPECT_EQ(text(u"callTitle"_s), u"語音通話"_s);
    EXPECT_EQ(text(u"callStatus"_s), u"1:05"_s);
    // No state is published here: the advance alone must move the text from 1:05 to 1:06, so the
    // screen needs its own tick on this clock.
    clock.advance(1000);
    EXPECT_EQ(text(u"callStatus"_s), u"1:06"_s);
    // Answered just now: the duration starts at once, without waiting for a tick.
    auto s = callScreenState(MirtCallStatus::ringing);
    publish(s);
    EXPECT_EQ(text(u"callStatus"_s), u"等待對方接聽…"_s);
    s.current->startedAt = clock.now().addSecs(-3725).toString(Qt::ISODate);
    publish(s);
    EXPECT_EQ(text(u"callStatus"_s), u"1:02:05"_s);
}

// With no one else in the call the small picture needs the own camera; with one other person it
// shows even with the camera off. From two others on, the own tile joins the grid and the small
// picture goes.
TEST_F(CallScreenTest, PictureInPictureByRemoteCountAndCamera) {
    auto local = person(u"u:1"_s, u"Me"_s, true);
    publish(inCall({local}));
    EXPECT_FALSE(shown(u"callPip"_s));
    EXPECT_TRUE(shown(u"callStageAvatar"_s));
    local.camOn = true;
    publish(inCall({local}));
    EXPECT_TRUE(shown(u"callPip"_s));
    local.camOn = false;
    publish(inCall({person(u"u:2"_s, u"Ben"_s), local}));
    EXPECT_TRUE(shown(u"callPip"_s));
    EXPECT_TRUE(shown(u"callTile_u:2"_s));
    publish(inCall({person(u"u:2"_s, u"Ben"_s), person(u"u:3"_s, u"Cai"_s), local}));
    EXPECT_FALSE(shown(u"callPip"_s));
    EXPECT_TRUE(shown(u"callTile_u:1"_s));
    EXPECT_EQ(widget(u"callTile_u:2"_s)->width(), widget(u"callTile_u:3"_s)->width());
}

TEST_F(CallScreenTest, LocalTileMutedWhileSpeakingHasNoBorder) {
    auto local = person(u"u:1"_s, u"Me"_s, true);
    local.micOn = false;
    local.speaking = true;
    auto ben = person(u"u:2"_s, u"Ben"_s);
    ben.speaking = true;
    // Two others are needed here: with one, the local participant would be in the small picture
    // and not in a grid tile. Being muted wins over speaking, for the border as well as for the
    // icon.
    publish(inCall({ben, person(u"u:3"_s, u"Cai"_s), local}));
    auto* me = qobject_cast<MirtCallParticipantTile*>(widget(u"callTile_u:1"_s));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->displayName(), u"Me（你）"_s);
    EXPECT_FALSE(me->speakingBorder());
    EXPECT_TRUE(mirtFindKey(u"callTileMuted"_s, me));
    EXPECT_FALSE(mirtFindKey(u"callTileSpeaking"_s, me));
    auto* speaker = qobject_cast<MirtCallParticipantTile*>(widget(u"callTile_u:2"_s));
    EXPECT_TRUE(speaker->speakingBorder());
    EXPECT_TRUE(mirtFindKey(u"callTileSpeaking"_s, speaker));
    // Camera on without a track: still the avatar.
    ben.camOn = true;
    // `speaker` was looked up before this publish and is read after it, so the tile of a
    // participant who stays has to be updated in place, not rebuilt.
    publish(inCall({ben, person(u"u:3"_s, u"Cai"_s), local}));
    EXPECT_FALSE(speaker->showsVideo());
}

// While connecting, mic, camera and output are disabled but still shown; hanging up has to stay
// possible. The flip button depends on the camera being on and the output button on a list that is
// not empty, so clearing both removes them.
TEST_F(CallScreenTest, ControlsWhileConnecting) {
    auto s = inCall();
    s.connState = MirtCallConnState::connecting;
    s.camOn = true;
    s.audioOutputs = {{u"speaker"_s, u"喇叭"_s, MirtAudioOutputKind::speaker}};
    publish(s);
    for (const auto* key : {"callMic", "callCam", "callOutput"}) {
        EXPECT_FALSE(widget(QString::fromLatin1(key))->isEnabled()) << key;
    }
    EXPECT_TRUE(widget(u"callHangup"_s)->isEnabled());
    EXPECT_TRUE(widget(u"callFlip"_s)->isEnabled());
    s.connState = MirtCallConnState::connected;
    s.camOn = false;
    s.audioOutputs.clear();
    publish(s);
    EXPECT_FALSE(shown(u"callFlip"_s));
    EXPECT_FALSE(shown(u"callOutput"_s));
    EXPECT_EQ(qobject_cast<MirtCallRoundButton*>(widget(u"callMic"_s))->label(), u"靜音"_s);
    click(u"callHangup"_s);
    EXPECT_EQ(fake->count(u"leave"_s), 1);
}

TEST_F(CallScreenTest, EmptyOutputListAfterRefreshTogglesTheSpeaker) {
    auto s = inCall();
    s.audioOutputs = {{u"speaker"_s, u"喇叭"_s, MirtAudioOutputKind::speaker}};
    publish(s);
    // Stands in for a refresh that finds no outputs: the list empties after the click, while the
    // picker is still being prepared. The choice therefore has to use the list as it is after the
    // refresh, and an empty one opens no sheet.
    fake->onRefreshOutputs = [this, s]() mutable {
        s.audioOutputs.clear();
        fake->publish(s);
    };
    click(u"callOutput"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"toggleSpeaker"_s), 1);
    EXPECT_FALSE(page.findChild<MirtBottomSheet*>());
}

TEST_F(CallScreenTest, FailingSpeakerToggleIsReportedAndTheWindowStays) {
    auto s = inCall();
    publish(s);
    fake->failures[u"toggleSpeaker"_s] = std::make_exception_ptr(MirtMediaUnavailable(u"找不到聲音輸出裝置"_s));
    auto* screen = page.findChild<MirtCallScreen*>();
    ASSERT_TRUE(screen);
    // The state lists no outputs, so there is no output button to click and the picker is started
    // directly. The spawn label is what the rig's error sink records, which shows that the failure
    // ended there and did not escape into the event loop.
    mirtSpawn(MirtCallScreen::pickOutput(screen), u"call output picker"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"toggleSpeaker"_s), 1);
    EXPECT_EQ(reported, QStringList{u"call output picker"_s});
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(shown(u"callScreen"_s));
}

TEST_F(CallScreenTest, PickerSelectsAndBackClosesOnlyThePicker) {
    auto s = inCall();
    s.audioOutputs = {{u"speaker"_s, u"喇叭"_s, MirtAudioOutputKind::speaker},
                      {u"bt-1"_s, u"AirPods"_s, MirtAudioOutputKind::bluetooth}};
    s.audioOutput = s.audioOutputs[0];
    publish(s);
    click(u"callOutput"_s);
    drainEvents();
    ASSERT_TRUE(shown(u"audioOutput_bt-1"_s));
    // The open picker takes the back action first. No minimize in the log shows that the same
    // press did not also reach the call screen behind it.
    EXPECT_TRUE(back());
    drainEvents();
    EXPECT_FALSE(shown(u"audioOutput_bt-1"_s));
    EXPECT_EQ(fake->count(u"minimize"_s), 0);
    EXPECT_TRUE(shown(u"callScreen"_s));

    click(u"callOutput"_s);
    drainEvents();
    click(u"audioOutput_bt-1"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"selectAudioOutput bt-1"_s), 1);

    // The picker goes with the layer.
    click(u"callOutput"_s);
    drainEvents();
    ASSERT_TRUE(shown(u"audioOutput_bt-1"_s));
    publish(MirtCallState{});
    drainEvents();
    EXPECT_FALSE(shown(u"audioOutput_bt-1"_s));
}

// Goes from what covers most to nothing at all: a pending switch is cancelled before the call is
// minimised, and an incoming offer swallows the press without answering it. The log still has its
// two earlier entries then and the router's count is 0; only the idle state lets the press
// through.
TEST_F(CallScreenTest, BackActionByWhatShows) {
    publish(inCall());
    EXPECT_TRUE(back());
    EXPECT_EQ(fake->count(u"minimize"_s), 1);

    auto s = inCall();
    s.pendingSwitch = MirtCallSwitchStart{9, MirtCallKind::voice};
    publish(s);
    EXPECT_TRUE(back());
    EXPECT_EQ(fake->count(u"cancelSwitch"_s), 1);

    MirtCallState offer;
    offer.incoming = call(11, 3, MirtCallKind::voice, MirtCallStatus::ringing);
    publish(offer);
    EXPECT_TRUE(back());
    EXPECT_EQ(routerBacks, 0);
    EXPECT_EQ(fake->log.size(), 2);

    publish(MirtCallState{});
    EXPECT_TRUE(back());
    EXPECT_EQ(routerBacks, 1);
}

// The number in a notice identifies it, so publishing notice 1 again after it was hidden shows
// nothing, while 2 and 3 each replace what is on screen. The clock does not move before the
// advances, so the last one leaves at 3999 + 1 = 4000 ms.
TEST_F(CallScreenTest, NoticesShowOnceEachForFourSeconds) {
    MirtCallState s;
    s.notice = MirtCallNotice{1, u"麥克風無法使用"_s, true};
    publish(s);
    EXPECT_EQ(snack(), u"麥克風無法使用"_s);
    MirtSnackBarHost::of(&page)->hideCurrent();
    publish(s);
    EXPECT_EQ(snack(), QString());
    s.notice = MirtCallNotice{2, u"已切換到喇叭"_s, false};
    publish(s);
    EXPECT_EQ(snack(), u"已切換到喇叭"_s);
    s.notice = MirtCallNotice{3, u"只有一顆鏡頭"_s, true};
    publish(s);
    EXPECT_EQ(snack(), u"只有一顆鏡頭"_s);
    clock.advance(3999);
    EXPECT_EQ(snack(), u"只有一顆鏡頭"_s);
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(snack(), QString());
}

TEST_F(CallScreenTest, MinimisedCallShowsThePillAndExpandsOnTap) {
    auto s = inCall();
    s.minimized = true;
    s.micOn = false;
    publish(s);
    EXPECT_FALSE(shown(u"callScreen"_s));
    ASSERT_TRUE(shown(u"miniCall"_s));
    EXPECT_TRUE(shown(u"miniCallMuted"_s));
    // geometry() is relative to the pill's parent, and QRect::right() is one pixel less than left
    // plus width. The allowed difference of 2 around 4 accepts 2 to 6 px and absorbs that pixel.
    const QRect pill = widget(u"miniCall"_s)->geometry();
    EXPECT_NEAR(overlay->width() - pill.right(), 12 - 8, 2);
    click(u"miniCall"_s);
    EXPECT_EQ(fake->count(u"expand"_s), 1);
    // Nothing of a call is modal: the back action goes to the router.
    EXPECT_TRUE(back());
    EXPECT_EQ(routerBacks, 1);
}

// A lost call is not a current one, so the banner shows without the pill. A failed rejoin must
// leave the banner up, because the close button is clicked after it.
TEST_F(CallScreenTest, LostCallBannerRejoinsAndCloses) {
    MirtCallState s;
    s.lostCall = call(5, 3, MirtCallKind::voice, MirtCallStatus::active);
    publish(s);
    ASSERT_TRUE(shown(u"lostCallBanner"_s));
    EXPECT_FALSE(shown(u"miniCall"_s));
    fake->failures[u"rejoinLost"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"lostCallRejoin"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"rejoinLost"_s), 1);
    EXPECT_TRUE(snack().startsWith(u"重新加入失敗："_s));
    click(u"lostCallClose"_s);
    EXPECT_EQ(fake->count(u"dismissLost"_s), 1);
}

TEST_F(CallScreenTest, IncomingVideoCallOffersThreeActionsAndJoinsOnce) {
    MirtCallState s;
    s.incoming = call(11, 3, MirtCallKind::video, MirtCallStatus::ringing);
    publish(s);
    ASSERT_TRUE(shown(u"incomingCall"_s));
    EXPECT_EQ(text(u"incomingKind"_s), u"視訊來電…"_s);
    // The positions are mapped to the page so that they can be compared even if the buttons have
    // different parents.
    const int decline = widget(u"incomingDecline"_s)->mapTo(&page, QPoint()).x();
    const int audio = widget(u"incomingAudioOnly"_s)->mapTo(&page, QPoint()).x();
    const int accept = widget(u"incomingAccept"_s)->mapTo(&page, QPoint()).x();
    EXPECT_LT(decline, audio);
    EXPECT_LT(audio, accept);
    EXPECT_FALSE(shown(u"incomingRoom"_s));

    // While the first join is held, a second accept and the audio-only button must both do
    // nothing, hence one log entry for three clicks. The published state still offers call 11
    // afterwards, so the panel stays and has to become usable again.
    Completer<void> joining;
    fake->holds.emplace(u"join"_s, joining);
    click(u"incomingAccept"_s);
    click(u"incomingAccept"_s);
    click(u"incomingAudioOnly"_s);
    drainEvents();
    EXPECT_EQ(fake->log, QStringList{u"join 11"_s});
    joining.complete();
    drainEvents();
    EXPECT_TRUE(widget(u"incomingAccept"_s)->isEnabled());
}

TEST_F(CallScreenTest, GroupCallerShowsTheRoomAndTheInitialAndFailuresShowOnlyForJoin) {
    MirtCallState s;
    // The caller has no name, so the text is 有人 and the avatar's initial is its first character.
    // The avatar stands for the caller and not the room: its URL stays empty although room 9 has a
    // picture.
    s.incoming = call(12, 9, MirtCallKind::voice, MirtCallStatus::ringing, QString());
    publish(s);
    drainEvents();
    EXPECT_EQ(text(u"incomingCaller"_s), u"有人"_s);
    EXPECT_EQ(text(u"incomingRoom"_s), u"設計組"_s);
    EXPECT_FALSE(shown(u"incomingAudioOnly"_s));
    auto* avatar = qobject_cast<MirtAvatar*>(widget(u"incomingAvatar"_s));
    ASSERT_TRUE(avatar);
    EXPECT_TRUE(avatar->currentUrl().isEmpty());
    EXPECT_EQ(avatar->initial(), u"有"_s);

    // A failed decline is silent in both places, neither shown to the user nor passed to the error
    // sink. A failed join is shown, since the user is waiting for its result.
    fake->failures[u"decline"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"incomingDecline"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"decline 12"_s), 1);
    EXPECT_EQ(snack(), QString());
    EXPECT_TRUE(reported.isEmpty());
    fake->failures[u"join"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"incomingAccept"_s);
    drainEvents();
    EXPECT_TRUE(snack().startsWith(u"接聽失敗："_s));
}

// There is no current call and call 42 is not among the known ones, so the prompt uses its join
// wording with 對方 for the caller. A failed confirm must keep the prompt open, because the cancel
// button is clicked after it.
TEST_F(CallScreenTest, JoinSwitchAfterTheCallEndedNamesTheCallerFallback) {
    MirtCallState s;
    s.pendingSwitch = MirtCallSwitchJoin{42, false, false};
    publish(s);
    ASSERT_TRUE(shown(u"callSwitchConfirm"_s));
    EXPECT_EQ(text(u"callSwitchText"_s), u"目前的通話已結束，要加入 對方 的通話嗎？"_s);
    EXPECT_EQ(qobject_cast<QPushButton*>(widget(u"callSwitchCancel"_s))->text(), u"拒接"_s);
    EXPECT_EQ(qobject_cast<QPushButton*>(widget(u"callSwitchOk"_s))->text(), u"加入"_s);
    fake->failures[u"confirmSwitch"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"callSwitchOk"_s);
    drainEvents();
    EXPECT_TRUE(snack().startsWith(u"通話失敗："_s));
    click(u"callSwitchCancel"_s);
    EXPECT_EQ(fake->count(u"cancelSwitch"_s), 1);
}

}  // namespace
