/*
 * Opens locations under different session states and compares where the router ends up. go() and
 * goBranch() move the router, so their effect is read from its location, while resolve() is asked
 * for the outcome of a path and its result read directly. The session is an async value that may
 * be loading, signed out, forbidden or signed in, and a change of it runs the redirects again.
 * That is how a link opened too early can still be reached later.
 */
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/controller/mirt_meeting_controller_providers.h"
#include "features/share/share_providers.h"
#include "features/viewer/models/viewer_args.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace {

using S = AsyncValue<AuthState>;

TEST(AppRouter, LinksOpenedWhileSignedOutAreShownAfterSignIn) {
    const std::vector<std::pair<QString, QString>> cases = {
        {u"/mirt/msg/12/345"_s, u"/chats/12?msg=345&t="_s},
        {u"/mirt/friend/abcd2345"_s, u"/friends/add?code=ABCD2345"_s},
        {u"/meet/ABCDE12345"_s, u"/meet/ABCDE12345"_s},
    };
    for (const auto& [link, landing] : cases) {
        RouterFixture f{S()};  // the session is still loading
        EXPECT_EQ(f.location(), u"/splash"_s);
        f.router().go(link);
        // The link is kept aside while the session loads. It must then survive two changes, to
        // signed out and to signed in, before it is opened.
        EXPECT_EQ(f.location(), u"/splash"_s);
        f.setSession(S::data(AuthState::unauthenticated()));
        EXPECT_EQ(f.location(), u"/login"_s);
        EXPECT_EQ(f.router().current().pageId, RoutePage::login);
        f.setSession(S::data(signedIn()));
        // Compared by prefix because the message link ends in a t value that the test does not
        // fix.
        EXPECT_TRUE(f.location().startsWith(landing)) << f.location().toStdString();
        EXPECT_TRUE(f.router().shellInStack() || !f.router().rootStack().empty());
    }
    // The counterpart without a link: signing in leads to the chats.
    RouterFixture plain(S::data(AuthState::unauthenticated()));
    EXPECT_EQ(plain.location(), u"/login"_s);
    plain.setSession(S::data(signedIn()));
    EXPECT_EQ(plain.location(), u"/chats"_s);
}

TEST(AppRouter, ForbiddenFromEveryLocationAndNothingRemembered) {
    RouterFixture f;
    f.router().go(u"/todos"_s);
    f.setSession(S::data(AuthState::forbidden()));
    EXPECT_EQ(f.location(), u"/forbidden"_s);
    for (const auto& location : {u"/chats/1"_s, u"/mirt/msg/1/2"_s, u"/meet/abcde12345"_s,
                                 u"/login"_s, u"/settings"_s, u"/nowhere"_s}) {
        f.router().go(location);
        EXPECT_EQ(f.location(), u"/forbidden"_s) << location.toStdString();
    }
    // None of the refused locations may be kept, or signing in afterwards would open one of them
    // instead of the chats.
    EXPECT_EQ(f.appRouter()->pendingDeepLink().peek(), std::nullopt);
    f.setSession(S::data(signedIn()));
    EXPECT_EQ(f.location(), u"/chats"_s);
}

TEST(AppRouter, RouteTableRedirects) {
    RouterFixture f;
    // Ids that are not whole numbers, such as "abc" or "1x", fall back to the chats. A recordings
    // link has its meeting code lowercased and keeps its query, while a malformed code loses the
    // page.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"/chats/abc"_s, u"/chats"_s},
        {u"/rooms/abc/info"_s, u"/chats"_s},
        {u"/rooms/1x/meetings"_s, u"/chats"_s},
        {u"/qr-scan"_s, u"/chats"_s},
        {u"/friends/scan"_s, u"/friends/add"_s},
        {u"/mirt/friend"_s, u"/friends/add"_s},
        {u"/mirt/friend/%2G"_s, u"/friends/add"_s},
        {u"/share"_s, u"/chats"_s},  // nothing pending
        {u"/viewer"_s, u"/chats"_s},  // no arguments
        {u"velkin-share://x/anything"_s, u"/chats"_s},
        {u"/meet/ABCDE12345/recordings?rec=2"_s, u"/meeting-recordings/abcde12345?rec=2"_s},
        {u"/meet/bad/recordings"_s, u"/chats"_s},
        {u"/rooms/5/info"_s, u"/rooms/5/info"_s},
        {u"/chats/5?msg=7"_s, u"/chats/5?msg=7"_s},
        {u"/meetings"_s, u"/meetings"_s},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(f.router().resolve(from).fullLocation, to) << from.toStdString();
    }
    // An unknown path is reported as an error rather than redirected.
    EXPECT_FALSE(f.router().resolve(u"/nowhere"_s).error.isEmpty());

    // The same path as in the table, now with arguments, so it opens instead of falling back.
    const auto viewer = f.router().resolve(u"/viewer"_s, ViewerArgs{});
    EXPECT_EQ(viewer.pageId, RoutePage::viewer);
    // The plus in the query decodes to a space, which shows in the page key.
    const auto friendAdd = f.router().resolve(u"/friends/add?code=AB+CD"_s);
    EXPECT_EQ(friendAdd.pageKey, u"friend-add-AB CD"_s);
    EXPECT_EQ(f.router().resolve(u"/announcements?tab=review"_s).pageKey, u"announcements-review"_s);
    // An unknown tab gets the key of the default one, so both count as the same page.
    EXPECT_EQ(f.router().resolve(u"/announcements?tab=x"_s).pageKey, u"announcements-mine"_s);

    // One waiting attachment is enough for the share page to open.
    f.container->notifier(mirtPendingShareProvider)->set({{ChatLocalAttachment{}}, 0});
    EXPECT_EQ(f.router().resolve(u"/share"_s).fullLocation, u"/share"_s);
}

TEST(AppRouter, CallsOffSendsMeetingsToChats) {
    RouterFixture f;
    f.router().go(u"/meetings"_s);
    EXPECT_EQ(f.router().currentBranch(), 2);
    f.setCalls(false);
    // Turning calls off is followed by a session change, which moves the user off a page that is
    // no longer allowed.
    f.setSession(S::data(signedIn(false)));  // the session change runs the chain again
    EXPECT_EQ(f.location(), u"/chats"_s);
    f.router().go(u"/meetings"_s);
    EXPECT_EQ(f.location(), u"/chats"_s);
}

TEST(AppRouter, AMeetingInProgressKeepsTheUserThere) {
    RouterFixture f;
    f.container->notifier(mirtMeetingActiveProvider)->enter(u"aaaaa11111"_s);
    // The subscription is held to the end of the test, so the controller that receives the notice
    // is still there when it is read.
    auto keep = f.container->listen(mirtMeetingControllerProvider(u"aaaaa11111"_s),
                                    [](const auto&, const auto&) {});
    f.router().go(u"/meet/bbbbb22222"_s);
    EXPECT_EQ(f.location(), u"/meet/aaaaa11111"_s);
    // The refusal is shown in the running meeting, as a notice on that meeting's controller.
    const auto shown = f.container->read(mirtMeetingControllerProvider(u"aaaaa11111"_s)).notice;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, u"你正在會議中，請先離開目前的會議再加入其他會議"_s);
    EXPECT_TRUE(shown->error);
    f.router().go(u"/meet/aaaaa11111"_s);  // the marked meeting itself opens
    EXPECT_EQ(f.location(), u"/meet/aaaaa11111"_s);
    // Once the meeting is left, the link refused before opens.
    f.container->notifier(mirtMeetingActiveProvider)->exit(u"aaaaa11111"_s);
    f.router().go(u"/meet/bbbbb22222"_s);
    EXPECT_EQ(f.location(), u"/meet/bbbbb22222"_s);
}

TEST(AppRouter, BranchesKeepTheirStacksAndReselectingResets) {
    RouterFixture f;
    f.router().go(u"/chats/12?msg=3"_s);
    f.router().goBranch(3);
    EXPECT_EQ(f.location(), u"/contacts"_s);
    f.router().goBranch(0);
    // Coming back restores the branch with its query, not just its first page.
    EXPECT_EQ(f.location(), u"/chats/12?msg=3"_s);
    // The second argument asks for a reset, which drops the open chat and returns to the branch's
    // root.
    f.router().goBranch(0, true);
    EXPECT_EQ(f.location(), u"/chats"_s);
}

}  // namespace
