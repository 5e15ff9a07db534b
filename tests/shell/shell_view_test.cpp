/*
 * Runs the shell offscreen at set widths and checks which panes, tabs and badges are visible.
 * ViewFixture puts a RouterView over a container with a given session, so a test can set the
 * location and overrides first and then call show(). RootFixture starts the whole App against a
 * local HTTP server, with the session coming from a stored token and the server's reply. There the
 * results arrive asynchronously, so those tests wait for widgets instead of checking at once.
 */
#include "app.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/resizable_side_pane.h"
#include "core_test_support.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chats/conversation/conversation_pane.h"
#include "features/chats/list/chat_list_pane.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/friends/friend_providers.h"
#include "features/shell/main_shell.h"
#include "platform/secure_storage/secure_store.h"
#include "routing/router_view.h"
#include "shell_test_support.h"
#include "support/test_http_server.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace {

struct ViewFixture : RouterFixture {
    int friendRequests = 0;
    int openTodos = 0;
    // The view belongs to the derived part and is destroyed before the container in the base.
    std::unique_ptr<RouterView> view;

    ViewFixture() = default;
    // The view is built here and not in the constructor, so a test can first navigate, switch
    // calls off or replace the container.
    void show(int width) {
        view = std::make_unique<RouterView>(*container, appRouter(), &MainShell::create);
        view->resize(width, 700);
        view->show();
        drainEvents();
    }
    void resize(int width) {
        view->resize(width, 700);
        drainEvents();
    }
    // Only visible buttons count, so a hidden set of tabs does not add its labels a second time.
    QStringList tabLabels() {
        QStringList out;
        for (auto* b : view->findChildren<QToolButton*>()) {
            if (b->isVisible() && b->objectName().startsWith(u"mainNavTab"_s)) out.append(b->text());
        }
        return out;
    }
    void click(const QString& label) {
        for (auto* b : view->findChildren<QToolButton*>()) {
            if (b->isVisible() && b->text() == label) {
                QTest::mouseClick(b, Qt::LeftButton);
                drainEvents();
                // Returns right after the click, because processing the events may have changed
                // the buttons the loop is walking over.
                return;
            }
        }
        ADD_FAILURE() << "no tab " << label.toStdString();
    }
};

TEST(ChatsLayout, RoomListBesideTheConversationFrom840Pixels) {
    ViewFixture f;
    f.router().go(u"/chats/12"_s);
    // 840 is the first width with both panes; the 839 below is the last with one.
    f.show(840);
    auto* list = visibleChild<ChatListPane>(f.view.get(), u"ChatListPane"_s);
    auto* conversation = visibleChild<ConversationPane>(f.view.get(), u"ConversationPane"_s);
    ASSERT_TRUE(list && conversation);
    EXPECT_EQ(list->selectedRoomId(), 12);
    EXPECT_FALSE(conversation->standalone());
    // The panes may have different parents, so their own x() values are not comparable; both are
    // mapped into the view first.
    EXPECT_LT(list->mapTo(f.view.get(), QPoint()).x(), conversation->mapTo(f.view.get(), QPoint()).x());
    EXPECT_TRUE(visibleChild(f.view.get(), u"mainNavigationRail"_s));

    f.resize(839);
    EXPECT_FALSE(visibleChild(f.view.get(), u"ChatListPane"_s));
    // Looked up again, since the narrow layout may use another widget than the wide one did.
    conversation = visibleChild<ConversationPane>(f.view.get(), u"ConversationPane"_s);
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(conversation->standalone());
    EXPECT_FALSE(visibleChild(f.view.get(), u"mainNavigationBar"_s));  // a room fills the window

    // The conversation's own back control returns to the list.
    QTest::mouseClick(visibleChild(f.view.get(), u"conversationBackButton"_s), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(f.location(), u"/chats"_s);
    EXPECT_TRUE(visibleChild(f.view.get(), u"ChatListPane"_s));
    EXPECT_TRUE(visibleChild(f.view.get(), u"mainNavigationBar"_s));

    f.resize(840);
    EXPECT_TRUE(visibleChild(f.view.get(), ResizableSidePane::handleName));
}

TEST(MainShell, CallsOffShowsFourTabsThatOpenTheirOwnBranches) {
    ViewFixture f;
    // Set before show(), so the first layout already has calls off.
    f.calls = false;
    f.show(1000);
    EXPECT_EQ(f.tabLabels(), (QStringList{u"聊天"_s, u"待辦"_s, u"通訊錄"_s, u"設定"_s}));
    f.click(u"通訊錄"_s);
    // The clicked tab is third of four but opens branch 3, counted from 0. Branch numbers do not
    // close up when the calls tab is missing, so a tab's position cannot serve as its branch.
    EXPECT_EQ(f.router().currentBranch(), 3);
    EXPECT_TRUE(visibleChild(f.view.get(), u"contactsScreen"_s));

    f.setCalls(true);
    drainEvents();
    EXPECT_EQ(f.tabLabels().size(), 5);
}

TEST(MainShell, ChoosingTheShownTabResetsItsStack) {
    ViewFixture f;
    f.router().go(u"/chats/12"_s);
    f.show(1000);
    f.click(u"設定"_s);
    EXPECT_EQ(f.location(), u"/settings"_s);
    f.click(u"聊天"_s);
    EXPECT_EQ(f.location(), u"/chats/12"_s);  // the kept stack
    // The same tab again, now the shown one: this click drops the room and leaves the branch at
    // its root.
    f.click(u"聊天"_s);
    EXPECT_EQ(f.location(), u"/chats"_s);
}

TEST(MainShell, BadgesCarryTheirCountsAndLabels) {
    ViewFixture f;
    // Replaces the whole container before anything has read the router, so the router is first
    // built with these overrides. Calls are a fixed value here, so setCalls would have no effect
    // in this test.
    f.container = std::make_unique<ProviderContainer>([&] {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(f.preferences));
        o.push_back(mirtCallEnabledProvider.overrideWithValue(true));
        o.push_back(incomingFriendRequestCountProvider.overrideWithValue(3));
        o.push_back(mirtMyTodoOpenCountProvider.overrideWithValue(1000));
        return o;
    }());
    f.show(1000);
    QStringList badges, labels;
    for (auto* b : f.view->findChildren<QLabel*>(u"navBadge"_s)) {
        if (!b->isVisible()) continue;
        badges.append(b->text());
        // The spoken text sits on the badge's parent and keeps the exact number: 1000 is drawn as
        // "999+" but described as 1000.
        labels.append(b->parentWidget()->accessibleDescription());
    }
    EXPECT_EQ(badges, (QStringList{u"999+"_s, u"3"_s}));
    EXPECT_EQ(labels, (QStringList{u"1000 項指派給我未完成"_s, u"3 筆待處理好友邀請"_s}));
}

// The root view over the real session: signed out it shows the login page, signed in the shell.
struct RootFixture {
    TestHttpServer server;
    // Shared with the token storage made in start(), so a token written here beforehand is found
    // at start-up.
    std::shared_ptr<InMemorySecureStore> secrets = std::make_shared<InMemorySecureStore>();
    QTemporaryDir dataDir;  // the signed-in user's chat database
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<App> app;

    void start() {
        std::vector<ProviderOverride> o;
        // The path is copied into the callback, and each user id opens its database below the
        // temporary directory.
        o.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [path = dataDir.path()](qint64 userId) { return MirtDatabase::forUser(userId, path); }));
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::make_shared<InMemoryPreferencesStore>()));
        o.push_back(tokenStorageProvider.overrideWithValue(
            std::make_shared<SecureTokenStorage>(secrets)));
        // The development override of the back end's address points the shared client here.
        qputenv("VELKIN_API_BASE_URL", server.url().toString().toUtf8());
        // Built after the address is set in the environment, so nothing made from this container
        // can have read an earlier one.
        container = std::make_unique<ProviderContainer>(std::move(o));
        app = std::make_unique<App>(*container);
        app->resize(1000, 700);
        app->show();
    }
    // Goes from the top down: the widgets first, then the container they read from, then the wait
    // for the databases. The temporary directory is a member, so it is removed only after that
    // wait. The check on container covers a fixture that was never started.
    ~RootFixture() {
        app.reset();
        if (container) container->dispose();
        await(MirtDatabase::waitAllClosing());  // the repository's closing ends with the test
        qunsetenv("VELKIN_API_BASE_URL");
    }
};

// The inner block ends the signed-out fixture before the second one starts. Both use the same
// environment variable, and the first one's destructor unsets it.
TEST(RootView, LoginWhenSignedOutAndTheShellWhenSignedIn) {
    {
        RootFixture signedOut;
        signedOut.start();
        EXPECT_TRUE(waitUntil([&] { return visibleChild(signedOut.app.get(), u"loginScreen"_s); }));
        EXPECT_FALSE(visibleChild(signedOut.app.get(), u"MainShell"_s));
    }
    RootFixture signedIn;
    // The token has to be stored before start(), which makes the App that looks for a session.
    await(signedIn.secrets->write(SecureTokenStorage::tokenKey, u"tok"_s));
    MirtMeRes me;
    me.user.id = 7;
    me.user.name = u"Mei"_s;
    me.user.email = u"mei@example.com"_s;
    me.access = MirtAccess::staff;
    signedIn.server.on("GET", u"/api/mirt/me"_s,
                       [me](const TestRequest&) { return TestReply::data(me.toJson().toJsonObject()); });
    signedIn.start();
    // The shell appears only after the server has answered the request for the user, so the test
    // waits for it.
    EXPECT_TRUE(waitUntil([&] { return visibleChild(signedIn.app.get(), u"MainShell"_s); }));
    EXPECT_TRUE(visibleChild(signedIn.app.get(), u"ChatsHome"_s));
}

TEST(RootView, TheCategoryManagerOpensAsAPageAndGoesBack) {
    RootFixture root;
    await(root.secrets->write(SecureTokenStorage::tokenKey, u"tok"_s));
    MirtMeRes me;
    me.user.id = 7;
    me.user.name = u"Mei"_s;
    me.access = MirtAccess::staff;
    root.server.on("GET", u"/api/mirt/me"_s,
                   [me](const TestRequest&) { return TestReply::data(me.toJson().toJsonObject()); });
    root.start();
    ASSERT_TRUE(waitUntil([&] { return visibleChild(root.app.get(), u"ChatsHome"_s); }));
    // What the chip row's manager button calls.
    openManageRoomCategories(*root.container);
    ASSERT_TRUE(waitUntil([&] { return visibleChild(root.app.get(), u"manageRoomCategoriesPage"_s); }));
    QTest::mouseClick(visibleChild<QAbstractButton>(root.app.get(), u"categoryManageBack"_s), Qt::LeftButton);
    // The page leaves some time after the click, so its absence is waited for before the chat list
    // is checked.
    EXPECT_TRUE(waitUntil([&] { return !visibleChild(root.app.get(), u"manageRoomCategoriesPage"_s); }));
    EXPECT_TRUE(visibleChild(root.app.get(), u"ChatsHome"_s));
}

}  // namespace
