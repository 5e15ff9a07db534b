#include "foundation/router/router.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct ViewerArgs {
    int index = 0;
};

struct Fixture {
    bool signedIn = false;
    QStringList redirectLog;

    RouterConfig config() {
        RouterConfig c;
        c.initialLocation = u"/home"_s;
        c.redirect = [this](const RouterState& s) -> std::optional<QString> {
            redirectLog.append(s.fullLocation);
            if (!signedIn && s.matchedLocation != u"/login"_s) return u"/login"_s;
            if (signedIn && s.matchedLocation == u"/login"_s) return u"/home"_s;
            return std::nullopt;
        };
        c.routes = {
            RouteDef{u"/login"_s, u"login"_s, {}, {}, {}},
            RouteDef{u"/old/:rest(.*)"_s, {}, [](const RouterState& s) -> std::optional<QString> {
                         return u"/home/"_s + s.pathParameter(u"rest"_s);
                     }, {}, {}},
            RouteDef{u"/loop"_s, {}, [](const RouterState&) -> std::optional<QString> {
                         return u"/loop2"_s;
                     }, {}, {}},
            RouteDef{u"/loop2"_s, {}, [](const RouterState&) -> std::optional<QString> {
                         return u"/loop"_s;
                     }, {}, {}},
            RouteDef{u"/viewer"_s, u"viewer"_s, [](const RouterState& s) -> std::optional<QString> {
                         if (!std::any_cast<ViewerArgs>(&s.extra)) return u"/home"_s;
                         return std::nullopt;
                     }, {}, {}},
            RouteDef{u"/friends/add"_s, u"friendAdd"_s, {},
                     [](const RouterState& s) { return u"friendAdd:"_s + s.queryParameter(u"code"_s).value_or(QString()); },
                     {}},
        };
        RouteDef home{u"/home"_s, u"home"_s, {}, {}, {}};
        home.children.push_back(RouteDef{
            u":roomId"_s, u"room"_s, [](const RouterState& s) -> std::optional<QString> {
                bool ok = false;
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
    EXPECT_EQ(router.current().fullLocation, u"/login"_s);
    EXPECT_EQ(router.current().pageId, u"login"_s);

    f.signedIn = true;
    router.refresh();
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);
    EXPECT_TRUE(router.shellInStack());

    f.redirectLog.clear();
    router.go(u"/old/12?msg=3"_s);
    // /old/12 → /home/12 (route redirect), and the chain ran again there.
    EXPECT_EQ(router.current().fullLocation, u"/home/12"_s);
    EXPECT_EQ(f.redirectLog, (QStringList{u"/old/12?msg=3"_s, u"/home/12"_s}));

    router.go(u"/home/abc"_s);
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);

    router.go(u"/loop"_s);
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
    EXPECT_EQ(s.pageKey, u"friendAdd:a b"_s);
    // A form-style query: "+" is a blank, "%2B" a plus sign.
    EXPECT_EQ(router.resolve(u"/friends/add?code=a+b%2Bc"_s).queryParameter(u"code"_s), u"a b+c"_s);
    // The text as opened keeps escapes that the parsed address would have repaired.
    EXPECT_EQ(router.resolve(u"/friends/add?code=%2G"_s).location, u"/friends/add?code=%2G"_s);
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

    router.goBranch(1);
    EXPECT_EQ(router.currentBranch(), 1);
    EXPECT_EQ(router.current().fullLocation, u"/todos"_s);

    router.goBranch(0);
    EXPECT_EQ(router.current().fullLocation, u"/home/7"_s);
    router.goBranch(0, true);
    EXPECT_EQ(router.current().fullLocation, u"/home"_s);
    EXPECT_EQ(router.branchStack(0).size(), 1u);
}

TEST(Router, PushPopAndTypedArguments) {
    Fixture f;
    f.signedIn = true;
    Router router(f.config());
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
    EXPECT_FALSE(router.pop());
    EXPECT_GE(changes, 4);
}

}  // namespace
