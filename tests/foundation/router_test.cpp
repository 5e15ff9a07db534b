/*
 * Checks the router against one small set of routes: a login page, pages outside the shell, and a
 * shell with two branches that keep their own page stacks. An address passes the global redirect
 * and its route's own redirect until neither sends it on, and the resulting entry lands in a
 * branch stack or on the root stack above the shell. Pushes can be awaited, and much of the file
 * checks when such a wait ends and with what. The sign-in flag in the fixture steers the
 * redirects, so tests set it before building the router or refresh afterwards.
 */
#include "foundation/router/router.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Travels with a push as std::any, outside the address, so a typed address alone cannot supply it.
struct ViewerArgs {
    int index = 0;
};

// The redirect lambda keeps this object's address, so the fixture has to outlive the router; the
// tests declare it first for that reason.
struct Fixture {
    bool signedIn = false;
    QStringList redirectLog;

    RouterConfig config() {
        RouterConfig c;
        c.initialLocation = u"/home"_s;
        c.redirect = [this](const RouterState& s) -> std::optional<QString> {
            // Logged before any decision, so the list shows each address the chain was run on,
            // including those it then left.
            redirectLog.append(s.fullLocation);
            // The login page itself is exempt, or a signed-out user would be redirected to it
            // without end.
            if (!signedIn && s.matchedLocation != u"/login"_s) return u"/login"_s;
            if (signedIn && s.matchedLocation == u"/login"_s) return u"/home"_s;
            return std::nullopt;
        };
        c.routes = {
            RouteDef{u"/login"_s, u"login"_s, {}, {}, {}},
            RouteDef{u"/old/:rest(.*)"_s, {}, [](const RouterState& s) -> std::optional<QString> {
                         // Only the path part is carried over: "/old/12?msg=3" becomes "/home/12"
                         // and the query is dropped.
                         return u"/home/"_s + s.pathParameter(u"rest"_s);
                     }, {}, {}},
            RouteDef{u"/loop"_s, {}, [](const RouterState&) -> std::optional<QString> {
                         // This route and the next send to each other, so the chain never settles
                         // and the router has to give up with an error.
                         return u"/loop2"_s;
                     }, {}, {}},
            RouteDef{u"/loop2"_s, {}, [](const RouterState&) -> std::optional<QString> {
                         return u"/loop"_s;
                     }, {}, {}},
            RouteDef{u"/viewer"_s, u"viewer"_s, [](const RouterState& s) -> std::optional<QString> {
                         // The pointer form of any_cast gives null for a missing or different type
                         // instead of throwing, so a viewer opened without its arguments is sent
                         // home.
                         if (!std::any_cast<ViewerArgs>(&s.extra)) return u"/home"_s;
                         return std::nullopt;
                     }, {}, {}},
            RouteDef{u"/friends/add"_s, u"friendAdd"_s, {},
                     [](const RouterState& s) { return u"friendAdd:"_s + s.queryParameter(u"code"_s).value_or(QString()); },
                     {}},
        };
        RouteDef home{u"/home"_s, u"home"_s, {}, {}, {}};
        // The child's path continues its parent's, so "/home/7" matches with roomId "7" and the
        // list page stands below the room.
        home.children.push_back(RouteDef{
            u":roomId"_s, u"room"_s, [](const RouterState& s) -> std::optional<QString> {
                bool ok = false;
                // A room id must be a whole number: "abc" leaves ok false and goes to the list.
                s.pathParameter(u"roomId"_s).toLongLong(&ok);
                return ok ? std::nullopt : std::optional<QString>(u"/home"_s);
            }, {}, {}});
        c.branches = {ShellBranchDef{{home}, {}},
                      ShellBranchDef{{RouteDef{u"/todos"_s, u"todos"_s, {}, {}, {}}}, {}}};
        return c;
    }
};

TEST(Router, RedirectChainRunsAgainOnEveryRedirectedLocationAndOnRefresh) {
    Fixture f;
    Router router(f.config());
    // The start address is /home, but nobody is signed in yet, so the first page is already a
    // redirected one.
    EXPECT_EQ(router.current().fullLocation, u"/login"_s);
    EXPECT_EQ(router.current().pageId, u"login"_s);

    f.signedIn = true;
    // Changing the flag moves nothing by itself; refresh runs the redirects again on the current
    // address, and /login now leads to /home.
    router.refresh();
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);
    EXPECT_TRUE(router.shellInStack());

    // Cleared so that the log below holds the steps of this one navigation.
    f.redirectLog.clear();
    router.go(u"/old/12?msg=3"_s);
    // /old/12 → /home/12 (route redirect), and the chain ran again there.
    EXPECT_EQ(router.current().fullLocation, u"/home/12"_s);
    EXPECT_EQ(f.redirectLog, (QStringList{u"/old/12?msg=3"_s, u"/home/12"_s}));

    router.go(u"/home/abc"_s);
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);

    router.go(u"/loop"_s);
    // The error is reported in the state and not thrown, both for the loop and for the unknown
    // address below.
    EXPECT_FALSE(router.current().error.isEmpty());
    router.go(u"/nowhere"_s);
    EXPECT_TRUE(router.current().error.contains(u"/nowhere"_s));
}

TEST(Router, ParametersQueryAndPageKeys) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    const auto s = router.resolve(u"/friends/add?code=a%20b&x=1"_s);
    EXPECT_EQ(s.queryParameter(u"code"_s), u"a b"_s);
    EXPECT_EQ(s.queryParameter(u"missing"_s), std::nullopt);
    // The key comes from the route's own function, which sees the decoded query.
    EXPECT_EQ(s.pageKey, u"friendAdd:a b"_s);
    // A form-style query: "+" is a blank, "%2B" a plus sign.
    EXPECT_EQ(router.resolve(u"/friends/add?code=a+b%2Bc"_s).queryParameter(u"code"_s), u"a b+c"_s);
    // The text as opened keeps escapes that the parsed address would have repaired.
    EXPECT_EQ(router.resolve(u"/friends/add?code=%2G"_s).location, u"/friends/add?code=%2G"_s);
    // The slash at the end is ignored and does not become part of the room id.
    const auto room = router.resolve(u"/home/42/"_s);
    EXPECT_EQ(room.pathParameter(u"roomId"_s), u"42"_s);
    EXPECT_EQ(room.pageId, u"room"_s);
}

TEST(Router, ShellBranchesKeepTheirStacksAndReselectResets) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    router.go(u"/home/7"_s);
    ASSERT_EQ(router.branchStack(0).size(), 2u);  // the list stands below the room
    EXPECT_EQ(router.branchStack(0)[0].pageId, u"home"_s);
    EXPECT_EQ(router.branchStack(0)[1].pageId, u"room"_s);

    // Leaving the branch keeps its two pages, so coming back shows the room and not the list.
    router.goBranch(1);
    EXPECT_EQ(router.currentBranch(), 1);
    EXPECT_EQ(router.current().fullLocation, u"/todos"_s);

    router.goBranch(0);
    EXPECT_EQ(router.current().fullLocation, u"/home/7"_s);
    // The second argument asks for a reset, which cuts the branch back to its first page.
    router.goBranch(0, true);
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);
    EXPECT_EQ(router.branchStack(0).size(), 1u);
}

TEST(Router, PushPopAndTypedArguments) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    // Counts the router's change signals. Only a lower limit is checked at the end: two pushes
    // that open a page and two pops make four, and the redirected push is left open.
    int changes = 0;
    auto sub = router.changes().listen([&](const int&) { ++changes; });

    EXPECT_FALSE(router.canPop());
    router.push(u"/viewer"_s, ViewerArgs{3});
    ASSERT_EQ(router.current().pageId, u"viewer"_s);
    EXPECT_EQ(std::any_cast<ViewerArgs>(router.current().extra).index, 3);
    EXPECT_TRUE(router.shellInStack());
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);

    router.push(u"/viewer"_s);  // no arguments: sent home
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);

    router.push(u"/home/5"_s);
    EXPECT_EQ(router.branchStack(0).size(), 2u);
    EXPECT_TRUE(router.pop());
    // The list is the last page of its stack, and a pop does not take it away.
    EXPECT_FALSE(router.pop());
    EXPECT_GE(changes, 4);
}

// What an awaited push came back with, and how often it came back.
struct PushOutcome {
    int completions = 0;
    // Stays empty both before the push completes and when it completes with nothing; the counter
    // tells the two apart.
    std::optional<std::any> value;
};

// The parameters are a pointer and values, so the coroutine frame holds no reference to a caller's
// local, and the shared outcome lives as long as either side needs it.
QCoro::Task<void> routerTestAwaitPush(Router* router, QString location, std::shared_ptr<PushOutcome> out) {
    auto pushing = router->pushForResult(std::move(location));
    out->value = co_await std::move(pushing);
    // Raised after the value is stored, so a test that sees the count can read the value.
    ++out->completions;
}

std::shared_ptr<PushOutcome> awaitedPush(Router& router, const QString& location) {
    auto out = std::make_shared<PushOutcome>();
    // The returned task is dropped on purpose. The coroutine runs at once up to its first wait, so
    // the page has been pushed when this function returns, and the rest runs when the push
    // completes.
    routerTestAwaitPush(&router, location, out);
    return out;
}

TEST(Router, AnAwaitedPushCompletesOnceWithThePoppedValueOrWithNothing) {
    // One way of leaving the pushed room, with the number the waiter should get, or none where it
    // should get nothing.
    struct Case {
        const char* name;
        std::function<void(Router&)> leave;
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {"pop with a value", [](Router& r) { r.pop(42); }, 42},
        {"pop without", [](Router& r) { r.pop(); }, std::nullopt},
        {"go in its branch", [](Router& r) { r.go(u"/home"_s); }, std::nullopt},
        {"go to a page outside the shell", [](Router& r) { r.go(u"/friends/add"_s); }, std::nullopt},
        {"go to the same place", [](Router& r) { r.go(u"/home/5"_s); }, std::nullopt},
        {"removed", [](Router& r) { r.remove(r.current().entryId); }, std::nullopt},
        {"a redirect on refresh", [](Router& r) { r.refresh(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.signedIn = true;
        Router router(f.config());
        auto out = awaitedPush(router, u"/home/5"_s);
        ASSERT_EQ(router.current().fullLocation, u"/home/5"_s);
        // Set only after the push, since a signed-out push would have landed on the login page.
        // The refresh in this case then takes the room away. The name is wrapped in std::string
        // because comparing two char pointers would compare addresses.
        if (std::string(c.name) == "a redirect on refresh") f.signedIn = false;
        c.leave(router);
        ASSERT_TRUE(waitUntil([&] { return out->completions > 0; }));
        // Checked apart from the value, so a case that expects nothing also fails if something
        // arrives.
        EXPECT_EQ(out->value.has_value(), c.expected.has_value());
        if (c.expected && out->value) {
            EXPECT_EQ(std::any_cast<int>(*out->value), *c.expected);
        }
        // Anything further leaves it as it was: a later awaited push completing is the marker.
        auto later = awaitedPush(router, u"/viewer"_s);
        router.go(u"/home"_s);
        // The 7 must not reach the first waiter, whose page has already gone.
        router.pop(7);
        ASSERT_TRUE(waitUntil([&] { return later->completions > 0; }));
        EXPECT_EQ(out->completions, 1);
    }
}

TEST(Router, AnAwaitedPushCompletesWithNothingWhenTheRouterGoes) {
    Fixture f;
    f.signedIn = true;
    auto router = std::make_unique<Router>(f.config());
    auto out = awaitedPush(*router, u"/friends/add?code=AB"_s);
    // Destroying the router ends the wait, so a coroutine is not left hanging; it gets nothing, as
    // with a page that was left by navigation.
    router.reset();
    ASSERT_TRUE(waitUntil([&] { return out->completions > 0; }));
    EXPECT_FALSE(out->value.has_value());
}

TEST(Router, ABranchSwitchLeavesAnAwaitedPushPending) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    auto room = awaitedPush(router, u"/home/6"_s);
    router.goBranch(1);
    EXPECT_EQ(router.current().fullLocation, u"/todos"_s);
    auto marker = awaitedPush(router, u"/friends/add"_s);  // a root page over the shell
    router.pop(1);
    ASSERT_TRUE(waitUntil([&] { return marker->completions > 0; }));
    // The marker was pushed later and has already completed, so by now a completion of the room's
    // push would have shown as well.
    EXPECT_EQ(room->completions, 0);
    router.goBranch(0);
    EXPECT_EQ(router.current().fullLocation, u"/home/6"_s);
    router.pop(u"done"_s);
    ASSERT_TRUE(waitUntil([&] { return room->completions > 0; }));
    // The cast must name the type that was popped, here QString, or it throws.
    EXPECT_EQ(std::any_cast<QString>(*room->value), u"done"_s);
}

TEST(Router, APushThatLandsWhereWeAreWaitsForTheEntryOnTop) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    auto first = awaitedPush(router, u"/home/5"_s);
    auto second = awaitedPush(router, u"/home/5"_s);
    // The second push finds the room already on top and adds no entry: the stack is still the list
    // and one room. Both waiters hang on that entry, so a single pop gives 3 to the two of them.
    EXPECT_EQ(router.branchStack(0).size(), 2u);
    router.pop(3);
    ASSERT_TRUE(waitUntil([&] { return first->completions > 0 && second->completions > 0; }));
    EXPECT_EQ(std::any_cast<int>(*first->value), 3);
    EXPECT_EQ(std::any_cast<int>(*second->value), 3);
}

TEST(Router, RemovingAnEntryBelowTheTopLeavesTheOthersInPlace) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    router.push(u"/home/5"_s);
    router.push(u"/friends/add?code=A"_s);
    router.push(u"/viewer"_s, ViewerArgs{1});
    // A copy, so the entry ids can still be read after the router has changed its own stack.
    const auto root = router.rootStack();
    // The room went into the shell's branch, so the root stack holds just the friend page and the
    // viewer above it.
    ASSERT_EQ(root.size(), 2u);
    const quint64 top = router.current().entryId;
    const quint64 visibleBefore = router.visibleEntry();
    int changes = 0;
    auto sub = router.changes().listen([&](const int&) { ++changes; });

    EXPECT_TRUE(router.remove(root[0].entryId));
    // Removing a covered page still signals a change, although the page on top and the visible
    // entry stay the same.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(router.rootStack().size(), 1u);
    EXPECT_EQ(router.current().entryId, top);
    EXPECT_EQ(router.visibleEntry(), visibleBefore);
    // The room below the root pages, in the shell's stack, can go too; the list under it stays.
    const quint64 roomEntry = router.branchStack(0).back().entryId;
    EXPECT_TRUE(router.remove(roomEntry));
    EXPECT_EQ(router.branchStack(0).size(), 1u);
    EXPECT_EQ(router.current().entryId, top);

    EXPECT_FALSE(router.remove(roomEntry)) << "gone already";
    // Zero is not the id of any entry, so there is nothing to remove.
    EXPECT_FALSE(router.remove(0));
    // The last page of a branch is kept, so a branch cannot become empty this way.
    EXPECT_FALSE(router.remove(router.branchStack(0).front().entryId)) << "the last of its stack";
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);
    // Two removals and one pop make three signals; the three refused removals gave none.
    EXPECT_EQ(changes, 3);
}

TEST(Router, TheVisibleEntryFollowsPushesPopsAndBranchSwitches) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
    // Entry ids are compared instead of addresses, because an id also shows whether the same page
    // came back or a new one was made.
    const quint64 home = router.visibleEntry();
    EXPECT_NE(home, 0u);
    router.push(u"/home/5"_s);
    const quint64 room = router.visibleEntry();
    EXPECT_NE(room, home);
    router.goBranch(1);
    const quint64 todos = router.visibleEntry();
    EXPECT_NE(todos, room);
    router.goBranch(0);
    EXPECT_EQ(router.visibleEntry(), room) << "the branch kept its entry";
    router.push(u"/friends/add"_s);
    const quint64 root = router.visibleEntry();
    EXPECT_NE(root, room);
    router.goBranch(1);  // the root pages leave with a branch switch
    EXPECT_EQ(router.visibleEntry(), todos);
    router.goBranch(0);
    // The friend page left with the branch switch, so this pop takes the room and uncovers the
    // original list entry.
    router.pop();
    EXPECT_EQ(router.visibleEntry(), home);
}

}  // namespace
