/*
 * Builds the app's route table and decides where each navigation ends up. The constructor turns
 * the table from config into a Router and fills the page navigator and push navigator with
 * callbacks, so code that holds no router can still navigate. Before a navigation the router calls
 * redirect, which tries its rules in order and takes the first answer; single routes add redirects
 * of their own. setSession stores a new session state and runs the chain again. The table's
 * lambdas keep the raw AppRouter pointer, so the object must stay at its address while its Router
 * lives.
 */
#include "routing/app_router.h"

#include "core/providers/mirt_page_navigator.h"
#include "features/announce/models/mirt_announce_scope.h"
#include "features/call/call_enabled.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/controller/mirt_meeting_controller_providers.h"
#include "features/meeting/logic/mirt_meeting_links.h"
#include "features/meeting/meeting_providers.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/share/share_providers.h"
#include "features/viewer/models/viewer_args.h"

using namespace Qt::StringLiterals;

namespace {

using Redirect = std::optional<QString>;

RouteDef page(QString pattern, QString pageId) {
    return RouteDef{std::move(pattern), std::move(pageId), {}, {}, {}};
}

RouteDef redirectOnly(QString pattern, RouteRedirect redirect) {
    return RouteDef{std::move(pattern), {}, std::move(redirect), {}, {}};
}

RouteDef always(QString pattern, QString to) {
    return redirectOnly(std::move(pattern), [to](const RouterState&) -> Redirect { return to; });
}

// A page whose path parameter must be an integer; anything else goes to the chats.
RouteDef roomPage(QString pattern, QString pageId) {
    RouteDef def = page(std::move(pattern), std::move(pageId));
    // Nullopt means no redirect. "/rooms/42/info" parses and opens its page; "/rooms/abc/info"
    // goes to the chats, so the page builder does not have to deal with a bad id.
    def.redirect = [](const RouterState& s) -> Redirect {
        if (mirtParseInt(s.pathParameter(u"roomId"_s))) return std::nullopt;
        return u"/chats"_s;
    };
    return def;
}

// The path as it was opened, escapes untouched (the parsed address repairs bad ones).
QString openedPath(const RouterState& s) {
    // A location without a leading slash, such as one that still has its scheme, cannot simply be
    // cut at the query, so the parsed path is used.
    if (!s.location.startsWith(u'/')) return s.path;
    // Cuts at the first question mark or hash: "/mirt/friend/a%zz?x=1" gives "/mirt/friend/a%zz",
    // with the odd escape still as typed.
    const qsizetype end = s.location.indexOf(QRegularExpression(u"[?#]"_s));
    return end < 0 ? s.location : s.location.left(end);
}

// Gives the query with its question mark, ready to append to a new path, or an empty string when
// there is none. Full encoding keeps an escaped "%26" from turning into a real separator.
QString querySuffix(const RouterState& s) {
    return s.uri.hasQuery() ? u'?' + s.uri.query(QUrl::FullyEncoded) : QString();
}

}  // namespace

AppRouter::AppRouter(Ref ref, AsyncValue<AuthState> session)
    : _ref(std::move(ref)), _session(std::move(session)) {
    // Runs in the body, after the initializers, because redirect can be called as soon as the
    // Router works and needs _ref, _session and _pending to be set.
    _router = std::make_unique<Router>(config(this));
    // Views below the router (the back guard, the people screens) navigate through this; it goes
    // quiet once this router is gone.
    if (const auto nav = _ref.read(mirtPageNavigatorProvider)) {
        Router* r = _router.get();
        // The navigator can outlive this object and keep the lambdas. Each one therefore tests the
        // weak pointer before it touches r, which dangles once the router is gone.
        const std::weak_ptr<bool> alive = _alive;
        nav->canPop = [r, alive] { return !alive.expired() && r->canPop(); };
        nav->pop = [r, alive] { return !alive.expired() && r->pop(); };
        nav->push = [r, alive](const QString& location) {
            if (!alive.expired()) r->push(location);
        };
        nav->go = [r, alive](const QString& location) {
            if (!alive.expired()) r->go(location);
        };
    }
    // Notifications and buzz alerts open their rooms through this.
    if (const auto push = _ref.read(mirtPushNavigatorProvider)) {
        Router* r = _router.get();
        const std::weak_ptr<bool> alive = _alive;
        push->setRouter(
            [r, alive](const QString& location) {
                if (!alive.expired()) r->go(location);
            },
            [](qint64 roomId) { return Routes::chatRoom(roomId); },
            [](qint64 roomId, const QString& messageId) { return Routes::chatMessage(roomId, messageId); });
    }
}

void AppRouter::setSession(AsyncValue<AuthState> session) {
    // Stored before the refresh, because redirect reads _session; the other way round the chain
    // would judge by the old state.
    _session = std::move(session);
    _router->refresh();
}

// The first rule with an answer wins; nullopt lets the navigation through. The share rule looks at
// the whole address, scheme included. The session rule comes before message links and the running
// meeting, so a location it turns away never reaches them, and it sees the link in its unconverted
// form.
std::optional<QString> AppRouter::redirect(const RouterState& state) {
    if (auto to = mirtShareUrlRedirect(state.uri.toString())) return to;
    if (auto to = mirtLegacyRecordingsRedirect(state.matchedLocation, querySuffix(state))) return to;
    if (auto to = authRedirect(_session, state.matchedLocation, state.location, _pending)) return to;
    if (auto to = mirtMessageLinkRedirect(state.path)) return to;
    const auto active = _ref.read(mirtMeetingActiveProvider);
    auto to = mirtActiveMeetingRedirect(active, state.matchedLocation);
    // Only a navigation that is turned away tells the running meeting's controller. The chain thus
    // has a side effect, and a refresh can trigger it too.
    if (to && active) _ref.notifier(mirtMeetingControllerProvider(*active))->noticeOtherMeetingLink();
    return to;
}

RouterConfig AppRouter::config(AppRouter* self) {
    RouterConfig c;
    c.initialLocation = u"/chats"_s;
    c.redirect = [self](const RouterState& s) { return self->redirect(s); };

    RouteDef share = page(u"/share"_s, RoutePage::share);
    share.redirect = [self](const RouterState&) -> Redirect {
        if (self->_ref.read(mirtPendingShareProvider).attachments.isEmpty()) return u"/chats"_s;
        return std::nullopt;
    };
    RouteDef friendAdd = page(u"/friends/add"_s, RoutePage::friendAdd);
    // The code is part of the key, so a link with another code gets a new page: updateRoutePage
    // changes nothing on this screen, and a shared key would leave the old code showing.
    friendAdd.pageKey = [](const RouterState& s) {
        return u"friend-add-"_s + s.queryParameter(u"code"_s).value_or(QString());
    };
    RouteDef announcements = page(u"/announcements"_s, RoutePage::announcements);
    // The key uses the parsed scope, not the raw text: a missing or unknown tab gets the same key
    // as the "mine" scope and shares its page.
    announcements.pageKey = [](const RouterState& s) {
        const auto scope = mirtAnnounceScopeTryParse(s.queryParameter(u"tab"_s).value_or(QString()));
        return u"announcements-"_s + mirtAnnounceScopeKey(scope.value_or(MirtAnnounceScope::mine));
    };
    RouteDef meeting = page(u"/meet/:code"_s, RoutePage::meeting);
    meeting.children.push_back(redirectOnly(u"recordings"_s, [](const RouterState& s) -> Redirect {
        return mirtLegacyRecordingsRedirect(s.matchedLocation, querySuffix(s)).value_or(u"/chats"_s);
    }));
    RouteDef viewer = page(u"/viewer"_s, RoutePage::viewer);
    viewer.redirect = [](const RouterState& s) -> Redirect {
        // The pointer form of any_cast gives null instead of throwing, so opening "/viewer"
        // without ViewerArgs goes to the chats. buildRoutePage relies on this when it casts by
        // value.
        if (std::any_cast<ViewerArgs>(&s.extra)) return std::nullopt;
        return u"/chats"_s;
    };

    // These pages lie outside the shell's branches. The list copies the RouteDef variables, so
    // their redirects, keys and children must be set before this point.
    c.routes = {
        page(u"/splash"_s, RoutePage::splash),
        page(u"/login"_s, RoutePage::login),
        page(u"/forbidden"_s, RoutePage::forbidden),
        page(u"/group/new"_s, RoutePage::groupNew),
        page(u"/stickers"_s, RoutePage::stickers),
        page(u"/room-categories"_s, RoutePage::roomCategories),
        share,
        friendAdd,
        redirectOnly(u"/mirt/friend/:code"_s,
                     [](const RouterState& s) { return mirtFriendLinkRedirect(openedPath(s)); }),
        always(u"/mirt/friend"_s, u"/friends/add"_s),
        redirectOnly(u"/mirt/msg/:rest(.*)"_s,
                     [](const RouterState& s) { return mirtMessageLinkRedirect(s.path); }),
        page(u"/friends/code"_s, RoutePage::friendCode),
        // The camera scan page is not offered on the desktop.
        always(u"/friends/scan"_s, u"/friends/add"_s),
        page(u"/friends/requests"_s, RoutePage::friendRequests),
        page(u"/settings/blocks"_s, RoutePage::blockedUsers),
        page(u"/announcements/new"_s, RoutePage::announceCompose),
        announcements,
        roomPage(u"/rooms/:roomId/info"_s, RoutePage::roomInfo),
        page(u"/search"_s, RoutePage::search),
        roomPage(u"/rooms/:roomId/meetings"_s, RoutePage::roomMeetings),
        meeting,
        page(u"/meeting-recordings/:code"_s, RoutePage::meetingRecordings),
        page(u"/meeting-minutes/:code"_s, RoutePage::meetingMinutes),
        page(u"/meet-rooms/:code/bookings"_s, RoutePage::meetRoomBookings),
        // The phone's approval page is not offered on the desktop.
        always(u"/qr-scan"_s, u"/chats"_s),
        viewer,
    };

    RouteDef chats = page(u"/chats"_s, RoutePage::chatsHome);
    // Relative to its parent, so the full pattern is "/chats/:roomId". With the key below,
    // "/chats/42" and "/chats/42?msg=7" share one page, and updateRoutePage passes the new jump
    // on.
    RouteDef room = roomPage(u":roomId"_s, RoutePage::chatRoom);
    // One page per room: a new message to jump to updates it.
    room.pageKey = [](const RouterState& s) { return u"/chats/"_s + s.pathParameter(u"roomId"_s); };
    chats.children.push_back(room);
    RouteDef meetings = page(u"/meetings"_s, RoutePage::meetings);
    // Read at each navigation rather than once here, so the table need not be rebuilt when the
    // setting changes.
    meetings.redirect = [self](const RouterState&) -> Redirect {
        if (self->_ref.read(mirtCallEnabledProvider)) return std::nullopt;
        return u"/chats"_s;
    };
    c.branches = {
        ShellBranchDef{{chats}, {}},
        ShellBranchDef{{page(u"/todos"_s, RoutePage::todos)}, {}},
        ShellBranchDef{{meetings}, {}},
        ShellBranchDef{{page(u"/contacts"_s, RoutePage::contacts)}, {}},
        ShellBranchDef{{page(u"/settings"_s, RoutePage::settings)}, {}},
    };
    return c;
}
