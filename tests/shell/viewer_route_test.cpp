// A tapped picture in a message opens "/viewer" through the app's router.
#include "core/providers/mirt_back_button.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/images/net_image.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/mirt_media_grid.h"
#include "features/shell/main_shell.h"
#include "features/viewer/media_viewer_screen.h"
#include "features/viewer/mirt_viewer_route.h"
#include "routing/router_view.h"
#include "routing/viewer_route.h"
#include "shell_test_support.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// The id also ends the URL, so two files with different ids have different addresses.
MirtFileRef viewerFile(const QString& id) {
    MirtFileRef f;
    f.id = id;
    f.kind = MirtFileKind::image;
    f.mime = u"image/png"_s;
    f.url = u"https://cdn.test/f/"_s + id;
    return f;
}

// Follows one tap from the grid to the screen: the grid calls the navigator, the router changes
// its location and carries the arguments, and the view builds the viewer from them. Each stage is
// checked separately, so a failure shows where the chain broke.
TEST(ViewerRoute, ATappedCellNavigatesToTheViewerWithItsArguments) {
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
    overrides.push_back(mirtCallEnabledProvider.overrideWith([](Ref) { return true; }));
    overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    // The router gets a fixed signed-in state instead of a real session, which is why it can start
    // at /chats.
    overrides.push_back(appRouterProvider.overrideWith(
        [](Ref ref) { return std::make_shared<AppRouter>(ref, AsyncValue<AuthState>::data(signedIn())); }));
    overrides.push_back(mirtViewerRouteOverride());
    ProviderContainer container(std::move(overrides));
    auto router = container.read(appRouterProvider);
    RouterView view(container, router, &MainShell::create);
    view.resize(1000, 700);
    view.show();
    drainEvents();
    ASSERT_EQ(router->router().current().fullLocation, u"/chats"_s);

    FakeClock clock;
    MirtMediaFetcher fetcher{clock};
    MirtImageLoader loader{fetcher, nullptr};
    MirtMediaGridParams p;
    p.roomId = 12;
    p.messageId = u"345"_s;
    p.files = {viewerFile(u"a"_s), viewerFile(u"b"_s)};
    // This callback is the grid's one link to the router. The grid is a window of its own, outside
    // the RouterView, and is not given the container.
    p.openViewer = container.read(mirtViewerNavigatorProvider);
    MirtMediaGrid grid(p, loader);
    grid.show();
    // Cells are found by "media_" plus the file id. The second file is clicked because its index,
    // 1, differs from the default of a plain zero.
    QTest::mouseClick(grid.findChild<QWidget*>(u"media_b"_s), Qt::LeftButton);
    drainEvents();

    const auto& state = router->router().current();
    EXPECT_EQ(state.fullLocation, u"/viewer"_s);
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // payload ends in the assertion below.
    const auto* args = std::any_cast<ViewerArgs>(&state.extra);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->index, 1);
    EXPECT_EQ(args->messageId, u"345"_s);
    EXPECT_EQ(args->roomId, 12);
    // The location alone would not prove that a screen was built, so the widget is looked up in
    // the view too.
    auto* screen = visibleChild<MediaViewerScreen>(&view, u"MediaViewerScreen"_s);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->params().files.size(), 2);
    EXPECT_EQ(screen->params().index, 1);
}

TEST(BackButtonRoute, AnUnhandledBackActionPopsTheRouter) {
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
    overrides.push_back(mirtCallEnabledProvider.overrideWith([](Ref) { return true; }));
    overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    overrides.push_back(appRouterProvider.overrideWith(
        [](Ref ref) { return std::make_shared<AppRouter>(ref, AsyncValue<AuthState>::data(signedIn())); }));
    overrides.push_back(mirtViewerRouteOverride());
    // The one override that the viewer test above does without.
    overrides.push_back(mirtBackButtonRouteOverride());
    ProviderContainer container(std::move(overrides));
    // The reference is reached through a temporary shared_ptr, so it relies on the container
    // keeping the router alive.
    auto& router = container.read(appRouterProvider)->router();
    auto root = container.read(mirtRootBackButtonDispatcherProvider);
    container.read(mirtViewerNavigatorProvider)(ViewerArgs{});
    ASSERT_EQ(router.current().fullLocation, u"/viewer"_s);

    // dispatch() returns true both when a child handles the action and when the router pops, so
    // the location is what tells the two apart.
    auto handling = root->createChild([] { return true; });
    EXPECT_TRUE(root->dispatch());
    EXPECT_EQ(router.current().fullLocation, u"/viewer"_s);  // the child took it

    // The first child has to go, or its true could take the next action before the router sees it.
    root->forgetChild(handling);
    // A child that answers false lets the action through to the router, which goes from /viewer
    // back to /chats.
    auto passing = root->createChild([] { return false; });
    EXPECT_TRUE(root->dispatch());
    EXPECT_EQ(router.current().fullLocation, u"/chats"_s);
    EXPECT_FALSE(root->dispatch());  // nothing left to pop
}

}  // namespace
