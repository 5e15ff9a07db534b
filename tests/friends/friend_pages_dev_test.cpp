// The friend pages end to end against the development back end, with two users: one signed in
// through the app's own providers and the other through a client of their own.
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_add_screen.h"
#include "features/friends/friend_providers.h"
#include "features/friends/friend_requests_screen.h"
#include "features/friends/my_friend_code_screen.h"
#include "people_test_support.h"
#include "support/dev_team_page_rig.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace {

// Runs real requests between two users to check that what one does reaches the other. The
// signed-in user works through the pages and providers in the rig's container, while friendsOf
// gives the other user a separate client, so that user's actions do not touch the app's state
// directly. Changes made on that side have to reach the open page by themselves, which is why the
// tests wait on widgets or providers instead of refreshing. Tests sign in before they place a
// screen, and TearDown removes the screens before the rig they depend on.
class FriendPagesDevTest : public DevTeamPageRig {
protected:
    void TearDown() override {
        // findChildren returns its own list, so deleting the widgets while going through it does
        // not disturb the loop.
        for (auto* child : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        DevTeamPageRig::TearDown();
    }
    // A friends client of another seeded user.
    std::unique_ptr<MirtFriendsApi> friendsOf(const QString& handle) {
        ApiClientSettings s{dev->baseUrl()};
        // The token goes into the client's default headers, so each call made with it acts as this
        // user whoever is signed in to the app.
        s.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, handle));
        return std::make_unique<MirtFriendsApi>(std::make_shared<ApiClient>(s, clock));
    }
    template <class W>
    W* place(W* screen) {
        // setParent hides a widget, so show has to come after it. The page owns the screen from
        // here on.
        screen->setParent(&page);
        screen->resize(page.size());
        screen->show();
        return screen;
    }
    QString plainNotice() { return peoplePlain(notice()); }
    QString labelText(const QString& key) {
        const auto hit = mirtFindKey(key);
        // A key that is not found and a widget that is not a label both give an empty text.
        auto* label = hit ? qobject_cast<QLabel*>(hit.widget.data()) : nullptr;
        return label ? label->text() : QString();
    }
    QStringList friendNames() {
        QStringList names;
        // A list without a value reads as empty, so waits can call this while it is loading.
        for (const auto& f : container->read(friendsProvider).valueOrNull().value_or(QList<MirtFriendView>{})) {
            names << f.name;
        }
        return names;
    }
    static QList<qint64> idsOf(const QList<MirtFriendView>& friends) {
        QList<qint64> ids;
        for (const auto& f : friends) ids << f.id;
        return ids;
    }
};

TEST_F(FriendPagesDevTest, TheGuestLooksUpAStaffCodeSendsARequestAndTheAcceptReloadsHerFriends) {
    const auto dan = friendsOf(u"dan"_s);
    const QString danCode = await(dan->myCode()).code;
    signInAs(u"cleo"_s);
    watch(friendsProvider);
    // The first load must be over before the request is accepted, so that Dan turning up later
    // proves a reload and not a slow first answer.
    ASSERT_TRUE(waitUntil([&] { return container->read(friendsProvider).hasValue(); }));
    auto* screen = place(new FriendAddScreen(*container, std::nullopt));
    // A code such as ABCD2345 is typed as "abcd 2345", which takes the page's normalising through
    // to the real server.
    QTest::keyClicks(screen->field(), danCode.toLower().insert(4, u' '));
    QTest::keyClick(screen->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendSendButton"_s); }));
    EXPECT_EQ(labelText(u"friendPreviewName"_s), u"Dan"_s);
    click(u"friendSendButton"_s);
    ASSERT_TRUE(waitUntil([&] { return plainNotice() == u"邀請已送出"_s; }));

    const auto pending = await(dan->requests());
    std::optional<MirtFriendRequestView> fromCleo;
    for (const auto& r : pending) {
        // The direction is relative to the user who asks: what Cleo sent is incoming in Dan's own
        // list.
        if (r.user.name == u"Cleo"_s && r.direction == MirtFriendRequestDirection::incoming) fromCleo = r;
    }
    ASSERT_TRUE(fromCleo);
    // Accepted through Dan's client, so nothing in Cleo's app has a local reason to reload its
    // friends.
    await(dan->acceptRequest(fromCleo->id));
    bool danHasCleo = false;
    for (const auto& f : await(dan->friends())) danHasCleo = danHasCleo || f.name == u"Cleo"_s;
    EXPECT_TRUE(danHasCleo);
    // Her open friends list hears of it through the socket.
    ASSERT_TRUE(waitUntil([&] { return friendNames().contains(u"Dan"_s); }));
}

TEST_F(FriendPagesDevTest, ARequestShowsOnTheOpenPageAndAcceptingBefriendsBothSides) {
    const auto repo = signInAs(u"dan"_s);
    watch(friendsProvider);
    place(new FriendRequestsScreen(*container));
    // Ben's seeded request to Dan.
    ASSERT_TRUE(waitUntil([&] { return labelText(u"friendRequestsIncomingHeader"_s) == u"收到的邀請（1）"_s; }));

    const auto cleo = friendsOf(u"cleo"_s);
    const QString danCode = await(container->read(mirtFriendsApiProvider)->myCode()).code;
    const auto sent = await(cleo->sendRequest(danCode));
    ASSERT_EQ(sent.relation, MirtFriendRelation::outgoing);
    // The id is read without a check below, both for the row and for its accept button.
    ASSERT_TRUE(sent.requestId);
    const QString row = u"friendRequest_"_s + QString::number(*sent.requestId);
    ASSERT_TRUE(waitUntil([&] { return shown(row); })) << "no manual refresh";
    EXPECT_EQ(labelText(u"friendRequestsIncomingHeader"_s), u"收到的邀請（2）"_s);

    click(u"friendAccept_"_s + QString::number(*sent.requestId));
    ASSERT_TRUE(waitUntil([&] { return plainNotice() == u"你們已成為好友"_s; }));
    ASSERT_TRUE(waitUntil([&] { return !shown(row); }));
    ASSERT_TRUE(waitUntil([&] { return friendNames().contains(u"Cleo"_s); }));
    // The other side is checked by id, taken from the signed-in user's repository, and through
    // Cleo's own client.
    EXPECT_TRUE(idsOf(await(cleo->friends())).contains(repo->myId()));
}

TEST_F(FriendPagesDevTest, AfterAResetTheOldCodeFindsNobody) {
    signInAs(u"dan"_s);
    auto* screen = place(new MyFriendCodeScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return screen->shownCode().has_value(); }));
    // Copied before the reset, because it is needed afterwards both to recognise the new code and
    // to look up the old one.
    const QString old = screen->shownCode()->code;
    EXPECT_TRUE(screen->shownCode()->qrUrl.endsWith(u"/mirt/friend/"_s + old));
    click(u"friendCodeResetButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendResetConfirm"_s); }));
    click(u"friendResetConfirm"_s);
    // Tests for a value first, so a moment without any code neither ends the wait nor gets read.
    ASSERT_TRUE(waitUntil([&] { return screen->shownCode() && screen->shownCode()->code != old; }));
    const QString fresh = screen->shownCode()->code;

    const auto cleo = friendsOf(u"cleo"_s);
    // The old code is refused in the same way as one that never existed, while the new one leads
    // to the same user.
    EXPECT_EQ(devserver_e2e::refusalOf(cleo->lookup(old)).status, 404);
    EXPECT_EQ(await(cleo->lookup(fresh)).name, u"Dan"_s);
}

TEST_F(FriendPagesDevTest, LookupsPastTheLimitShowTheRateText) {
    // Lowers the limit to two, so the third lookup is the one refused and the test needs no long
    // series of requests.
    control(u"/_dev/friends/rate-limit"_s, QJsonObject{{u"limit"_s, 2}});
    signInAs(u"cleo"_s);
    const QString anaCode = await(friendsOf(u"ana"_s)->myCode()).code;
    auto* screen = place(new FriendAddScreen(*container, std::nullopt));
    for (int i = 0; i < 2; ++i) {
        screen->field()->setText(anaCode);
        click(u"friendLookupButton"_s);
        ASSERT_TRUE(waitUntil([&] { return screen->result().has_value(); }));
        // The seeded data already has the two as friends. The enumerator ends in an underscore
        // because friend is a C++ keyword.
        EXPECT_EQ(screen->result()->relation, MirtFriendRelation::friend_);
    }
    screen->field()->setText(anaCode);
    click(u"friendLookupButton"_s);
    ASSERT_TRUE(waitUntil([&] { return screen->error().has_value(); }));
    EXPECT_EQ(*screen->error(), u"操作太頻繁，請稍後再試"_s);
}

TEST_F(FriendPagesDevTest, BlockingFromTheRequestsPageStopsFurtherRequests) {
    signInAs(u"dan"_s);
    const QString danCode = await(container->read(mirtFriendsApiProvider)->myCode()).code;
    place(new FriendRequestsScreen(*container));
    const auto ben = friendsOf(u"ben"_s);
    std::optional<qint64> requestId;
    // The page's widgets are keyed by request id, so the id of the seeded request is looked up
    // from Ben's side first.
    for (const auto& r : await(ben->requests())) {
        if (r.direction == MirtFriendRequestDirection::outgoing && r.user.name == u"Dan"_s) requestId = r.id;
    }
    ASSERT_TRUE(requestId);
    const QString id = QString::number(*requestId);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlock_"_s + id); }));
    click(u"friendBlock_"_s + id);
    // Blocking takes a second step; the request stays until the dialog is confirmed.
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendBlockConfirm"_s); }));
    click(u"friendBlockConfirm"_s);
    ASSERT_TRUE(waitUntil([&] { return plainNotice() == u"已封鎖「Ben」"_s; }));
    ASSERT_TRUE(waitUntil([&] { return !shown(u"friendRequest_"_s + id); }));
    EXPECT_TRUE(await(ben->requests()).isEmpty()) << "the block dropped the pending request";
    // Ben holds a valid code, so the refusal comes from the block and not from an unknown code,
    // which would be a 404. The extra parentheses around the expected value keep the comma in its
    // braces from splitting the macro's arguments.
    EXPECT_EQ(devserver_e2e::refusalOf(ben->sendRequest(danCode)),
              (devserver_e2e::Refusal{403, u"mirt-friend-blocked"_s}));
}

}  // namespace
