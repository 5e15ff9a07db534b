// The category and notification-setting holders against the development back end, run
// in-process with the test team: what they send is what the server stores and reads back.
#include "chat_state_rig.h"
#include "devserver_e2e_support.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/providers/mirt_room_categories.h"

using namespace Qt::StringLiterals;

namespace {

// Runs the holders against a real server object inside the process. The members are declared so
// that the container, the last one, is destroyed first, before the server, the clock and the
// stores it was built from.
class StateDevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = devserver_e2e::startTeamServer(clock);
        // The token has to be stored before the container exists, since the session looks for it
        // when the auth provider is first built.
        tokens->token = devserver_e2e::sessionToken(*server, clock, u"ana"_s);
        auto overrides = chat_state_test::sessionOverrides(server->baseUrl(), clock, tokens, preferences, push);
        // No realtime socket here: the holders work from their requests alone.
        overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);
        // Sign-in finishes asynchronously. A failed assertion here ends SetUp and skips the test
        // body, but TearDown still runs, by which time the container is set.
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        ASSERT_TRUE(mirtSelectedUserId(container->read(authProvider)));
    }
    void TearDown() override {
        container->dispose();
        drainEvents();
    }

    std::shared_ptr<MirtChatApi> api() { return container->read(mirtChatApiProvider); }

    ReporterCapture console;
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<CountingTokenStorage> tokens = std::make_shared<CountingTokenStorage>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<RecordingPushHolder> push = std::make_shared<RecordingPushHolder>();
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(StateDevServerTest, CategoriesCreatedReorderedRenamedAndDeletedAreWhatTheServerHolds) {
    auto watch = container->listen(mirtRoomCategoriesProvider, [](const auto&, const auto&) {});
    auto holder = container->notifier(mirtRoomCategoriesProvider);
    await(holder->refresh());  // joins the build's own fetch
    // Remembered so that the last count holds whatever categories the team already has.
    const auto before = holder->state().categories.size();

    // The ends are trimmed and the tab and space between the words become one space, as the name
    // expected below shows.
    const auto a = await(holder->create(u"  專案\t 甲 "_s));
    const auto b = await(holder->create(u"乙"_s));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, u"專案 甲"_s);

    // The order covers every category: the two new ones swapped to the front, then the rest as
    // they stood.
    auto ids = QList<qint64>{b->id, a->id};
    for (const auto& c : holder->state().categories) {
        if (c.id != a->id && c.id != b->id) ids.append(c.id);
    }
    // The 1 places the uncategorized chip after one category, so the chips start with b,
    // uncategorized, a.
    await(holder->reorder(ids, 1));
    const auto stored = await(api()->categoryState());
    EXPECT_EQ(stored.uncategorizedAfter, 1);
    // The server's list goes through the sort function first, so this compares the rows and their
    // order in the holder.
    EXPECT_EQ(holder->state().categories, sortMirtRoomCategories(stored.categories));
    EXPECT_EQ(holder->chipOrder().mid(0, 3), (QList<qint64>{b->id, kMirtUncategorizedChipId, a->id}));

    await(holder->rename(a->id, u"丙"_s));
    await(holder->remove(b->id));
    const auto after = await(api()->categoryState());
    EXPECT_EQ(holder->state().categories, sortMirtRoomCategories(after.categories));
    // Two were created and one removed, which leaves one more than at the start.
    EXPECT_EQ(after.categories.size(), before + 1);
}

TEST_F(StateDevServerTest, NotificationSettingsAreStoredInTheProfile) {
    auto modeWatch = container->listen(mirtDefaultNotifyModeProvider, [](const auto&, const auto&) {});
    auto flagWatch = container->listen(mirtMeetRoomNotifyProvider, [](const auto&, const auto&) {});
    await(container->notifier(mirtDefaultNotifyModeProvider)->set(MirtNotifyMode::mention));
    await(container->notifier(mirtMeetRoomNotifyProvider)->set(false));
    EXPECT_EQ(container->read(mirtDefaultNotifyModeProvider), MirtNotifyMode::mention);
    EXPECT_FALSE(container->read(mirtMeetRoomNotifyProvider));
    // A fresh request for the profile, so the values come from the server and not from what the
    // holders keep.
    const auto me = await(api()->me());
    EXPECT_EQ(me.notifyMode, MirtNotifyMode::mention);
    EXPECT_FALSE(me.meetRoomNotify);
}

}  // namespace
