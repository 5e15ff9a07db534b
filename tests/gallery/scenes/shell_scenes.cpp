// The main shell's tabs: the rail of a wide window and the bottom bar of a narrow one.
#include "core/providers/app_providers.h"
#include "features/auth/models/auth_state.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/friend_providers.h"
#include "features/meeting/meeting_providers.h"
#include "features/shell/main_shell.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"
#include "routing/router_view.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shows the main shell for a signed-in user at two window sizes. The fixture holds a router
// provider that starts from an authenticated state, and a container whose overrides fix the call
// switch and the two counts. shell() keeps the fixture on the stage, reads the router through the
// container and gives both to a RouterView that fills the stage.
struct ShellFixture {
    Provider<std::shared_ptr<AppRouter>> router{u"galleryRouter"_s, [](Ref ref) {
        MirtMeRes me;
        me.user.id = 7;
        me.user.name = u"Mei"_s;
        me.features.call = true;
        return std::make_shared<AppRouter>(ref, AsyncValue<AuthState>::data(AuthState::authenticated(me)));
    }};
    // Declared after router, so it is destroyed first, while the provider it was read with still
    // exists.
    std::unique_ptr<ProviderContainer> container;

    ShellFixture() {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(mirtCallEnabledProvider.overrideWithValue(true));
        // The counts are fixed values, one of a single digit and the next of two.
        o.push_back(incomingFriendRequestCountProvider.overrideWithValue(3));
        o.push_back(mirtMyTodoOpenCountProvider.overrideWithValue(12));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

void shell(GalleryStage& stage) {
    auto fixture = std::make_shared<ShellFixture>();
    stage.keep.push_back(fixture);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RouterView(*fixture->container, fixture->container->read(fixture->router),
                                     &MainShell::create));
}

// Both scenes run the same function with the same data, so the difference between rail and bar
// comes from the stage size alone.
GALLERY_SCENE(u"shell_tabs_rail"_s, QSize(1000, 640), shell);
GALLERY_SCENE(u"shell_tabs_bar"_s, QSize(420, 720), shell);

}  // namespace
