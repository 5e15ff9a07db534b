/*
 * Answers questions about one call state without changing it; the ringback rule builds on the
 * unanswered rule, and the others stand alone.
 */
#include "features/call/controller/mirt_call_state.h"

// The result points into the given state, so it holds only while that state lives and its
// pendingSwitch is not replaced.
const MirtCallSwitchJoin* mirtPendingJoin(const MirtCallState& state) {
    return state.pendingSwitch ? std::get_if<MirtCallSwitchJoin>(&*state.pendingSwitch) : nullptr;
}

bool mirtCallOutgoingUnanswered(const std::optional<MirtCallView>& call,
                                const QList<MirtCallParticipant>& participants, std::optional<qint64> me) {
    if (!call || !me) return false;
    if (call->status != MirtCallStatus::ringing || call->startedAt || call->startedBy != *me) return false;
    // An empty list passes too: before anyone is listed, the call still counts as unanswered.
    for (const auto& p : participants) {
        if (!p.isLocal) return false;
    }
    return true;
}

bool mirtCallShouldRingback(const MirtCallState& state, std::optional<qint64> me) {
    return state.connState == MirtCallConnState::connected &&
           mirtCallOutgoingUnanswered(state.current, state.participants, me);
}

bool mirtCallWantsProximity(const MirtCallState& state, bool joinedWithVideo) {
    if (!state.current && state.connState == MirtCallConnState::idle) return false;
    // An output that is not known counts as the earpiece.
    const bool earpiece = !state.audioOutput || state.audioOutput->kind == MirtAudioOutputKind::earpiece;
    return !joinedWithVideo && !state.camOn && !state.speakerOn && earpiece;
}

bool mirtCallScreenShown(const MirtCallState& state) {
    const bool inCall = state.current || state.connState != MirtCallConnState::idle;
    return (inCall && !state.minimized) || (state.incoming && !state.incomingSystemUi) ||
           state.pendingSwitch.has_value();
}
