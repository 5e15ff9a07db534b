/*
 * Builds changed copies of the meeting page's state and derives from its fields what the page may
 * show or offer. copyWith leaves the original untouched, and the queries compute their answer from
 * the fields on each call, so nothing derived can go stale. Those that depend on info answer false
 * while it is absent.
 */
#include "features/meeting/logic/live/mirt_meet_state.h"

#include "features/meeting/logic/mirt_meet_stage.h"

namespace {

template <class T>
void meetStateTake(T& field, const std::optional<T>& given) {
    if (given) field = *given;
}

}  // namespace

MirtMeetState MirtMeetState::notFoundState() {
    MirtMeetState s;
    s.phase = MirtMeetPhase::notFound;
    return s;
}

MirtMeetState MirtMeetState::copyWith(const MirtMeetStateChanges& c) const {
    MirtMeetState s = *this;
    meetStateTake(s.phase, c.phase);
    // Clearable fields go through apply, because a plain optional can't tell a field left out from
    // an explicit none: leaving out pinned keeps it, passing nullopt unpins.
    s.info = c.info.apply(info);
    meetStateTake(s.errorText, c.errorText);
    meetStateTake(s.isHost, c.isHost);
    meetStateTake(s.canRecord, c.canRecord);
    meetStateTake(s.identity, c.identity);
    meetStateTake(s.connState, c.connState);
    meetStateTake(s.wantMic, c.wantMic);
    meetStateTake(s.wantCam, c.wantCam);
    meetStateTake(s.joining, c.joining);
    meetStateTake(s.participants, c.participants);
    meetStateTake(s.micOn, c.micOn);
    meetStateTake(s.camOn, c.camOn);
    meetStateTake(s.screenOn, c.screenOn);
    meetStateTake(s.screenPreviewSafe, c.screenPreviewSafe);
    meetStateTake(s.messages, c.messages);
    meetStateTake(s.chatPending, c.chatPending);
    meetStateTake(s.chatPendingSending, c.chatPendingSending);
    meetStateTake(s.chatSending, c.chatSending);
    meetStateTake(s.unreadChat, c.unreadChat);
    meetStateTake(s.chatOpen, c.chatOpen);
    meetStateTake(s.leftReason, c.leftReason);
    s.mediaRecording = c.mediaRecording.apply(mediaRecording);
    meetStateTake(s.metaRecording, c.metaRecording);
    meetStateTake(s.recBusy, c.recBusy);
    s.pinned = c.pinned.apply(pinned);
    s.notice = c.notice.apply(notice);
    return s;
}

// Lobby participants are removed before sorting, so a pinned identity still in the lobby doesn't
// reach the stage.
QList<MirtMeetParticipant> MirtMeetState::stage() const {
    QList<MirtMeetParticipant> onStage;
    for (const auto& p : participants) {
        if (!p.inLobby) onStage.append(p);
    }
    using P = MirtMeetParticipant;
    return mirtMeetSortStage<P>(
        onStage, [](const P& p) { return p.handAt; }, [](const P& p) { return p.identity; },
        [](const P& p) { return p.isLocal; }, pinned, [](const P& p) { return !p.screenTrack.isNull(); });
}

std::optional<MirtMeetParticipant> MirtMeetState::local() const {
    for (const auto& p : participants) {
        if (p.isLocal) return p;
    }
    return std::nullopt;
}

bool MirtMeetState::handUp() const {
    // Without a local participant in the snapshot the hand counts as down.
    const auto me = local();
    return me && me->handAt.has_value();
}

QList<MirtMeetParticipant> MirtMeetState::lobbyList() const {
    QList<MirtMeetParticipant> out;
    for (const auto& p : participants) {
        if (p.inLobby && !p.isLocal) out.append(p);
    }
    return out;
}

// Membership is read from the identity string: it holds when a user id can be extracted from it.
bool MirtMeetState::isMember() const { return mirtMeetUserIdOf(identity).has_value(); }

bool MirtMeetState::canSetRoomTopic() const {
    return info && info->kind == MirtMeetingKind::room && isMember();
}

// Either source is enough, and a mediaRecording that isn't known counts as not recording.
bool MirtMeetState::recording() const { return mediaRecording.value_or(false) || metaRecording; }

bool MirtMeetState::canStopRecording() const { return recording() && (canRecord || isHost); }

// An invited user isn't asked even when the meeting has a passcode.
bool MirtMeetState::needPasscode() const { return info && info->hasPasscode && !info->invited; }

bool MirtMeetState::reopenable() const {
    return info && info->status == MirtMeetingStatus::ended && info->joinable;
}

bool MirtMeetState::canRejoin() const {
    // Cancelled rules out rejoining even if joinable is set; an ended meeting needs joinable, and
    // other statuses allow it without.
    if (!info || info->status == MirtMeetingStatus::cancelled) return false;
    return info->status != MirtMeetingStatus::ended || info->joinable;
}
