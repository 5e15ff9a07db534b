#pragma once

// What the call screens draw: the one immutable state of the call controller, and the pure rules
// over it that decide the platform syncs and the overlay's call layer.

#include "features/call/media/mirt_call_media.h"
#include "features/call/models/mirt_call_view.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

// A one-time message for the user; the overlay shows each id once.
struct MirtCallNotice {
    qint64 id = 0;  // 1 for the controller's first notice, then rising
    QString text;
    bool error = false;
};

// A start or join that waits for the user to confirm ending the present call.
struct MirtCallSwitchStart {
    qint64 roomId = 0;
    MirtCallKind kind = MirtCallKind::voice;
    bool operator==(const MirtCallSwitchStart&) const = default;
};
struct MirtCallSwitchJoin {
    qint64 callId = 0;
    bool audioOnly = false;
    bool fromSystemUi = false;  // the system call screen still shows the call
    bool operator==(const MirtCallSwitchJoin&) const = default;
};
using MirtCallPendingSwitch = std::variant<MirtCallSwitchStart, MirtCallSwitchJoin>;

// No equality on purpose: every published state counts as a change. Copy-with is copy and
// assign, so the optional fields can be cleared as well as set.
struct MirtCallState {
    std::optional<MirtCallView> current;
    MirtCallConnState connState = MirtCallConnState::idle;
    QList<MirtCallParticipant> participants;
    bool micOn = false;
    bool camOn = false;
    std::optional<MirtCallView> incoming;
    bool incomingSystemUi = false;
    bool ringing = false;
    bool minimized = false;
    std::optional<MirtCallPendingSwitch> pendingSwitch;
    bool peerLeft = false;
    std::optional<MirtCallView> lostCall;
    QHash<qint64, MirtCallView> calls;  // room id → the newest live call known there
    QList<MirtAudioOutput> audioOutputs;
    std::optional<MirtAudioOutput> audioOutput;
    bool speakerOn = false;
    std::optional<MirtCallNotice> notice;
};

// The join of the pending switch, if that is what waits.
const MirtCallSwitchJoin* mirtPendingJoin(const MirtCallState& state);

// A call this user placed that nobody has picked up: ringing, never started, mine, and no remote
// participant in the list.
bool mirtCallOutgoingUnanswered(const std::optional<MirtCallView>& call,
                                const QList<MirtCallParticipant>& participants, std::optional<qint64> me);
// The caller hears the ringback only once connected and until someone answers.
bool mirtCallShouldRingback(const MirtCallState& state, std::optional<qint64> me);
// The proximity sensor: only for a voice call on the earpiece (no camera, no speaker).
bool mirtCallWantsProximity(const MirtCallState& state, bool joinedWithVideo);
// Whether some call screen is up: the call page, the client's own offer, or the switch prompt.
bool mirtCallScreenShown(const MirtCallState& state);
