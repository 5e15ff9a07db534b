#pragma once

#include "features/chat/logic/chat_status.h"
#include "features/chat/models/mirt_user.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtCore/QString>

#include <array>
#include <optional>

class AuthState;

// The signed-in user's own presence state and status text: what the settings row, the status
// badge and the status dialog show and change.

inline constexpr std::array<MirtUserState, 6> kMirtUserStateOrder = {
    MirtUserState::online, MirtUserState::busy, MirtUserState::away,
    MirtUserState::work,   MirtUserState::field, MirtUserState::leave,
};

QString mirtUserStateLabel(MirtUserState state);
QColor mirtUserStateColor(MirtUserState state);

struct MirtMyStatus {
    MirtUserState state = MirtUserState::online;
    QString text;
    bool operator==(const MirtMyStatus&) const = default;
};

// The live presence entry of the user when there is one (the socket's latest word), else the
// profile's record; none while nobody is signed in.
std::optional<MirtMyStatus> mirtMyStatus(const std::optional<AuthState>& session,
                                         const MirtUserStatuses& statuses);

// The presence the badge shows: the state itself while connected, its offline form while the
// connection is lost.
MirtPresence mirtMyBadgePresence(MirtUserState state, bool disconnected);

// Sends the change and spreads the answer: the presence map first, so every view shows it at
// once, then the profile. None (nothing sent) while signed out; failures propagate.
QCoro::Task<std::optional<MirtUserView>> saveMirtStatus(ProviderContainerHandle container, MirtSetStatusBody body);
