// The composer over the signed-in user's real repository, against the development back end
// in-process: what Enter sends is what the server then holds.
#include "chat_data/devserver_e2e_support.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chats/composer/chat_composer.h"
#include "session/session_fixture.h"

#include <QtTest/QTest>

namespace {

// Drives the chat composer in a signed-in session whose API address is an in-process development
// server, then asks that server's API which messages it holds. The database opener and the
// user-data cleaner are overridden to work in one temporary directory. A test signs in, keeps the
// repository and connection providers listened to, waits for the connected state and only then
// builds the composer. Teardown runs the other way: composer, subscriptions, container, database
// closings, server, base fixture.
class ChatComposerDevServerTest : public SessionFixture {
protected:
    ChatComposerDevServerTest() : dev(devserver_e2e::startTeamServer(clock)) {
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::forUser(userId, dir.path()); }));
        // Must name the same directory as the opener above, or a clean-up would look elsewhere and
        // leave the test's database files in place.
        extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dir.path()); }));
    }
    void TearDown() override {
        // The composer and the subscriptions were made from the container, so they go before it is
        // disposed.
        composer.reset();
        subs.clear();
        container->dispose();
        // Databases may still be closing after the dispose; they must finish before dir removes
        // its files along with the fixture's members.
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        SessionFixture::TearDown();
    }
    // Dereferences dev, so it is valid only between construction and the reset in TearDown().
    QUrl apiBaseUrl() const override { return dev->baseUrl(); }

    void signInAsAna() {
        auth();
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        await(auth()->signInWithToken(devserver_e2e::sessionToken(*dev, clock, u"ana"_s)));
        // The callbacks are empty on purpose: holding the subscriptions in subs is what keeps both
        // providers listened to until TearDown().
        subs.push_back(container->listen(mirtChatRepositoryProvider, [](const auto&, const auto&) {}));
        subs.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
        ASSERT_TRUE(waitUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected;
        }));
    }

    QTemporaryDir dir;
    std::unique_ptr<DevServer> dev;
    std::vector<Subscription> subs;
    std::unique_ptr<ChatComposer> composer;
};

TEST_F(ChatComposerDevServerTest, EnterQueuesTheTextAndTheServerHoldsIt) {
    auth();
    ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
    await(auth()->signInWithToken(devserver_e2e::sessionToken(*dev, clock, u"ana"_s)));
    subs.push_back(container->listen(mirtChatRepositoryProvider, [](const auto&, const auto&) {}));
    subs.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
    ASSERT_TRUE(waitUntil([&] {
        return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected;
    }));

    ChatComposerParams params;
    params.roomId = 10;
    params.roomType = MirtRoomType::group;
    int sent = 0;
    params.onSent = [&sent] { ++sent; };
    composer = std::make_unique<ChatComposer>(*container, clock, params);
    composer->show();
    auto* input = composer->findChild<QWidget*>(u"composerInput"_s);
    QTest::keyClicks(input, u"hello from the composer"_s);
    QTest::keyClick(input, Qt::Key_Return);
    // Checked without waiting: the key press itself empties the field, before the send is known to
    // have worked.
    EXPECT_TRUE(composer->controller().text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return sent == 1; }));

    const auto api = container->read(mirtChatApiProvider);
    // onSent having run does not mean the server has the message yet, so the room is fetched again
    // until the text turns up.
    ASSERT_TRUE(waitUntil([&] {
        const auto page = await(api->messages(10, 20));
        return std::any_of(page.messages.begin(), page.messages.end(),
                           [](const MirtMessageView& m) { return m.text == u"hello from the composer"_s; });
    }));
}

// In a direct room the buzz goes without a sheet, once the server holds the message, to the
// server's default target: the peer.
TEST_F(ChatComposerDevServerTest, SendAndBuzzRingsThePeerOnceTheMessageIsDelivered) {
    signInAsAna();
    ChatComposerParams params;
    params.roomId = 20;
    params.roomType = MirtRoomType::direct;
    int sent = 0;
    params.onSent = [&sent] { ++sent; };
    composer = std::make_unique<ChatComposer>(*container, clock, params);
    composer->show();
    auto* host = MirtSnackBarHost::of(composer.get());
    QTest::keyClicks(composer->findChild<QWidget*>(u"composerInput"_s), u"come and see"_s);
    composer->sendAndBuzz();
    // The snack bar closes the whole send-and-buzz sequence, so the message can be fetched once
    // below, with no polling.
    ASSERT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    EXPECT_EQ(host->current()->text(), u"已打訊息"_s);
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(composer->controller().text().isEmpty());

    const auto page = await(container->read(mirtChatApiProvider)->messages(20, 20));
    const auto it = std::find_if(page.messages.begin(), page.messages.end(),
                                 [](const MirtMessageView& m) { return m.text == u"come and see"_s; });
    ASSERT_NE(it, page.messages.end());
    ASSERT_TRUE(it->buzz);
    ASSERT_EQ(it->buzz->targets.size(), 1);
    // A direct room has two people, so a single target that is not the sender must be the peer.
    EXPECT_NE(it->buzz->targets[0].id, it->senderId);
}

}  // namespace
