// The meeting state: what copyWith clears and keeps, the derived facts the screens ask, the
// notice numbers, and the live session that only moves forward.
#include "features/meeting/logic/live/mirt_meet_live_session.h"
#include "features/meeting/logic/live/mirt_meet_state.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMeetingPublicInfo stateInfo(MirtMeetingStatus status, bool joinable = true) {
    MirtMeetingPublicInfo info;
    info.code = u"abc-defg-hij"_s;
    info.status = status;
    info.joinable = joinable;
    return info;
}

// The hand argument is the time of the raise; leaving it empty means the hand is down.
MirtMeetParticipant stateParticipant(const QString& identity, bool local = false, bool lobby = false,
                                     std::optional<qint64> hand = {}) {
    MirtMeetParticipant p;
    p.identity = identity;
    p.name = identity;
    p.isLocal = local;
    p.inLobby = lobby;
    p.handAt = hand;
    return p;
}

// Fills the four fields that copyWith can clear, and joining as a sample of those it cannot, so
// that a lost or wrongly kept value shows up against a default state.
MirtMeetState stateFull() {
    MirtMeetState s;
    s.info = stateInfo(MirtMeetingStatus::live);
    s.mediaRecording = true;
    s.pinned = u"u:2"_s;
    s.notice = MirtMeetNotice{1, u"x"_s, false};
    s.joining = true;
    return s;
}

}  // namespace

TEST(MeetState, CopyWithClearsOnlyWhenNoneIsGiven) {
    const MirtMeetState s = stateFull();
    const MirtMeetState kept = s.copyWith({});
    EXPECT_TRUE(kept.info);
    EXPECT_EQ(kept.mediaRecording, true);
    EXPECT_EQ(kept.pinned, u"u:2"_s);
    EXPECT_TRUE(kept.notice);
    EXPECT_TRUE(kept.joining);

    // Naming a field with nullopt clears it, while leaving it out, as in copyWith({}) above, keeps
    // it. Callers therefore have three choices for these four fields: omit, clear or set.
    EXPECT_FALSE(s.copyWith({.info = std::nullopt}).info);
    EXPECT_FALSE(s.copyWith({.mediaRecording = std::nullopt}).mediaRecording);
    EXPECT_FALSE(s.copyWith({.pinned = std::nullopt}).pinned);
    EXPECT_FALSE(s.copyWith({.notice = std::nullopt}).notice);
    // For the other fields none means "not given".
    EXPECT_TRUE(s.copyWith({.joining = std::nullopt}).joining);
    EXPECT_FALSE(s.copyWith({.joining = false}).joining);
    EXPECT_EQ(s.copyWith({.pinned = u"u:3"_s}).pinned, u"u:3"_s);
    // False is a value here and not a way to clear: the result must hold false, and an empty
    // optional would not compare equal to it.
    EXPECT_EQ(s.copyWith({.mediaRecording = false}).mediaRecording, false);
    // The original never changes.
    EXPECT_EQ(s.pinned, u"u:2"_s);
}

TEST(MeetState, InitialAndNotFoundStates) {
    const auto s = MirtMeetState::initial();
    EXPECT_EQ(s.phase, MirtMeetPhase::loading);
    EXPECT_TRUE(s.wantMic);
    EXPECT_FALSE(s.wantCam);
    EXPECT_EQ(s.connState, MirtCallConnState::idle);
    EXPECT_EQ(MirtMeetState::notFoundState().phase, MirtMeetPhase::notFound);
    EXPECT_EQ(mirtEnumPrint(MirtMeetPhase::notFound), u"MirtMeetPhase.notFound"_s);
    // The number is pinned on purpose of the check: a phase inserted ahead of ended shifts it and
    // fails here, so new ones cannot slip in unnoticed.
    EXPECT_EQ(static_cast<int>(MirtMeetPhase::ended), 10);
    EXPECT_EQ(mirtEnumPrint(MirtMeetSendResult::stale), u"MirtMeetSendResult.stale"_s);
}

TEST(MeetState, CanRejoinAndReopenable) {
    // In these rows joinable matters for an ended meeting: with it the meeting can be rejoined and
    // reopened, without it neither. A scheduled one can be rejoined even when joinable is false,
    // while a cancelled or absent one cannot.
    struct Case {
        std::optional<MirtMeetingPublicInfo> info;
        bool canRejoin;
        bool reopenable;
    } cases[] = {
        {std::nullopt, false, false},
        {stateInfo(MirtMeetingStatus::cancelled), false, false},
        {stateInfo(MirtMeetingStatus::ended, true), true, true},
        {stateInfo(MirtMeetingStatus::ended, false), false, false},
        {stateInfo(MirtMeetingStatus::scheduled, false), true, false},
        {stateInfo(MirtMeetingStatus::live), true, false},
        {stateInfo(MirtMeetingStatus::unknown), true, false},
    };
    for (const auto& c : cases) {
        MirtMeetState s;
        s.info = c.info;
        EXPECT_EQ(s.canRejoin(), c.canRejoin) << (c.info ? mirtEnumPrint(c.info->status).toStdString() : "none");
        EXPECT_EQ(s.reopenable(), c.reopenable);
    }
}

TEST(MeetState, NeedPasscodeRecordingAndTopic) {
    MirtMeetState s;
    EXPECT_FALSE(s.needPasscode());
    auto info = stateInfo(MirtMeetingStatus::live);
    info.hasPasscode = true;
    // The state holds its own copy of info, so each later change to the local variable has to be
    // assigned again before it takes effect.
    s.info = info;
    EXPECT_TRUE(s.needPasscode());
    // An invitation lifts the passcode question although hasPasscode stays true.
    info.invited = true;
    s.info = info;
    EXPECT_FALSE(s.needPasscode());

    // A host without the record right may still stop what the room metadata says records.
    s.isHost = true;
    EXPECT_FALSE(s.canStopRecording());
    s.metaRecording = true;
    EXPECT_TRUE(s.recording());
    EXPECT_TRUE(s.canStopRecording());
    // The same room metadata no longer helps once the host role is gone, because canRecord is
    // still unset at this point.
    s.isHost = false;
    EXPECT_FALSE(s.canStopRecording());
    s.metaRecording = false;
    // The opposite pairing: the recording is now known from the media side and not from metadata,
    // and the right comes from canRecord without being host.
    s.mediaRecording = true;
    s.canRecord = true;
    EXPECT_TRUE(s.canStopRecording());

    // The kind is set before the guest is tried, so the refusal below is due to the identity alone
    // and not to the type of meeting.
    info.kind = MirtMeetingKind::room;
    s.info = info;
    s.identity = u"guest:abc"_s;
    EXPECT_FALSE(s.isMember());
    EXPECT_FALSE(s.canSetRoomTopic());
    // A member identity begins with "u:" and may carry a suffix after the number; "~ab12cd" does
    // not stop it from counting as a member.
    s.identity = u"u:7~ab12cd"_s;
    EXPECT_TRUE(s.isMember());
    EXPECT_TRUE(s.canSetRoomTopic());
}

TEST(MeetState, StageLeavesTheLobbyOutAndLobbyListNeverHoldsMe) {
    MirtMeetState s;
    // Two people wait in the lobby here, me and b, and c has a hand up, so one list tests the
    // filter as well as the order.
    s.participants = {stateParticipant(u"me"_s, true, true), stateParticipant(u"a"_s),
                      stateParticipant(u"b"_s, false, true), stateParticipant(u"c"_s, false, false, 5)};
    QStringList stage;
    for (const auto& p : s.stage()) stage.append(p.identity);
    EXPECT_EQ(stage, (QStringList{u"c"_s, u"a"_s}));
    ASSERT_EQ(s.lobbyList().size(), 1);
    EXPECT_EQ(s.lobbyList()[0].identity, u"b"_s);
    EXPECT_EQ(s.local()->identity, u"me"_s);
    // This asks about my own hand, so the one c has raised does not count.
    EXPECT_FALSE(s.handUp());

    // Without lobby members, pinned first, then the raised hand, then me.
    s.participants = {stateParticipant(u"a"_s), stateParticipant(u"me"_s, true),
                      stateParticipant(u"c"_s, false, false, 5)};
    s.pinned = u"a"_s;
    stage.clear();
    for (const auto& p : s.stage()) stage.append(p.identity);
    EXPECT_EQ(stage, (QStringList{u"a"_s, u"c"_s, u"me"_s}));
    EXPECT_TRUE(s.lobbyList().isEmpty());
}

TEST(MeetState, PendingAttachmentsAreToldApartByIdentity) {
    // Both attachments are copies of this one and equal in all their fields, as when the same file
    // is picked twice. Shared pointers compare by address, so marking one as being sent leaves the
    // other alone.
    const ChatLocalAttachment same{u"/tmp/a.png"_s, u"a.png"_s, u"image/png"_s, 3};
    const MirtMeetAttachment first = std::make_shared<const ChatLocalAttachment>(same);
    const MirtMeetAttachment second = std::make_shared<const ChatLocalAttachment>(same);
    MirtMeetState s;
    s = s.copyWith({.chatPending = QList<MirtMeetAttachment>{first, second},
                    .chatPendingSending = QList<MirtMeetAttachment>{second}});
    EXPECT_FALSE(s.chatPendingSending.contains(first));
    EXPECT_TRUE(s.chatPendingSending.contains(second));
}

TEST(MeetState, NoticesWithTheSameTextGetNewNumbers) {
    MirtMeetNoticeCounter counter;
    const auto a = counter.next(u"主持人已允許你加入"_s);
    const auto b = counter.next(u"主持人已允許你加入"_s);
    EXPECT_EQ(a.seq, 1);
    EXPECT_NE(a.seq, b.seq);
    // Notices compare with their number included, so showing the same text again is still a change
    // that a listener can notice.
    EXPECT_NE(a, b);
}

TEST(MeetState, LiveSessionOnlyMovesForward) {
    MirtMeetLiveSessionNotifier n;
    QList<MirtMeetLiveSession> seen;
    auto sub = n.changes().listen([&seen](const std::optional<MirtMeetLiveSession>& v) { seen.append(*v); });
    // Session 0 is refused even though nothing has been applied yet.
    EXPECT_FALSE(n.apply(0, 0));
    EXPECT_TRUE(n.apply(3, 2));
    // Repeating the current number is refused just like the older one below, so an announcement
    // that arrives twice has no second effect.
    EXPECT_FALSE(n.apply(3, 2));
    EXPECT_FALSE(n.apply(2, 1));
    // Going from 3 to 4 is accepted, and the optional third argument ends up as the leading flag
    // of the stored session.
    EXPECT_TRUE(n.apply(4, 3, true));
    ASSERT_TRUE(n.state());
    EXPECT_EQ(*n.state(), (MirtMeetLiveSession{true, 3, 2, 4}));
    QCoreApplication::processEvents();
}

TEST(MeetState, ToCallParticipantForCameraAndScreen) {
    // Camera off and mirror on are chosen so that the screen tile has to differ from the person in
    // both: copying the fields straight across would fail the checks below.
    MirtMeetParticipant p = stateParticipant(u"u:5"_s, true, false, 9);
    p.userId = 5;
    p.camOn = false;
    p.mirror = true;
    p.micOn = true;
    p.isHost = true;
    const auto screen = p.toCallParticipant(true);
    EXPECT_TRUE(screen.camOn);
    // The participant has no screen track, and the tile reports that as a null track while still
    // counting as on.
    EXPECT_TRUE(screen.videoTrack.isNull());
    EXPECT_FALSE(screen.mirror);
    // The microphone belongs to the person and not to the picture, so it is carried over for the
    // screen tile too.
    EXPECT_TRUE(screen.micOn);
    EXPECT_EQ(screen.userId, 5);
    const auto camera = p.toCallParticipant();
    EXPECT_FALSE(camera.camOn);
    EXPECT_TRUE(camera.mirror);
}
