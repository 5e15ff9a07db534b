// The contacts screen offscreen: who sees which tabs, the staff directory's states and its
// debounced search (scripted directory, fake clock), and end to end against the development
// back end: the directory, the seeded friends, opening a conversation, removal, a guest.
#include "core/providers/mirt_page_navigator.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/contacts/contacts_screen.h"
#include "features/contacts/staff_directory.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_providers.h"
#include "features/friends/friends_section.h"
#include "people_test_support.h"
#include "session/session_fixture.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtUserView contactsUser(qint64 id, const QString& name, const QString& email = {}) {
    MirtUserView user;
    user.id = id;
    user.name = name;
    user.email = email.isEmpty() ? name.toLower() + u"@t.test"_s : email;
    return user;
}

// Null when the list has no such row. The tests here dereference the result directly, so wait for
// the row or the list to show first.
const MirtPeopleRow* contactsRow(MirtPeopleListView* list, const QString& key) {
    const int at = list->rows()->rowOfKey(key);
    return at < 0 ? nullptr : list->rows()->rowAt(at);
}

QStringList contactsKeys(MirtPeopleListView* list) {
    QStringList keys;
    for (const auto& row : list->rows()->rows()) keys << row.key;
    return keys;
}

// The screen over a scripted directory: the answer for a query, and every query asked.
class ContactsScreenTest : public SessionFixture {
protected:
    // Overrides are queued before the base SetUp and the server is scripted after it; keep that
    // order when adding either. The two empty friends replies let the friends section load without
    // friends of its own.
    void SetUp() override {
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        extraOverrides.push_back(mirtContactsProvider.overrideWith(
            [this](Ref, std::optional<QString> query) -> QCoro::Task<QList<MirtUserView>> {
                // A missing query is recorded under a marker of its own, so it can be told from an
                // empty search text.
                asked << query.value_or(u"<none>"_s);
                return answer(query);
            }));
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            return nav;
        }));
        SessionFixture::SetUp();
        server.on("GET", u"/api/mirt/friends"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
        server.on("GET", u"/api/mirt/friends/requests"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
        window.resize(420, 640);
    }
    void TearDown() override {
        // The screen was built on the container, so it goes before the base class takes its parts
        // down. Left to the window, it would live until the fixture's members are destroyed, after
        // TearDown.
        delete screen;
        SessionFixture::TearDown();
    }
    // A coroutine because of the co_return, so the throw does not reach the caller directly: it is
    // stored in the task and surfaces where that is awaited. The match is on the name alone and
    // ignores case, so "ben" finds Ben and not the nameless user; no query returns the full
    // directory.
    QCoro::Task<QList<MirtUserView>> answer(std::optional<QString> query) {
        if (failing) throw MirtError(u"壞了"_s);
        QList<MirtUserView> out;
        for (const auto& u : directory) {
            if (!query || u.name.contains(*query, Qt::CaseInsensitive)) out << u;
        }
        co_return out;
    }
    // Sets the token and queues the profile reply before letting the session settle. The profile
    // has id 7, the same as the first directory entry, so that entry is the user's own row; access
    // decides which tabs appear.
    void signInAs(const QString& access) {
        tokens->token = u"tok-current"_s;
        auto me = meJson(7);
        me[u"access"_s] = access;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(me));
        settled();
    }
    // Replaces the pointer, not the screen: a test that calls this twice deletes the old one
    // first, or findChild could hit widgets of either.
    void show(std::optional<QString> tab = std::nullopt) {
        screen = new ContactsScreen(*container, std::move(tab), clock, &window);
        screen->resize(window.size());
        screen->show();
        window.show();
        drainEvents();
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &window)); }
    // Empty when the label is missing or hidden, so it can be polled in waitUntil while the screen
    // changes state.
    QString stateText() {
        auto* label = window.findChild<QLabel*>(u"contactsStateText"_s);
        return label && label->isVisible() ? label->text() : QString();
    }

    QList<MirtUserView> directory{contactsUser(7, u"林小美"_s), contactsUser(12, u"Ben"_s),
                                  contactsUser(14, u""_s, u"nameless@t.test"_s)};
    bool failing = false;
    QStringList asked;
    QStringList pushed;
    QWidget window;
    ContactsScreen* screen = nullptr;
};

TEST_F(ContactsScreenTest, AGuestSeesOnlyFriends) {
    signInAs(u"guest"_s);
    show();
    EXPECT_TRUE(shown(u"friendsSection"_s));
    EXPECT_FALSE(shown(u"contactsTab_staff"_s));
    EXPECT_FALSE(shown(u"contactsTab_friends"_s));
    EXPECT_FALSE(shown(u"createGroupAction"_s));
    EXPECT_FALSE(shown(u"contactsSearchField"_s));
    EXPECT_TRUE(asked.isEmpty());  // the directory is never asked for
}

TEST_F(ContactsScreenTest, TheTabParameterPicksTheFirstTab) {
    signInAs(u"staff"_s);
    const std::pair<std::optional<QString>, QString> cases[] = {
        {u"friends"_s, u"contactsTab_friends"_s},
        {std::nullopt, u"contactsTab_staff"_s},
        {u"staff"_s, u"contactsTab_staff"_s},
        {u"other"_s, u"contactsTab_staff"_s},
    };
    for (const auto& [tab, key] : cases) {
        show(tab);
        // The tab container's object name carries the raw parameter, not the tab picked: "other"
        // gives contactsTabs_other although staff is chosen.
        EXPECT_TRUE(window.findChild<QWidget*>(u"contactsTabs_"_s + tab.value_or(QString())));
        EXPECT_TRUE(window.findChild<QAbstractButton*>(key)->isChecked()) << key.toStdString();
        EXPECT_EQ(shown(u"friendsSection"_s), key == u"contactsTab_friends"_s);
        delete screen;
        screen = nullptr;
    }
    show();
    QTest::mouseClick(window.findChild<QWidget*>(u"createGroupAction"_s), Qt::LeftButton);
    EXPECT_EQ(pushed, QStringList{u"/group/new"_s});
}

TEST_F(ContactsScreenTest, TheDirectoryLeavesOutTheUserAndListsTheNamelessByEmail) {
    signInAs(u"staff"_s);
    show();
    auto* list = screen->staff()->list();
    ASSERT_TRUE(waitUntil([&] { return shown(u"contactsList"_s); }));
    EXPECT_EQ(contactsKeys(list), (QStringList{u"contactTile_12"_s, u"contactTile_14"_s}));
    EXPECT_EQ(peoplePlain(contactsRow(list, u"contactTile_14"_s)->title), u"nameless@t.test"_s);
    EXPECT_EQ(contactsRow(list, u"contactTile_12"_s)->trailing, MirtPeopleRow::Trailing::chat);

    // The provider holds on to the answer it has, so the new script takes effect through the
    // invalidate. With just the user left, the list comes out empty and the text for no other
    // staff shows.
    directory = {contactsUser(7, u"林小美"_s)};
    container->invalidate(mirtContactsProvider(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return stateText() == u"目前沒有其他員工"_s; }));
}

TEST_F(ContactsScreenTest, SearchTrimsAndWaits300msAfterTheLastKey) {
    signInAs(u"staff"_s);
    show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"contactsList"_s); }));
    auto* field = screen->staff()->field();
    QTest::keyClicks(field, u"  b"_s);
    // The "  b" is typed at 0 ms and "en " at 200. At 499 the first key's 300 ms are long over,
    // yet nothing new has been asked, so the later keys restarted the wait; 1 ms more fires it
    // with the trimmed "ben".
    clock.advance(200);
    QTest::keyClicks(field, u"en "_s);
    clock.advance(299);
    EXPECT_EQ(asked, QStringList{u"<none>"_s});
    clock.advance(1);
    EXPECT_EQ(screen->staff()->query(), u"ben"_s);
    ASSERT_TRUE(waitUntil([&] { return contactsKeys(screen->staff()->list()) == QStringList{u"contactTile_12"_s}; }));
    EXPECT_EQ(field->text(), u"  ben "_s);  // the text stays as typed

    // Typed after the trailing space, so the trimmed query is "ben x": the inner space stays, and
    // no name contains it.
    QTest::keyClicks(field, u"x"_s);
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return stateText() == u"找不到符合「ben x」的人"_s; }));

    // Clearing waits as long as typing does: at 299 ms the old query still holds, then it becomes
    // absent rather than empty and both colleagues return.
    field->clear();
    clock.advance(299);
    EXPECT_TRUE(screen->staff()->query());
    clock.advance(1);
    EXPECT_FALSE(screen->staff()->query());
    ASSERT_TRUE(waitUntil([&] { return contactsKeys(screen->staff()->list()).size() == 2; }));
}

TEST_F(ContactsScreenTest, AFailedDirectoryShowsItsTextAndRetry) {
    signInAs(u"staff"_s);
    failing = true;
    show();
    ASSERT_TRUE(waitUntil([&] { return stateText().startsWith(u"載入通訊錄失敗："_s); }));
    EXPECT_TRUE(shown(u"contactsRetry"_s));
    EXPECT_TRUE(screen->staff()->field()->isEnabled());
    // Switched off before the click, because the retry asks the directory again and must get an
    // answer this time.
    failing = false;
    QTest::mouseClick(window.findChild<QWidget*>(u"contactsRetry"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"contactsList"_s); }));
}

// End to end: the app's own providers signed in against the development back end.
class ContactsDevTest : public DevTeamPageRig {
protected:
    // Added in the constructor, which gtest runs before SetUp. push and go are recorded apart, as
    // opening a room navigates through go.
    ContactsDevTest() {
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            nav->go = [this](const QString& l) { went << l; };
            return nav;
        }));
    }
    void TearDown() override {
        delete screen;
        DevTeamPageRig::TearDown();
    }
    void show(std::optional<QString> tab = std::nullopt) {
        screen = new ContactsScreen(*container, std::move(tab), clock, &page);
        screen->resize(page.size());
        screen->show();
        drainEvents();
    }
    QStringList keys(MirtPeopleListView* list) { return contactsKeys(list); }
    void click(const QString& key) { peopleClick(key); }

    QStringList pushed;
    QStringList went;
    ContactsScreen* screen = nullptr;
};

TEST_F(ContactsDevTest, StaffSeeTheDirectoryWithoutThemselvesAndSearchNarrowsIt) {
    const auto repo = signInAs(u"ana"_s);
    const qint64 ben = idOf(*repo, u"Ben"_s);
    const qint64 dan = idOf(*repo, u"Dan"_s);
    show();
    auto* list = screen->staff()->list();
    ASSERT_TRUE(waitUntil([&] { return keys(list).contains(u"contactTile_"_s + QString::number(dan)); }));
    EXPECT_FALSE(keys(list).contains(u"contactTile_"_s + QString::number(repo->myId())));
    EXPECT_TRUE(keys(list).contains(u"contactTile_"_s + QString::number(ben)));
    // The directory's statuses seed the presence map.
    EXPECT_TRUE(container->read(mirtPresenceMapProvider).contains(ben));

    QTest::keyClicks(screen->staff()->field(), u" Ben "_s);
    // Takes the wait from the class itself, so this test follows a change of it; the scripted test
    // pins the 300 ms.
    clock.advance(StaffDirectory::kDebounceMs);
    ASSERT_TRUE(waitUntil([&] { return keys(list) == QStringList{u"contactTile_"_s + QString::number(ben)}; }));
}

TEST_F(ContactsDevTest, FriendsTabListsTheSeededFriendsAndOneTapOpensTheRoom) {
    const auto repo = signInAs(u"ana"_s);
    const qint64 ben = idOf(*repo, u"Ben"_s);
    show(u"friends"_s);
    auto* list = screen->friends()->list();
    const QString benKey = u"friendTile_"_s + QString::number(ben);
    ASSERT_TRUE(waitUntil([&] { return keys(list).contains(benKey) && keys(list).size() == 5; }))
        << keys(list).join(u' ').toStdString();
    EXPECT_FALSE(contactsRow(list, benKey)->subtitle.startsWith(u"外部・"_s));
    int outside = 0;
    for (const auto& row : list->rows()->rows()) outside += row.subtitle.startsWith(u"外部・"_s);
    EXPECT_EQ(outside, 1);  // Cleo, the guest

    // A second tap while the first room opens is ignored, in either tab.
    click(benKey);
    // Already set when the click returns, which is what lets the second tap be turned away while
    // the room is still opening.
    EXPECT_EQ(screen->openingId(), ben);
    const QString other = keys(list).last();
    click(other);
    EXPECT_EQ(screen->openingId(), ben);
    // Waiting for openingId to clear as well as for the navigation gives a wrongly accepted second
    // tap its chance to show up as another entry in went.
    ASSERT_TRUE(waitUntil([&] { return !went.isEmpty() && !screen->openingId(); }));
    ASSERT_EQ(went.size(), 1);
    EXPECT_TRUE(went[0].startsWith(u"/chats/"_s));
    // "/chats/" is 7 characters long, so "/chats/12" leaves 12.
    const qint64 roomId = went[0].mid(7).toLongLong();
    EXPECT_EQ(room(*repo, roomId).type, MirtRoomType::direct);
}

TEST_F(ContactsDevTest, RemovingAFriendDropsTheRow) {
    const auto repo = signInAs(u"ana"_s);
    const QString benKey = u"friendTile_"_s + QString::number(idOf(*repo, u"Ben"_s));
    show(u"friends"_s);
    auto* list = screen->friends()->list();
    ASSERT_TRUE(waitUntil([&] { return keys(list).contains(benKey); }));
    // The menu button shares the friend's id: mid(11) cuts "friendTile_" off the key and leaves
    // the number. The menu and the confirmation may open after the click that asks for them, so
    // each is awaited before it is clicked.
    click(u"friendMenu_"_s + benKey.mid(11));
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendMenuRemove"_s); }));
    click(u"friendMenuRemove"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendRemoveConfirm"_s); }));
    click(u"friendRemoveConfirm"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已解除好友"_s && !keys(list).contains(benKey); }));
}

TEST_F(ContactsDevTest, AFriendWhoRemovesTheUserLeavesHerOpenScreen) {
    const auto repo = signInAs(u"ana"_s);
    const QString benKey = u"friendTile_"_s + QString::number(idOf(*repo, u"Ben"_s));
    show(u"friends"_s);
    auto* list = screen->friends()->list();
    ASSERT_TRUE(waitUntil([&] { return keys(list).contains(benKey); }));

    // Ben ends the friendship on his side; Ana does nothing, the friend_update frame reloads her list.
    ApiClientSettings s{dev->baseUrl()};
    // A client of its own with Ben's session token, so the server sees the request as his while
    // the app under test stays signed in as Ana.
    s.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"ben"_s));
    MirtFriendsApi benApi(std::make_shared<ApiClient>(s, clock));
    await(benApi.removeFriend(repo->myId()));
    EXPECT_TRUE(waitUntil([&] { return !keys(list).contains(benKey); })) << keys(list).join(u' ').toStdString();
    // The add entry still being there shows the list was reloaded and not merely emptied, which
    // would also have dropped Ben's key.
    EXPECT_TRUE(keys(list).contains(u"friendAddEntry"_s)) << keys(list).join(u' ').toStdString();
}

TEST_F(ContactsDevTest, AGuestSeesOnlyFriendsAndTheDirectoryIsRefusedToGuests) {
    const auto repo = signInAs(u"cleo"_s);
    show();
    ASSERT_TRUE(waitUntil([&] { return screen->friends()->list()->rows()->rowCount() == 4; }));
    EXPECT_FALSE(screen->staff());
    EXPECT_FALSE(shown(u"contactsTab_staff"_s));
    EXPECT_FALSE(shown(u"createGroupAction"_s));

    // Asks the back end directly with the guest's own token: the missing tab shows just that the
    // app hides the directory, while the 403 shows that the server refuses it too.
    ApiClientSettings s{dev->baseUrl()};
    s.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"cleo"_s));
    ApiClient cleo(s, clock);
    try {
        await(cleo.get(u"/api/mirt/contacts"_s));
        ADD_FAILURE() << "the directory answered a guest";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 403);
    }
}

}  // namespace
