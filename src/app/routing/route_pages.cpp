/*
 * Turns a router state into the widget that shows it. buildRoutePage compares the page id with the
 * RoutePage constants, reads path and query parameters and gives the screen callbacks that lead
 * back into the router; updateRoutePage later passes a changed location to a page that is kept.
 * New pages have no parent, so the caller must take ownership. The route redirects in
 * app_router.cpp have already turned away bad room ids and viewer locations without arguments, and
 * the code here counts on that.
 */
#include "routing/route_pages.h"

#include "core/widgets/pages/mirt_back_guard.h"

#include "core/config/app_config.h"
#include "features/announce/announce_compose_screen.h"
#include "features/announce/announcements_screen.h"
#include "features/auth/screens/login_screen.h"
#include "features/auth/screens/splash_screen.h"
#include "features/chats/list/chats_home.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/chats/list/room_category_moves.h"
#include "features/contacts/contacts_screen.h"
#include "features/friends/friend_add_screen.h"
#include "features/friends/friend_requests_screen.h"
#include "features/friends/my_friend_code_screen.h"
#include "features/group/create_group_screen.h"
#include "features/meeting/screens/meet_room_bookings_screen.h"
#include "features/meeting/screens/meeting_list_screen.h"
#include "features/meeting/screens/meeting_minutes_screen.h"
#include "features/meeting/screens/meeting_recordings_screen.h"
#include "features/meeting/screens/meeting_screen.h"
#include "features/room_info/room_info_screen.h"
#include "features/search/search_screen.h"
#include "features/settings/blocked_users_screen.h"
#include "features/settings/settings_screen.h"
#include "features/share/share_target_screen.h"
#include "features/stickers/manage/sticker_manage_screen.h"
#include "features/todos/my_todos_screen.h"
#include "routing/app_router.h"
#include "routing/routes.h"
#include "routing/chat_list_navigation.h"
#include "routing/chat_room_page.h"
#include "routing/viewer_page.h"

#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

// Lower case makes a code typed as "ABC" open the same meeting screen as "abc".
QString lowerCode(const RouterState& s) { return s.pathParameter(u"code"_s).toLower(); }

// A missing parameter and one that is no integer give the same result: "rec=12" yields 12, while
// "rec=x" or no rec yields nullopt.
std::optional<qint64> intQuery(const RouterState& s, const QString& name) {
    const auto value = s.queryParameter(name);
    return value ? mirtParseInt(*value) : std::nullopt;
}

// The fallback 0 is only a formality, as roomPage's redirect sends a non-integer id to the chats
// before a page is built.
qint64 roomId(const RouterState& s) { return mirtParseInt(s.pathParameter(u"roomId"_s)).value_or(0); }

// The router's own page for a location that matches no route.
QWidget* errorPage(const RouterState& s) {
    auto* page = new QLabel(u"找不到頁面：%1"_s.arg(s.fullLocation));
    page->setObjectName(u"routerErrorPage"_s);
    page->setAlignment(Qt::AlignCenter);
    return page;
}

}  // namespace

QWidget* buildRoutePage(ProviderContainer& container, AppRouter& router, const RouterState& s) {
    // Tested before the id, so a state that carries an error gets the error page whatever its page
    // id says.
    if (!s.error.isEmpty()) return errorPage(s);
    const QString& id = s.pageId;
    if (id == RoutePage::splash) return new SplashScreen(container);
    if (id == RoutePage::login) return new LoginScreen(container);
    if (id == RoutePage::forbidden) return new ForbiddenScreen(container);
    if (id == RoutePage::groupNew) return new CreateGroupScreen(container);
    if (id == RoutePage::stickers) return new StickerManageScreen(container);
    if (id == RoutePage::roomCategories) {
        auto* page = new ManageRoomCategoriesPage(container);
        // The handle is checked at click time, because the page may still be there when the
        // container has gone.
        QObject::connect(page, &ManageRoomCategoriesPage::closeRequested, page, [handle = container.handle()] {
            if (auto* c = handle.get()) mirtPopOrChats(*c);
        });
        return page;
    }
    if (id == RoutePage::share) return new ShareTargetScreen(container);
    // Reached by links and notifications with nothing below: back leads to the chat list.
    if (id == RoutePage::friendAdd) {
        return new MirtBackGuard(container, new FriendAddScreen(container, s.queryParameter(u"code"_s)));
    }
    if (id == RoutePage::friendCode) return new MyFriendCodeScreen(container);
    if (id == RoutePage::friendRequests) return new MirtBackGuard(container, new FriendRequestsScreen(container));
    if (id == RoutePage::blockedUsers) return new BlockedUsersScreen(container);
    if (id == RoutePage::announceCompose) return new AnnounceComposeScreen(container);
    if (id == RoutePage::announcements) {
        // Falls back to the same scope as the page key in AppRouter::config. The two must agree,
        // or a page would show another scope than its key names.
        const auto scope = mirtAnnounceScopeTryParse(s.queryParameter(u"tab"_s).value_or(QString()));
        return new MirtBackGuard(container, new AnnouncementsScreen(container, scope.value_or(MirtAnnounceScope::mine)));
    }
    if (id == RoutePage::roomInfo) {
        return new RoomInfoScreen(container, roomId(s), {.panel = false, .moveToCategory = &showMoveRoomToCategorySheet});
    }
    if (id == RoutePage::search) {
        // The callback keeps a bare Router pointer, so the page must not outlive the router. A hit
        // uses go, which leaves the search for the chat instead of stacking the chat on top.
        Router* r = &router.router();
        return new SearchScreen(container, intQuery(s, u"roomId"_s), [r](qint64 room, const QString& messageId) {
            r->go(Routes::chatMessage(room, messageId));
        });
    }
    if (id == RoutePage::roomMeetings) {
        Router* r = &router.router();
        // Uses push, so the list stays below whatever it opens and going back returns to it.
        return new MeetingListScreen(container, roomId(s), {[r](const QString& location) { r->push(location); }});
    }
    if (id == RoutePage::meeting) return new MeetingScreen(lowerCode(s));
    if (id == RoutePage::meetingRecordings) {
        return new MeetingRecordingsScreen(lowerCode(s), intQuery(s, u"rec"_s));
    }
    if (id == RoutePage::meetingMinutes) return new MeetingMinutesScreen(lowerCode(s));
    if (id == RoutePage::meetRoomBookings) {
        // Comparing the optional with "1" is false when the parameter is missing, so only "new=1"
        // sets the flag; "new=true" does not.
        return new MeetRoomBookingsScreen(lowerCode(s), s.queryParameter(u"name"_s).value_or(QString()),
                                          s.queryParameter(u"new"_s) == u"1"_s);
    }
    if (id == RoutePage::viewer) {
        // The value form of any_cast throws on a wrong type; the route's redirect lets only states
        // with ViewerArgs get this far.
        return new ViewerPage(container, std::any_cast<ViewerArgs>(s.extra));
    }
    if (id == RoutePage::chatsHome) return new ChatsHome(container, mirtChatListNavigation(container));
    if (id == RoutePage::chatRoom) {
        Router* r = &router.router();
        // The msg and t read here are only the first jump. A later one for the same room comes
        // through updateRoutePage, while this widget stays.
        return new ChatRoomPage(
            container, roomId(s), s.queryParameter(u"msg"_s), s.queryParameter(u"t"_s),
            [handle = container.handle()] {
                if (auto* c = handle.get()) mirtPopOrChats(*c);
            },
            [r](QString location) { r->push(location); }, [r](QString location) { r->go(location); });
    }
    if (id == RoutePage::todos) {
        Router* r = &router.router();
        return new MyTodosScreen(container, [r](qint64 room, const QString& messageId) {
            r->go(Routes::chatMessage(room, messageId));
        });
    }
    if (id == RoutePage::meetings) {
        Router* r = &router.router();
        // The same screen as for a room's meetings, but with nullopt in place of a room id.
        return new MeetingListScreen(container, std::nullopt, {[r](const QString& location) { r->push(location); }});
    }
    if (id == RoutePage::contacts) return new ContactsScreen(container, s.queryParameter(u"tab"_s));
    if (id == RoutePage::settings) return new SettingsScreen(container, AppConfig::bugReportApiKey());
    // Reached by an id that has no case above, so a page added to the route table also needs a
    // case here.
    return errorPage(s);
}

// Only the chat room takes changes in place. Other pages keep the parameters they were built with,
// so a parameter that must change the page has to be part of its page key, as the code is for
// adding friends.
void updateRoutePage(QWidget* page, const RouterState& s) {
    if (auto* room = qobject_cast<ChatRoomPage*>(page)) {
        room->setJump(s.queryParameter(u"msg"_s), s.queryParameter(u"t"_s));
    }
}
