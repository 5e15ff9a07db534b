// The friends section offscreen over a local server: its states, the entries and their badge,
// the rows' status lines, the opening lock and removal.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/friends/friend_providers.h"
#include "features/friends/friends_section.h"
#include "people_test_support.h"
#include "session/session_fixture.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One friend as the server's list answer carries it. Online and status text default to false and
// empty, so a test passes them only when the row's status line is what it checks.
QJsonObject sectionFriend(qint64 id, const QString& name, bool staff, bool online = false,
                          const QString& statusText = {}) {
    return QJsonObject{{u"id"_s, id},       {u"name"_s, name},     {u"isStaff"_s, staff},
                       {u"online"_s, online}, {u"statusText"_s, statusText}};
}

// The other person's id is 100 plus the request's id, so request 3 carries user 103 and no request
// shares an id with friends 12 to 14. The direction goes out as the raw word, because the badge
// test needs both kinds.
QJsonObject sectionRequest(qint64 id, const QString& direction) {
    return QJsonObject{{u"id"_s, id}, {u"user"_s, QJsonObject{{u"id"_s, 100 + id}, {u"name"_s, u"P"_s}}},
                       {u"direction"_s, direction}};
}

struct SectionNavigator {
    QStringList pushed;
    QStringList went;
};

// Each test scripts the friends path itself, before show() builds the section. The requests path
// has a standing answer from SetUp, so a test scripts it only when the badge matters.
class FriendsSectionTest : public SessionFixture {
protected:
    void SetUp() override {
        // Overrides are collected before the base SetUp; signing in and scripting the server come
        // after it.
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        // The callbacks write into this fixture's navigation member, so routes can be compared as
        // plain lists without any real page being opened.
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { navigation.pushed << l; };
            nav->go = [this](const QString& l) { navigation.went << l; };
            return nav;
        }));
        SessionFixture::SetUp();
        signedIn();
        // A standing empty list keeps the badge at 0. An answer queued with enqueue is taken ahead
        // of it, once, and later requests fall back to this one.
        server.on("GET", u"/api/mirt/friends/requests"_s,
                  [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
        window.resize(420, 640);
    }
    void TearDown() override {
        section = nullptr;
        // The section was built on *container, so it goes before the base TearDown. Left to its
        // parent it would live longer, since window is a member and is destroyed after TearDown
        // has run. With no section, findChild gives null and the delete does nothing.
        delete window.findChild<FriendsSection*>();
        SessionFixture::TearDown();
    }
    // opening is the id of the friend whose room is already being opened when the section appears.
    // The callback appends each id the section asks to open, so an empty opened list means that no
    // tap got through. No layout manages the section, hence the resize by hand.
    void show(std::optional<qint64> opening = std::nullopt) {
        section = new FriendsSection(
            *container, [this](qint64 id) { opened << id; }, opening, &window);
        section->resize(window.size());
        window.show();
    }
    // Asks the list's row model for the data of a row: title, subtitle, badge, presence. Null
    // means that no row has the key, which the tests use both for "not there yet" and for "gone
    // again".
    const MirtPeopleRow* row(const QString& key) {
        const auto* rows = section->list()->rows();
        const int at = rows->rowOfKey(key);
        return at < 0 ? nullptr : rows->rowAt(at);
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &window)); }
    void click(const QString& key) { peopleClick(key); }
    // Empty when there is no host or no current snack bar, so it can be polled from before the
    // first notice appears.
    QString notice() {
        auto* host = MirtSnackBarHost::of(&window);
        return host && host->current() ? host->current()->text() : QString();
    }

    QWidget window;
    FriendsSection* section = nullptr;
    SectionNavigator navigation;
    QList<qint64> opened;
};

TEST_F(FriendsSectionTest, OnlyASpinnerUntilTheFirstListThenEntriesAndRows) {
    // The server holds this answer until release(), so the loading state can be examined for as
    // long as the test needs.
    server.enqueue("GET", u"/api/mirt/friends"_s,
                   heldReply(TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true)})));
    show();
    // A held request proves that the load has begun. Without this wait the missing entries below
    // could just mean that nothing had been asked yet.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/friends"_s) == 1; }));
    drainEvents();
    EXPECT_TRUE(shown(u"friendsLoading"_s));
    EXPECT_FALSE(shown(u"friendAddEntry"_s));
    server.release(u"/api/mirt/friends"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendTile_12"_s); }));
    EXPECT_TRUE(shown(u"friendAddEntry"_s));
    EXPECT_TRUE(shown(u"friendRequestsEntry"_s));
    EXPECT_TRUE(shown(u"friendMenu_12"_s));
    EXPECT_FALSE(shown(u"friendsLoading"_s));
}

TEST_F(FriendsSectionTest, ALoadErrorShowsUnderTheEntriesAndRetryLoads) {
    // Both answers carry the server text "nope", yet neither row shows it: 404 has a text of its
    // own and 403 gets the general one.
    const std::pair<int, QString> cases[] = {
        {404, u"伺服器尚未支援好友功能"_s},
        {403, u"載入好友失敗，請稍後再試"_s},
    };
    for (const auto& [status, text] : cases) {
        // Each round uses up two queued answers in order, the failure for the load and the list
        // for the retry.
        server.enqueue("GET", u"/api/mirt/friends"_s, TestReply::error(status, u"nope"_s));
        server.enqueue("GET", u"/api/mirt/friends"_s, TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true)}));
        // In the first round there is no section yet and show() leads to the load. In the second
        // the section is still up, and the invalidate makes it load again and meet the 403.
        container->invalidate(friendsProvider);
        if (!section) show();
        ASSERT_TRUE(waitUntil([&] { return row(u"friendsLoadError"_s) != nullptr; })) << status;
        EXPECT_EQ(row(u"friendsLoadError"_s)->title, text);
        EXPECT_TRUE(shown(u"friendAddEntry"_s));
        // In the second round friend 12 was listed before the error, so this also checks that a
        // failed reload takes the old rows away.
        EXPECT_FALSE(shown(u"friendTile_12"_s));
        click(u"friendsLoadRetry"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(u"friendTile_12"_s); })) << status;
        EXPECT_EQ(row(u"friendsLoadError"_s), nullptr);
    }
}

TEST_F(FriendsSectionTest, EmptyListText) {
    server.enqueue("GET", u"/api/mirt/friends"_s, TestReply::data(QJsonArray{}));
    show();
    ASSERT_TRUE(waitUntil([&] { return row(u"friendsEmpty"_s) != nullptr; }));
    EXPECT_EQ(row(u"friendsEmpty"_s)->title, u"還沒有好友，用好友碼加第一位朋友吧"_s);
}

TEST_F(FriendsSectionTest, TheRequestsBadgeCountsIncomingInFullAndTheEntriesPush) {
    server.on("GET", u"/api/mirt/friends"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
    // Requests 1, 3 and 4 are incoming and 2 is outgoing, so the badge is 3 and not 4. This answer
    // serves one load; the reload after the invalidate gets the empty list from SetUp and the
    // badge drops to 0.
    server.enqueue("GET", u"/api/mirt/friends/requests"_s,
                   TestReply::data(QJsonArray{sectionRequest(1, u"incoming"_s), sectionRequest(2, u"outgoing"_s),
                                              sectionRequest(3, u"incoming"_s), sectionRequest(4, u"incoming"_s)}));
    show();
    // The row is tested for null first, because the poll starts before the section has listed
    // anything.
    ASSERT_TRUE(waitUntil([&] { return row(u"friendRequestsEntry"_s) && row(u"friendRequestsEntry"_s)->badge == 3; }));
    container->invalidate(friendRequestsProvider);
    ASSERT_TRUE(waitUntil([&] { return row(u"friendRequestsEntry"_s)->badge == 0; }));

    click(u"friendAddEntry"_s);
    click(u"friendRequestsEntry"_s);
    EXPECT_EQ(navigation.pushed, (QStringList{u"/friends/add"_s, u"/friends/requests"_s}));
    EXPECT_EQ(peoplePlain(row(u"friendAddEntry"_s)->subtitle), u"輸入或掃描好友碼"_s);
}

TEST_F(FriendsSectionTest, StatusLinesMarkOutsidePeopleAndPreferThePresenceMap) {
    // Ben is staff and online without a text, Cleo is outside and offline, Eve is outside with a
    // text of her own. The lines expected below follow: no mark for Ben, mark plus the offline
    // word for Cleo, mark plus her text in place of the online word for Eve.
    server.enqueue("GET", u"/api/mirt/friends"_s,
                   TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true, true),
                                              sectionFriend(13, u"Cleo"_s, false),
                                              sectionFriend(14, u"Eve"_s, false, true, u"在家"_s)}));
    show();
    ASSERT_TRUE(waitUntil([&] { return row(u"friendTile_14"_s) != nullptr; }));
    EXPECT_EQ(peoplePlain(row(u"friendTile_12"_s)->subtitle), u"上線中"_s);
    EXPECT_EQ(peoplePlain(row(u"friendTile_13"_s)->subtitle), u"外部・離線"_s);
    EXPECT_EQ(peoplePlain(row(u"friendTile_14"_s)->subtitle), u"外部・在家"_s);
    EXPECT_EQ(row(u"friendTile_13"_s)->presence, MirtPresence::offline);

    // A live status overrides the record's.
    MirtUserView cleo;
    cleo.id = 13;
    cleo.name = u"Cleo"_s;
    cleo.state = MirtUserState::busy;
    cleo.online = true;
    // No second friends answer is queued, so the row has to change through the presence map alone.
    // Cleo's record still says offline, and the outside mark stays in front of the live status.
    container->notifier(mirtPresenceMapProvider)->seed({cleo});
    ASSERT_TRUE(waitUntil([&] { return row(u"friendTile_13"_s)->presence == MirtPresence::busy; }));
    EXPECT_EQ(peoplePlain(row(u"friendTile_13"_s)->subtitle), u"外部・忙碌"_s);
}

TEST_F(FriendsSectionTest, WhileOneRoomOpensNoRowTakesATapAndThatRowSpins) {
    server.enqueue("GET", u"/api/mirt/friends"_s,
                   TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true), sectionFriend(13, u"Cleo"_s, false)}));
    show(12);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendTile_13"_s); }));
    drainEvents();
    // The list has one spinner widget rather than one per row, so its position tells which row it
    // belongs to: its centre has to lie within tile 12.
    auto* spinner = section->list()->spinner();
    ASSERT_TRUE(spinner->isVisible());
    const auto tile = mirtFindKey(u"friendTile_12"_s);
    EXPECT_TRUE(tile.rect.contains(spinner->geometry().center()));
    // The opening row gives up its menu to the spinner. Row 13 keeps its menu on show, although a
    // tap on the row is ignored.
    EXPECT_FALSE(shown(u"friendMenu_12"_s));
    EXPECT_TRUE(shown(u"friendMenu_13"_s));
    // A friend row and an entry are both tried, since the lock covers the entries above the
    // friends too.
    click(u"friendTile_13"_s);
    click(u"friendAddEntry"_s);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(navigation.pushed.isEmpty());

    // Clearing the id lifts the lock at once, with no wait in between. The tap on row 13 that was
    // ignored before now reports 13, so it was the lock that held it back.
    section->setOpeningId(std::nullopt);
    EXPECT_FALSE(spinner->isVisible());
    click(u"friendTile_13"_s);
    EXPECT_EQ(opened, (QList<qint64>{13}));
}

TEST_F(FriendsSectionTest, RemovingAFriendAlreadyGoneSaysSoAndReloads) {
    server.enqueue("GET", u"/api/mirt/friends"_s,
                   TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true), sectionFriend(13, u"Cleo"_s, false)}));
    // The answer for the reload after the refused removal. Without that reload Cleo's tile would
    // stay and the last wait would time out.
    server.enqueue("GET", u"/api/mirt/friends"_s, TestReply::data(QJsonArray{sectionFriend(12, u"Ben"_s, true)}));
    server.enqueue("DELETE", u"/api/mirt/friends/13"_s, TestReply::error(404, u"not friends"_s));
    show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendMenu_13"_s); }));
    click(u"friendMenu_13"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendMenuRemove"_s); }));
    click(u"friendMenuRemove"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendRemoveConfirm"_s); }));
    click(u"friendRemoveConfirm"_s);
    // Notice and reload are awaited together, so the test does not depend on which of them comes
    // first.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"對方已不是你的好友"_s && !shown(u"friendTile_13"_s); }));
    EXPECT_EQ(server.requestsTo(u"/api/mirt/friends/13"_s).size(), 1);
    EXPECT_TRUE(shown(u"friendTile_12"_s));
}

TEST_F(FriendsSectionTest, ADismissedRemovalRemovesNobodyAndAConfirmedOneDoes) {
    // Cleo stays in the answer even after the removal, so her menu can be opened in both rounds.
    // What tells the rounds apart is the notice and the number of DELETE requests.
    server.on("GET", u"/api/mirt/friends"_s,
              [](const TestRequest&) { return TestReply::data(QJsonArray{sectionFriend(13, u"Cleo"_s, false)}); });
    server.enqueue("DELETE", u"/api/mirt/friends/13"_s, TestReply::data(QJsonValue()));
    show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendMenu_13"_s); }));
    // Cancel goes first. Had it sent a DELETE, the count at the end would be 2.
    for (const QString& answer : {u"friendRemoveCancel"_s, u"friendRemoveConfirm"_s}) {
        click(u"friendMenu_13"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(u"friendMenuRemove"_s); }));
        click(u"friendMenuRemove"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(answer); }));
        EXPECT_EQ(mirtFindKey(u"friendRemoveConfirm"_s).widget->property("text").toString(), u"解除好友"_s);
        click(answer);
        // The next round opens the menu again, so it has to start with the dialog gone.
        ASSERT_TRUE(waitUntil([&] { return !shown(answer); }));
    }
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已解除好友"_s; }));
    // The cancelled round sent nothing: the confirmed one is the only removal.
    EXPECT_EQ(server.requestsTo(u"/api/mirt/friends/13"_s).size(), 1);
}

}  // namespace
