// The blocked-users page against the development back end.
#include "settings/settings_test_rig.h"

#include "features/chat/providers/mirt_blocks.h"
#include "features/settings/blocked_users_screen.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

using namespace Qt::StringLiterals;

namespace blocked_users_test {

// The test team with one more member who never gave a name.
std::unique_ptr<DevServer> teamWithNameless(MirtClock& clock) {
    QFile file(QStringLiteral(VELKIN_DEVSERVER_TEAM));
    // EXPECT, as ASSERT works only in functions returning void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject team = QJsonDocument::fromJson(file.readAll()).object();
    // toArray gives a copy, so the longer list has to be put back with the insert below.
    QJsonArray users = team.value(u"users"_s).toArray();
    users.append(QJsonObject{{u"handle"_s, u"nn"_s}, {u"name"_s, u""_s}, {u"email"_s, u"nn@team.test"_s},
                             {u"access"_s, u"staff"_s}});
    team.insert(u"users"_s, users);
    DevServerOptions options;
    options.seedJson = QJsonDocument(team).toJson();
    // The server runs on the test's clock, so a delay it is told to make passes with
    // clock.advance. It keeps a pointer, so the clock has to outlive it.
    options.clock = &clock;
    auto server = std::make_unique<DevServer>(options);
    server->start();
    return server;
}

class BlockedUsersTest : public SettingsRig {
protected:
    // gtest calls SetUp after the constructor, so the server with the extra member is in place by
    // then.
    BlockedUsersTest() { dev = teamWithNameless(clock); }

    // Ben, Cleo and the nameless member, blocked by Ana before she signs in.
    void blockThree() {
        // A client apart from the page's container, so the page can learn of these blocks only by
        // loading them.
        auto api = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
        for (const auto& u : await(api->contacts())) {
            if (u.email == u"ben@team.test"_s) ben = u.id;
            if (u.email == u"nn@team.test"_s) nameless = u.id;
        }
        for (const auto& m : await(api->room(10)).members) {
            if (m.name == u"Cleo"_s) cleo = m.id;
        }
        // The ids start at 0, so a member who was not found stops the setup here instead of
        // sending a block for id 0.
        ASSERT_TRUE(ben && nameless && cleo);
        for (const qint64 id : {ben, cleo, nameless}) await(api->block(id));
    }
    BlockedUsersScreen* open() {
        // page is the parent and deletes the screen, so the returned pointer must not be deleted.
        auto* screen = new BlockedUsersScreen(*container, &page);
        screen->resize(page.size());
        screen->show();
        return screen;
    }
    static QString key(const QString& prefix, qint64 id) { return prefix + QString::number(id); }

    qint64 ben = 0;
    qint64 cleo = 0;
    qint64 nameless = 0;
};

TEST_F(BlockedUsersTest, RowsUnblockOneByOneAndLeaveWhenUnblockedAnywhere) {
    blockThree();
    signInAs(u"ana"_s);
    open();
    // The rows come with one load, so once this one is there the other two are expected without a
    // wait.
    ASSERT_TRUE(waitUntil([&] { return shown(key(u"blockedUser_"_s, nameless)); }));
    EXPECT_TRUE(shown(key(u"blockedUser_"_s, ben)));
    EXPECT_TRUE(shown(key(u"blockedUser_"_s, cleo)));
    EXPECT_EQ(textOf(key(u"blockedUserName_"_s, ben)), u"Ben"_s);
    EXPECT_EQ(textOf(key(u"blockedUserEmail_"_s, ben)), u"ben@team.test"_s);
    // With an empty name the e-mail moves up to the title, and the line below it is left out.
    EXPECT_EQ(textOf(key(u"blockedUserName_"_s, nameless)), u"nn@team.test"_s);
    EXPECT_FALSE(shown(key(u"blockedUserEmail_"_s, nameless))) << "the e-mail is already the title";

    // Ben's unblock waits at the server: his button is off (his row may leave at once, as the
    // blocked set takes the wish before the answer), Cleo's still works.
    control(u"/_dev/faults"_s, {{u"method"_s, u"DELETE"_s}, {u"path"_s, key(u"/api/mirt/blocks/"_s, ben)},
                                {u"delayMs"_s, 30000}});
    click(key(u"unblock_"_s, ben));
    ASSERT_TRUE(waitUntil([&] { return !enabled(key(u"unblock_"_s, ben)); }));
    ASSERT_TRUE(waitUntil([&] { return enabled(key(u"unblock_"_s, cleo)); }));
    click(key(u"unblock_"_s, cleo));
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已解除封鎖 Cleo"_s; }));
    EXPECT_FALSE(shown(key(u"blockedUser_"_s, cleo)));
    EXPECT_TRUE(shown(key(u"blockedUser_"_s, nameless)));
    // The delay counts from the request's arrival. If the clock moved before the server held it,
    // the 30000 ms would begin afterwards and never run out.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    clock.advance(30000);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已解除封鎖 Ben"_s; }));
    EXPECT_FALSE(shown(key(u"blockedUser_"_s, ben)));

    // Unblocked from a conversation while the page is open: the row goes at once.
    await(container->notifier(mirtBlocksProvider)->unblock(nameless));
    ASSERT_TRUE(waitUntil([&] { return !shown(key(u"blockedUser_"_s, nameless)); }));
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockedEmpty"_s); }));
    EXPECT_EQ(textOf(u"blockedEmptyText"_s), u"沒有封鎖任何人"_s);
    // Asks the server itself, through a separate client, so it proves that all three unblocks
    // arrived and not just that the rows went.
    EXPECT_TRUE(await(devserver_e2e::apiFor(*dev, clock, u"ana"_s)->blocks()).isEmpty());
}

TEST_F(BlockedUsersTest, AFailedFirstLoadOffersRetryAndAFailedRefreshKeepsTheList) {
    blockThree();
    signInAs(u"ana"_s);
    // One fault is spent on one load: the retry below succeeds with nothing cleared, and the later
    // refresh needs a fault of its own.
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/blocks"_s}, {u"status"_s, 500},
                                {u"message"_s, u"名單暫停"_s}});
    auto* screen = open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockedRetry"_s); }));
    // The server's message follows the page's own prefix.
    EXPECT_EQ(textOf(u"blockedError"_s), u"載入封鎖名單失敗：名單暫停"_s);
    click(u"blockedRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(key(u"blockedUser_"_s, ben)); }));

    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/blocks"_s}, {u"status"_s, 500},
                                {u"message"_s, u"名單暫停"_s}});
    ASSERT_TRUE(screen->pull()->refresh());
    // With rows on the page a failure goes to the notice and the list stays; only the failed first
    // load takes the page over with its error and retry.
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"重新整理封鎖名單失敗：名單暫停"_s);
    EXPECT_TRUE(shown(key(u"blockedUser_"_s, ben)));
    EXPECT_TRUE(shown(key(u"blockedUser_"_s, nameless)));
    // The next refresh is asserted to start, so this one has to be over first.
    ASSERT_TRUE(waitUntil([&] { return !screen->pull()->isRefreshing(); }));

    // An empty list can still be pulled.
    auto api = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
    // Done behind the page's back through the separate client, so the refresh is what brings the
    // empty list.
    for (const qint64 id : {ben, cleo, nameless}) await(api->unblock(id));
    ASSERT_TRUE(screen->pull()->refresh());
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockedEmpty"_s); }));
}

}  // namespace blocked_users_test
