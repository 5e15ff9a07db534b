// The friend requests page offscreen over a local server: its states, the two sections in the
// server's order, one action at a time, blocking after a question, and a request gone meanwhile.
#include "features/friends/friend_requests_screen.h"
#include "features/friends/friend_providers.h"
#include "friend_pages_support.h"

#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

const QString kRequestsPath = u"/api/mirt/friends/requests"_s;

// The user's id is 100 more than the request's, so request 3 comes from user 103. That way a path
// built with the wrong one of the two ids is noticed.
QJsonObject requestOf(qint64 id, const QString& name, const QString& direction) {
    return QJsonObject{{u"id"_s, id},
                       {u"user"_s, QJsonObject{{u"id"_s, 100 + id}, {u"name"_s, name}}},
                       {u"direction"_s, direction}};
}

// The outgoing request stands between the incoming ones, so the page has to sort them into
// sections itself: 1 and 3 first, then 2.
const QJsonArray kTwoInOneOut{requestOf(1, u"Ann"_s, u"incoming"_s), requestOf(2, u"Bob"_s, u"outgoing"_s),
                              requestOf(3, u"Cat"_s, u"incoming"_s)};

class FriendRequestsScreenTest : public FriendPageFixture {
protected:
    // Replies for the first load must be queued before this call. The window owns the page and
    // TearDown deletes it, so screen is a plain pointer.
    FriendRequestsScreen* open() {
        screen = place(new FriendRequestsScreen(*container));
        return screen;
    }
    QString labelText(const QString& key) {
        auto* label = qobject_cast<QLabel*>(widget(key));
        // Takes the isolation marks out of a copy of the text, as notice() does, and gives an
        // empty text if the key is absent or is no label.
        return label ? label->text().remove(QChar(0x2068)).remove(QChar(0x2069)) : QString();
    }
    // The height is measured in the window, so widgets with different parents can be compared. A
    // missing widget gives -1, which lies above all that is laid out.
    int top(const QString& key) {
        QWidget* w = widget(key);
        return w ? w->mapTo(&window, QPoint(0, 0)).y() : -1;
    }
    bool enabled(const QString& key) { return widget(key) && widget(key)->isEnabled(); }

    FriendRequestsScreen* screen = nullptr;
};

TEST_F(FriendRequestsScreenTest, ReceivedThenSentEachWithItsCountInTheServersOrder) {
    server.enqueue("GET", kRequestsPath, TestReply::data(kTwoInOneOut));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendRequest_3"_s); }));
    EXPECT_EQ(labelText(u"friendRequestsIncomingHeader"_s), u"收到的邀請（2）"_s);
    EXPECT_EQ(labelText(u"friendRequestsOutgoingHeader"_s), u"送出的邀請（1）"_s);
    EXPECT_LT(top(u"friendRequestsIncomingHeader"_s), top(u"friendRequest_1"_s));
    EXPECT_LT(top(u"friendRequest_1"_s), top(u"friendRequest_3"_s));
    EXPECT_LT(top(u"friendRequest_3"_s), top(u"friendRequestsOutgoingHeader"_s));
    EXPECT_LT(top(u"friendRequestsOutgoingHeader"_s), top(u"friendRequest_2"_s));
    for (const QString& key : {u"friendAccept_1"_s, u"friendReject_1"_s, u"friendBlock_1"_s, u"friendCancel_2"_s}) {
        EXPECT_TRUE(shown(key)) << key.toStdString();
    }
    EXPECT_FALSE(shown(u"friendCancel_1"_s));
    EXPECT_FALSE(shown(u"friendAccept_2"_s));

    // Without received requests the first header is absent.
    server.enqueue("GET", kRequestsPath, TestReply::data(QJsonArray{requestOf(2, u"Bob"_s, u"outgoing"_s)}));
    // The first queued reply is used up, so this reload takes the second one.
    container->invalidate(friendRequestsProvider);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"friendRequest_1"_s) && shown(u"friendRequest_2"_s); }));
    EXPECT_FALSE(shown(u"friendRequestsIncomingHeader"_s));
    EXPECT_EQ(labelText(u"friendRequestsOutgoingHeader"_s), u"送出的邀請（1）"_s);
}

TEST_F(FriendRequestsScreenTest, ALoadFailureOffersRetryAndAnEmptyListSaysSo) {
    // One queued failure: the retry finds the queue empty and gets the fixture's standing empty
    // list, which leads to the empty text.
    server.enqueue("GET", kRequestsPath, TestReply::error(500, u"壞了"_s));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendRequestsRetry"_s); }));
    EXPECT_EQ(labelText(u"friendRequestsError"_s), u"載入好友邀請失敗：壞了"_s);
    click(u"friendRequestsRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendRequestsEmptyText"_s); }));
    EXPECT_EQ(labelText(u"friendRequestsEmptyText"_s), u"目前沒有待處理的好友邀請"_s);
}

TEST_F(FriendRequestsScreenTest, WhileOneActionRunsTheOthersDoNothing) {
    server.on("GET", kRequestsPath, [](const TestRequest&) { return TestReply::data(kTwoInOneOut); });
    // The server keeps this answer back until release(), which holds the action open while the
    // test clicks elsewhere.
    server.enqueue("POST", u"/api/mirt/friends/requests/1/accept"_s, heldReply(TestReply::data(QJsonValue())));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendAccept_1"_s); }));
    click(u"friendAccept_1"_s);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/friends/requests/1/accept"_s) == 1; }));
    // While request 1 runs, its own buttons are disabled. Those of the other rows stay enabled, so
    // the clicks below do arrive and it is the page that ignores them.
    EXPECT_EQ(screen->runningId(), 1);
    EXPECT_FALSE(enabled(u"friendAccept_1"_s));
    EXPECT_FALSE(enabled(u"friendBlock_1"_s));
    EXPECT_TRUE(enabled(u"friendReject_3"_s));

    click(u"friendReject_3"_s);
    click(u"friendCancel_2"_s);
    // Blocking still asks first, then does nothing.
    click(u"friendBlock_3"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlockConfirm"_s); }));
    click(u"friendBlockConfirm"_s);
    // The question must be closed before the release; confirmed after the accept had ended, the
    // block would no longer be held off.
    ASSERT_TRUE(waitUntil([&] { return !shown(u"friendBlockConfirm"_s); }));

    server.release(u"/api/mirt/friends/requests/1/accept"_s);
    // The notice alone is not enough: the running id must be cleared too before the buttons are
    // looked at.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"你們已成為好友"_s && !screen->runningId(); }));
    EXPECT_TRUE(server.requestsTo(u"/api/mirt/friends/requests/3/reject"_s).isEmpty());
    EXPECT_TRUE(server.requestsTo(u"/api/mirt/friends/requests/2"_s).isEmpty());
    // Blocking goes by the user's id, here 103 for request 3.
    EXPECT_TRUE(server.requestsTo(u"/api/mirt/blocks/103"_s).isEmpty());
    // The standing answer still lists request 1, so its row survives the reload and must be usable
    // again.
    EXPECT_TRUE(enabled(u"friendAccept_1"_s));
}

TEST_F(FriendRequestsScreenTest, RejectAndWithdrawReloadTheRequests) {
    server.on("GET", kRequestsPath, [](const TestRequest&) { return TestReply::data(kTwoInOneOut); });
    server.enqueue("POST", u"/api/mirt/friends/requests/3/reject"_s, TestReply::data(QJsonValue()));
    server.enqueue("DELETE", u"/api/mirt/friends/requests/2"_s, TestReply::data(QJsonValue()));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendReject_3"_s); }));
    // Taken as the base for the counts below, so the test does not depend on how often the page
    // has loaded until now.
    const auto loads = server.requestsTo(kRequestsPath).size();
    click(u"friendReject_3"_s);
    // Waits for the action to end as well as for the reload, since a click during a running action
    // would be ignored.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo(kRequestsPath).size() == loads + 1 && !screen->runningId(); }));
    click(u"friendCancel_2"_s);
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo(kRequestsPath).size() == loads + 2 && !screen->runningId(); }));
    // The path alone does not tell how the request was withdrawn, so the method is checked too.
    EXPECT_EQ(server.requestsTo(u"/api/mirt/friends/requests/2"_s).at(0).method, QByteArray("DELETE"));
}

TEST_F(FriendRequestsScreenTest, AnAcceptOfAWithdrawnRequestSaysSoAndTheReloadDropsTheRow) {
    // Two queued lists, used in order: the first load shows Ann, and the reload after the failed
    // accept no longer does.
    server.enqueue("GET", kRequestsPath, TestReply::data(kTwoInOneOut));
    server.enqueue("GET", kRequestsPath,
                   TestReply::data(QJsonArray{requestOf(2, u"Bob"_s, u"outgoing"_s), requestOf(3, u"Cat"_s, u"incoming"_s)}));
    server.enqueue("POST", u"/api/mirt/friends/requests/1/accept"_s, TestReply::error(404, u"gone"_s));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendAccept_1"_s); }));
    click(u"friendAccept_1"_s);
    // For a 404 the page shows its own text and not the server's "gone".
    ASSERT_TRUE(waitUntil([&] { return notice() == u"這筆邀請已失效"_s; }));
    // New rows show a turn after the old ones hide: a layout shows what it adopts by a queued call.
    ASSERT_TRUE(waitUntil([&] { return labelText(u"friendRequestsIncomingHeader"_s) == u"收到的邀請（1）"_s; }));
    EXPECT_FALSE(shown(u"friendRequest_1"_s));
}

TEST_F(FriendRequestsScreenTest, ADismissedBlockBlocksNobodyAndARefusedOneShowsTheServersText) {
    server.on("GET", kRequestsPath, [](const TestRequest&) { return TestReply::data(kTwoInOneOut); });
    // Request 1 belongs to user 101. One reply is enough, because the dismissed round must send
    // nothing.
    server.enqueue("PUT", u"/api/mirt/blocks/101"_s, TestReply::error(403, u"不能封鎖這位使用者"_s));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlock_1"_s); }));
    click(u"friendBlock_1"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlockCancel"_s); }));
    EXPECT_EQ(labelText(u"friendBlockTitle"_s), u"封鎖邀請者"_s);
    EXPECT_EQ(labelText(u"friendBlockMessage"_s), u"封鎖「Ann」後，對方無法再邀請你或與你私聊。確定要封鎖嗎？"_s);
    // The button's caption is read as a property, as labelText() handles labels only.
    EXPECT_EQ(widget(u"friendBlockConfirm"_s)->property("text").toString(), u"封鎖"_s);
    click(u"friendBlockCancel"_s);
    // The first question has to be gone before the second click, or the next wait could find its
    // buttons instead of the new ones.
    ASSERT_TRUE(waitUntil([&] { return !shown(u"friendBlockCancel"_s); }));

    click(u"friendBlock_1"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlockConfirm"_s); }));
    click(u"friendBlockConfirm"_s);
    // Unlike the 404 of an accept, a refused block passes on what the server said.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"不能封鎖這位使用者"_s; }));
    EXPECT_EQ(server.requestsTo(u"/api/mirt/blocks/101"_s).size(), 1) << "the dismissed round sent nothing";
    // Lets the action finish, so that the page is not deleted in the middle of it.
    ASSERT_TRUE(waitUntil([&] { return !screen->runningId(); }));
}

TEST_F(FriendRequestsScreenTest, ABlockSaysWhomAndReloads) {
    server.on("GET", kRequestsPath, [](const TestRequest&) { return TestReply::data(kTwoInOneOut); });
    server.enqueue("PUT", u"/api/mirt/blocks/103"_s, TestReply::data(QJsonValue()));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlock_3"_s); }));
    const auto loads = server.requestsTo(kRequestsPath).size();
    click(u"friendBlock_3"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlockConfirm"_s); }));
    click(u"friendBlockConfirm"_s);
    // The name appears between the quotation marks without isolation marks because notice() has
    // removed them.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已封鎖「Cat」"_s; }));
    // The list is fetched once more after the block; the standing answer is the same, so the count
    // of requests is what shows it.
    EXPECT_TRUE(waitUntil([&] { return server.requestsTo(kRequestsPath).size() == loads + 1; }));
}

}  // namespace
