#pragma once

#include "features/auth/models/auth_state.h"
#include "foundation/router/router.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"
#include "routing/routes.h"

#include <memory>

// The app's one router: every location and its page, the main shell's five branches and the
// redirect chain, which runs before every navigation and again whenever the session changes.
class AppRouter {
public:
    // ref reads the providers the redirects consult; session is the session state now.
    AppRouter(Ref ref, AsyncValue<AuthState> session);

    Router& router() { return *_router; }
    PendingDeepLink& pendingDeepLink() { return _pending; }
    const AsyncValue<AuthState>& session() const { return _session; }
    // The refresh source: keeps the latest session state and runs the redirects again.
    void setSession(AsyncValue<AuthState> session);

    // The chain itself: share scheme, old meeting links, session, message links, meeting in
    // progress.
    std::optional<QString> redirect(const RouterState& state);

    static RouterConfig config(AppRouter* self);

private:
    Ref _ref;
    AsyncValue<AuthState> _session;
    PendingDeepLink _pending;
    std::unique_ptr<Router> _router;
    // Expires with this router: the page navigator it filled checks it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The router of the process; it lives as long as the process.
extern const Provider<std::shared_ptr<AppRouter>> appRouterProvider;

// Page ids of the route table.
namespace RoutePage {
inline const QString splash = QStringLiteral("splash");
inline const QString login = QStringLiteral("login");
inline const QString forbidden = QStringLiteral("forbidden");
inline const QString groupNew = QStringLiteral("groupNew");
inline const QString stickers = QStringLiteral("stickers");
inline const QString roomCategories = QStringLiteral("roomCategories");
inline const QString share = QStringLiteral("share");
inline const QString friendAdd = QStringLiteral("friendAdd");
inline const QString friendCode = QStringLiteral("friendCode");
inline const QString friendRequests = QStringLiteral("friendRequests");
inline const QString blockedUsers = QStringLiteral("blockedUsers");
inline const QString announceCompose = QStringLiteral("announceCompose");
inline const QString announcements = QStringLiteral("announcements");
inline const QString roomInfo = QStringLiteral("roomInfo");
inline const QString search = QStringLiteral("search");
inline const QString roomMeetings = QStringLiteral("roomMeetings");
inline const QString meeting = QStringLiteral("meeting");
inline const QString meetingRecordings = QStringLiteral("meetingRecordings");
inline const QString meetingMinutes = QStringLiteral("meetingMinutes");
inline const QString meetRoomBookings = QStringLiteral("meetRoomBookings");
inline const QString viewer = QStringLiteral("viewer");
inline const QString chatsHome = QStringLiteral("chatsHome");
inline const QString chatRoom = QStringLiteral("chatRoom");
inline const QString todos = QStringLiteral("todos");
inline const QString meetings = QStringLiteral("meetings");
inline const QString contacts = QStringLiteral("contacts");
inline const QString settings = QStringLiteral("settings");
}  // namespace RoutePage
