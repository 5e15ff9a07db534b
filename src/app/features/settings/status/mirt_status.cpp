/*
 * Maps a user's state to its label, colour and avatar badge, and reads and saves the signed-in
 * user's own status. Reading prefers the shared presence map to the session's profile. Saving
 * writes the server's answer to both, so the two sources agree afterwards.
 */
#include "features/settings/status/mirt_status.h"

#include "features/auth/models/auth_state.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

// The switch has no default, so compilers can warn when a new state lacks a case. The return after
// it serves values outside the enum.
QString mirtUserStateLabel(MirtUserState state) {
    switch (state) {
        case MirtUserState::online: return u"上線中"_s;
        case MirtUserState::busy: return u"忙碌"_s;
        case MirtUserState::away: return u"離開"_s;
        case MirtUserState::work: return u"上班"_s;
        case MirtUserState::field: return u"外勤"_s;
        case MirtUserState::leave: return u"休假"_s;
    }
    return u"上線中"_s;
}

// The colours are written as alpha, red, green, blue: 0xFF00CA72 is opaque with red 00, green CA
// and blue 72.
QColor mirtUserStateColor(MirtUserState state) {
    switch (state) {
        case MirtUserState::online: return QColor::fromRgba(0xFF00CA72);
        case MirtUserState::busy: return QColor::fromRgba(0xFFE44258);
        case MirtUserState::away: return QColor::fromRgba(0xFFFDAB3D);
        case MirtUserState::work: return QColor::fromRgba(0xFF06B6D4);
        case MirtUserState::field: return QColor::fromRgba(0xFF8B5CF6);
        case MirtUserState::leave: return QColor::fromRgba(0xFFF472B6);
    }
    return QColor::fromRgba(0xFF00CA72);
}

std::optional<MirtMyStatus> mirtMyStatus(const std::optional<AuthState>& session,
                                         const MirtUserStatuses& statuses) {
    const MirtMeRes* me = session ? session->me() : nullptr;
    if (!me) return std::nullopt;
    // A map entry is taken whole, even with an empty text, so a cleared status text is not filled
    // in again from the older profile.
    if (const auto it = statuses.constFind(me->user.id); it != statuses.cend()) {
        return MirtMyStatus{it->state, it->statusText};
    }
    return MirtMyStatus{me->user.state, me->user.statusText};
}

// Without a connection online, busy and away all become offline, while work, field and leave keep
// a form of their own: busy gives offline, but field gives fieldOffline.
MirtPresence mirtMyBadgePresence(MirtUserState state, bool disconnected) {
    switch (state) {
        case MirtUserState::online: return disconnected ? MirtPresence::offline : MirtPresence::online;
        case MirtUserState::busy: return disconnected ? MirtPresence::offline : MirtPresence::busy;
        case MirtUserState::away: return disconnected ? MirtPresence::offline : MirtPresence::away;
        case MirtUserState::work: return disconnected ? MirtPresence::workOffline : MirtPresence::work;
        case MirtUserState::field: return disconnected ? MirtPresence::fieldOffline : MirtPresence::field;
        case MirtUserState::leave: return disconnected ? MirtPresence::leaveOffline : MirtPresence::leave;
    }
    return MirtPresence::offline;
}

// Returns nothing when the container or the repository is missing, in which case no request was
// sent. A failed request throws to the awaiting caller and leaves map and profile untouched.
QCoro::Task<std::optional<MirtUserView>> saveMirtStatus(ProviderContainerHandle container, MirtSetStatusBody body) {
    auto* c = container.get();
    if (!c) co_return std::nullopt;
    const auto repository = c->read(mirtChatRepositoryProvider);
    if (!repository) co_return std::nullopt;
    // Taken before the request: the answer belongs to this session even if the container goes.
    const auto presence = c->notifier(mirtPresenceMapProvider);
    const auto session = c->notifier(authProvider);
    auto sending = repository->setStatus(std::move(body));
    const MirtUserView user = co_await std::move(sending);
    presence->seed({user});
    session->updateMe(user);
    co_return user;
}
