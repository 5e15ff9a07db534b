// The desktop toaster end to end: the development back end in-process fans out what other
// members post, the signed-in client's repository applies it, and the toaster raises, replaces
// and removes notifications on an in-memory notification server.
#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/toaster/mirt_desktop_toaster.h"
#include "features/screenshot/app_visibility.h"
#include "platform/notifications/notification_service.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kTeam = 10;    // group "Team": ana, ben, cleo
constexpr qint64 kDirect = 20;  // ana and ben

// The sink, the repository and the toaster are the real ones here; the overrides replace just the
// platform adapters and the service that the sink talks to. A test therefore drives the whole path
// from a post to an entry in server->shown.
class DesktopToasterTest : public DevTeamPageRig {
protected:
    // The overrides go in here because the constructor runs before SetUp and before a test body,
    // so they are in place by the time a test signs in and reads from the container.
    DesktopToasterTest() {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        extraOverrides.push_back(mirtNotificationSinkProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtNotificationSink> {
                // The sink owns the service through the unique_ptr, and the test keeps a raw
                // pointer to look inside. The lambda captures this, so the fixture has to outlive
                // the sink.
                return std::make_shared<MirtLocalNotifications>([this] {
                    auto s = std::make_unique<InMemoryNotificationService>();
                    server = s.get();
                    return s;
                });
            }));
    }
    void TearDown() override {
        // The sink and its server go with the container.
        DevTeamPageRig::TearDown();
        // The pointer doesn't own the service, so it is cleared once the container that held the
        // sink is gone and nothing can read through it.
        server = nullptr;
    }

    // Signed in as ana with the toaster listening and the sink ready.
    std::shared_ptr<MirtChatRepository> start() {
        // Signing in comes first because the toaster's provider reads true for a signed-in member
        // and false after signing out, as the last test checks. The init at the end is what makes
        // the sink run its factory and set server, so bodies() and server-> are usable only after
        // start().
        auto repository = signInAs(u"ana"_s);
        watch(mirtDesktopToasterProvider);
        EXPECT_TRUE(container->read(mirtDesktopToasterProvider));
        EXPECT_TRUE(await(container->read(mirtNotificationSinkProvider)->init({})));
        return repository;
    }
    // Sends through the back end as the given member, not through ana's repository. It returns
    // when the send is done, which may be before the toaster has handled the message, so callers
    // follow it with waitUntil or sentinel. A fresh clientMsgId per call keeps two posts with the
    // same text apart.
    void post(const QString& handle, qint64 roomId, const QString& text,
              QList<MirtMention> mentions = {}) {
        auto api = devserver_e2e::apiFor(*dev, clock, handle);
        await(api->send(roomId, MirtSendBody{.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             .text = text,
                                             .mentions = mentions}));
    }
    // Sorted so that comparisons don't depend on the order in which the server stores its entries.
    // It needs a non-null server.
    QStringList bodies() const {
        QStringList out;
        for (const auto& s : server->shown) out.append(s.body);
        out.sort();
        return out;
    }
    // Ben writes in the direct room and its notification shows: everything before was handled.
    void sentinel(const QString& text) {
        post(u"ben"_s, kDirect, text);
        EXPECT_TRUE(waitUntil([&] {
            const auto all = bodies();
            // Matches the start of the body because a further message in a room that already has a
            // notification can carry a count after its text, as in "two（另 1 則）".
            return std::any_of(all.cbegin(), all.cend(), [&](const QString& b) { return b.startsWith(text); });
        })) << bodies().join(u'|').toStdString();
    }

    FakePlatform platform;
    // Null until the sink's init runs the factory.
    InMemoryNotificationService* server = nullptr;
};

// Three posts to one room, with the clock moved 5'000 between them, keep one notification. Its
// body shows the latest text and how many came before it: "one", then "two" with 1 more, then
// "three" with 2 more.
TEST_F(DesktopToasterTest, QuickPostsInTheBackgroundShareOneNotificationWithACount) {
    platform.foreground->set(false);
    start();
    post(u"ben"_s, kTeam, u"one"_s);
    ASSERT_TRUE(waitUntil([&] { return bodies() == QStringList{u"Ben：one"_s}; })) << bodies().join(u'|').toStdString();
    // In a group the title is the room's name, so the sender's name goes into the body.
    EXPECT_EQ(server->shown.begin()->title, u"Team"_s);
    clock.advance(5'000);
    post(u"ben"_s, kTeam, u"two"_s);
    ASSERT_TRUE(waitUntil([&] { return bodies() == QStringList{u"Ben：two（另 1 則）"_s}; }))
        << bodies().join(u'|').toStdString();
    clock.advance(5'000);
    post(u"ben"_s, kTeam, u"three"_s);
    ASSERT_TRUE(waitUntil([&] { return bodies() == QStringList{u"Ben：three（另 2 則）"_s}; }))
        << bodies().join(u'|').toStdString();
    // One call for each post: the entry was replaced twice and no post was raised a second time.
    EXPECT_EQ(server->notifyCalls, 3);
}

// Silence can't be waited for, so each quiet post is followed by a sentinel from the direct room,
// and the bodies are compared once that has shown.
TEST_F(DesktopToasterTest, MutedOwnAndBlockedMessagesRaiseNothing) {
    platform.foreground->set(false);
    auto repository = start();
    auto anaApi = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
    await(anaApi->updateMyRoom(kTeam, MirtUpdateMyRoomBody{.mutedUntil = u"forever"_s}));
    // The mute is set through a separate api object, so the test waits until it has reached ana's
    // repository. Posting sooner could let "muted" through.
    ASSERT_TRUE(waitUntil([&] { return room(*repository, kTeam).mutedUntil.has_value(); }));

    post(u"ben"_s, kTeam, u"muted"_s);
    post(u"ana"_s, kDirect, u"my own"_s);
    sentinel(u"s1"_s);
    // The exact list rules out both ben's post in the muted room and ana's own. The sentinel has
    // no "Ben：" in front because it comes from a direct room.
    EXPECT_EQ(bodies(), QStringList{u"s1"_s});

    const qint64 anaId = repository->myId();
    // A mention of ana gets through the mute. The body has no count, so the earlier muted post was
    // not counted either.
    post(u"ben"_s, kTeam, u"@安娜 look"_s, {MirtMention(MirtMentionUser{anaId, u"安娜"_s})});
    ASSERT_TRUE(waitUntil([&] { return bodies().contains(u"Ben：@安娜 look"_s); })) << bodies().join(u'|').toStdString();

    const qint64 cleoId = idOf(*repository, u"Cleo"_s);
    await(container->notifier(mirtBlocksProvider)->block(cleoId));
    ASSERT_TRUE(container->read(mirtBlocksProvider).contains(cleoId));
    // The same kind of mention that got through from ben has to stay quiet when it comes from a
    // blocked member.
    post(u"cleo"_s, kTeam, u"@安娜 blocked"_s, {MirtMention(MirtMentionUser{anaId, u"安娜"_s})});
    sentinel(u"s2"_s);
    // Had cleo's post been raised, it would have replaced the team room's single notification, so
    // ben's text still being there shows that it was not.
    EXPECT_TRUE(bodies().contains(u"Ben：@安娜 look"_s)) << bodies().join(u'|').toStdString();
}

// An open room counts as seen only while the app is in front and no screenshot is being taken. The
// test changes one of these conditions at a time.
TEST_F(DesktopToasterTest, InFrontTheOpenRoomIsNotToldAndItsNotificationGoes) {
    auto repository = start();  // in front
    await(repository->openRoom(kDirect));
    post(u"ben"_s, kTeam, u"elsewhere"_s);
    ASSERT_TRUE(waitUntil([&] { return bodies() == QStringList{u"Ben：elsewhere"_s}; })) << bodies().join(u'|').toStdString();

    // Looking at the room: a message there raises nothing and its notification goes.
    await(repository->openRoom(kTeam));
    post(u"ben"_s, kTeam, u"seen"_s);
    ASSERT_TRUE(waitUntil([&] { return server->shown.isEmpty(); })) << bodies().join(u'|').toStdString();
    // The one call was for "elsewhere"; "seen" added none.
    EXPECT_EQ(server->notifyCalls, 1);

    // During a screenshot the open room is not in view; when it ends it is again.
    container->notifier(screenshotActiveProvider)->set(true);
    post(u"ben"_s, kTeam, u"during"_s);
    // The size is checked first because bodies()[0] needs an entry. The prefix match leaves room
    // for a count after the text.
    ASSERT_TRUE(waitUntil([&] { return bodies().size() == 1 && bodies()[0].startsWith(u"Ben：during"_s); }))
        << bodies().join(u'|').toStdString();
    container->notifier(screenshotActiveProvider)->set(false);
    EXPECT_TRUE(waitUntil([&] { return server->shown.isEmpty(); })) << bodies().join(u'|').toStdString();

    // Away and back: the open room's notification goes on the return.
    platform.foreground->set(false);
    post(u"ben"_s, kTeam, u"away"_s);
    ASSERT_TRUE(waitUntil([&] { return !server->shown.isEmpty(); }));
    platform.foreground->set(true);
    EXPECT_TRUE(waitUntil([&] { return server->shown.isEmpty(); })) << bodies().join(u'|').toStdString();
}

TEST_F(DesktopToasterTest, TurningNotificationsOffOrSigningOutClosesAll) {
    platform.foreground->set(false);
    auto repository = start();
    post(u"ben"_s, kTeam, u"one"_s);
    sentinel(u"d1"_s);
    // One entry for the team room and one for the direct room, so the closing below has more than
    // one to remove.
    EXPECT_EQ(server->shown.size(), 2);
    await(container->notifier(pushEnabledProvider)->set(false));
    ASSERT_TRUE(waitUntil([&] { return server->shown.isEmpty(); }));
    // Taken after everything has closed, as the base for the count at the end.
    const int calls = server->notifyCalls;
    post(u"ben"_s, kTeam, u"quiet"_s);
    ASSERT_TRUE(waitUntil([&] {
        // Nothing shows for "quiet", so the sign that it arrived is the repository's last message.
        // The pointer-like value is tested before its text is read because a room may have none.
        const auto last = room(*repository, kTeam).lastMessage;
        return last && last->text == u"quiet"_s;
    }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();  // the event after the store
    await(container->notifier(pushEnabledProvider)->set(true));
    sentinel(u"d2"_s);
    // Just "d2" was raised. The message that came while notifications were off is not made up for
    // when they are turned on again: with 2 calls before, the count is now 3, not 4.
    EXPECT_EQ(server->notifyCalls, calls + 1);

    // Notifications are on at this point with "d2" showing, so it is the sign-out that closes it
    // and turns the toaster's provider to false.
    await(auth()->signOut());
    EXPECT_TRUE(waitUntil([&] { return server->shown.isEmpty(); }));
    EXPECT_FALSE(container->read(mirtDesktopToasterProvider));
}

}  // namespace
