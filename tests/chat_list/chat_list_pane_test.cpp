// The chat list pane against the development back end: the stored rooms in their order, the
// room menu's requests and what the list does after them, and the message search as typed.
#include "chat_list_pane_fixture.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "features/chat/providers/mirt_blocks.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using chat_list_test::ChatListPaneFixture;

class ChatListPaneTest : public ChatListPaneFixture {};

TEST_F(ChatListPaneTest, RoomsInTheirOrderAndATapOpensTheRoom) {
    signInAs(u"ana"_s);
    // The direct room spoke last; the room ana is not in never shows.
    EXPECT_EQ(roomKeys(), (QStringList{u"chatRoomTile_20"_s, u"chatRoomTile_10"_s}));
    EXPECT_EQ(rowText(u"chatList"_s, u"chatRoomTile_10"_s), u"Team"_s);
    EXPECT_TRUE(list(u"chatList"_s)->keys().contains(u"unreadBadge_10"_s));
    EXPECT_TRUE(mirtFindKey(u"roomCategoryChipsSlot"_s, page.get()));
    // ana has no categories yet: the chip row offers to create one.
    EXPECT_TRUE(mirtFindKey(u"categoryCreateSmall"_s, mirtFindKey(u"roomCategoryChips"_s, page.get()).widget));
    tap(u"chatList"_s, u"chatRoomTile_10"_s);
    EXPECT_EQ(nav.calls, QStringList{u"room 10"_s});
}

TEST_F(ChatListPaneTest, PinAndMuteAreStoredAndTheListFollows) {
    signInAs(u"ana"_s);
    QString text;
    pick(10, u"roomMenuPin"_s, &text);
    EXPECT_EQ(text, u"置頂"_s);
    ASSERT_TRUE(waitUntil([&] { return roomKeys().value(0) == u"chatRoomTile_10"_s; }));
    EXPECT_TRUE(serverRoom(10).pinnedAt);
    EXPECT_TRUE(list(u"chatList"_s)->keys().contains(u"pinnedIcon_10"_s));

    // The menu also opens by resting on the row; letting go then opens nothing.
    pick(10, u"roomMenuPin"_s, &text, MenuBy::longPress);
    EXPECT_EQ(text, u"取消置頂"_s);
    ASSERT_TRUE(waitUntil([&] { return roomKeys().value(0) == u"chatRoomTile_20"_s; }));
    EXPECT_FALSE(serverRoom(10).pinnedAt);

    pick(20, u"roomMenuMute"_s, &text);
    EXPECT_EQ(text, u"靜音"_s);
    ASSERT_TRUE(waitUntil([&] { return list(u"chatList"_s)->keys().contains(u"mutedIcon_20"_s); }));
    EXPECT_EQ(serverRoom(20).mutedUntil, u"9999-12-31T23:59:59.000Z"_s);
    // Muted at the server's now: the entry offers the way back, which clears the mute end.
    pick(20, u"roomMenuMute"_s, &text, MenuBy::longPress);
    EXPECT_EQ(text, u"取消靜音"_s);
    ASSERT_TRUE(waitUntil([&] { return !list(u"chatList"_s)->keys().contains(u"mutedIcon_20"_s); }));
    EXPECT_FALSE(serverRoom(20).mutedUntil);
    EXPECT_TRUE(nav.calls.isEmpty());
}

TEST_F(ChatListPaneTest, HidingTheOpenRoomGoesBackToTheChatsWithItsToast) {
    struct Case {
        std::optional<qint64> selected;
        QStringList calls;
    };
    const Case cases[] = {{10, {u"/chats"_s}}, {20, {}}, {std::nullopt, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.value_or(0));
        signInAs(u"ana"_s, c.selected);
        pick(10, u"roomMenuHide"_s);
        // The list follows the local change before the request's answer brings the toast.
        ASSERT_TRUE(waitUntil(
            [&] { return roomKeys() == QStringList{u"chatRoomTile_20"_s} && !toast().isEmpty(); }));
        EXPECT_TRUE(serverRoom(10).hidden);
        EXPECT_EQ(toast(), u"已隱藏「Team」，有新訊息時會再出現"_s);
        EXPECT_EQ(nav.calls, c.calls);
        startOver();
        nav.calls.clear();
    }
}

TEST_F(ChatListPaneTest, HidingAnArchivedRoomSaysItWillNotComeBack) {
    seedJson = R"({"users": [{"handle": "ana", "name": "Ana", "email": "ana@t.test"},
                             {"handle": "ben", "name": "Ben", "email": "ben@t.test"}],
                   "rooms": [{"id": 5, "type": "group", "name": "Old", "owner": "ana", "temporary": true,
                              "archivedMinutesAgo": 60, "members": ["ana", "ben"],
                              "messages": [{"from": "ben", "text": "bye"}]}]})";
    signInAs(u"ana"_s, 5);
    EXPECT_TRUE(list(u"chatList"_s)->keys().contains(u"temporaryBadge_5"_s));
    pick(5, u"roomMenuHide"_s);
    ASSERT_TRUE(waitUntil([&] { return roomKeys().isEmpty() && !toast().isEmpty(); }));
    EXPECT_EQ(toast(), u"聊天會從列表隱藏。此群組已封存，不會再有新訊息讓它重新出現；之後要查看請用搜尋找回，或請管理者解除封存。"_s);
    EXPECT_EQ(nav.calls, QStringList{u"/chats"_s});
}

TEST_F(ChatListPaneTest, PagesOfBlockedSendersLoadFiveTimesByThemselvesThenOnRequest) {
    signInAs(u"ana"_s);
    const qint64 ben = *container->read(mirtRoomsProvider).value().at(0).peerId;
    await(container->notifier(mirtBlocksProvider)->block(ben));
    // Seven pages of hits, all from the blocked user: nothing of them is ever shown.
    QStringList texts;
    for (int i = 1; i <= 330; ++i) texts << u"zz %1"_s.arg(i);
    postBatch(u"ben"_s, 10, texts);
    const auto& search = pane->messageSearch();

    type(u"zz"_s);
    clock.advance(ChatListPane::kSearchDebounceMs);
    ASSERT_TRUE(waitUntil([&] {
        return rowKeys(u"chatSearchList"_s).contains(u"chatListMsgLoadMore"_s);
    }, 20000));
    EXPECT_EQ(search.state().autoPages, MirtMessageSearchController::kMaxAutoPages);
    EXPECT_EQ(search.state().results.size(), 6 * 50);
    EXPECT_EQ(rowKeys(u"chatSearchList"_s), (QStringList{u"chatListMsgHeader"_s, u"chatListMsgLoadMore"_s}));
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListMsgLoadMore"_s), QString());

    // The button takes the last page.
    tap(u"chatSearchList"_s, u"chatListMsgLoadMore"_s);
    // Settled without a single shown message and no room matching: the nothing-found view.
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"chatListEmpty"_s, page.get())); }));
    EXPECT_EQ(search.state().results.size(), 330);
    EXPECT_FALSE(search.state().hasMore);
    EXPECT_EQ(page->findChild<QLabel*>(u"chatListEmptyText"_s)->text(), u"找不到符合「zz」的聊天室或訊息"_s);
}

TEST_F(ChatListPaneTest, OneCharacterHintsAndSearchesNothingTwoSearchAfterTheDebounce) {
    signInAs(u"ana"_s);
    const auto& search = pane->messageSearch();
    QStringList searched;  // every query the search has shown, in order
    const auto heard = search.changes().listen([&](const MirtMessageSearchState& s) {
        if (s.query && (searched.isEmpty() || searched.last() != *s.query)) searched.append(*s.query);
    });

    type(u"b"_s);
    // The rooms matching it stay listed above the section; the section only hints.
    EXPECT_EQ(rowKeys(u"chatSearchList"_s),
              (QStringList{u"chatRoomTile_20"_s, u"chatListMsgHeader"_s, u"chatListMsgTooShort"_s}));
    EXPECT_EQ(rowText(u"chatSearchList"_s, u"chatListMsgTooShort"_s), u"再多打一個字即可搜尋訊息內容"_s);
    clock.advance(1000);  // any debounce armed by it has run
    EXPECT_FALSE(search.state().query);
    EXPECT_FALSE(search.state().loading);

    type(u"ir"_s);
    EXPECT_EQ(rowKeys(u"chatSearchList"_s), (QStringList{u"chatListMsgHeader"_s, u"chatListMsgLoading"_s}));
    clock.advance(399);
    EXPECT_FALSE(search.state().loading);
    clock.advance(1);
    EXPECT_TRUE(search.state().loading);
    ASSERT_TRUE(waitUntil([&] { return !search.state().loading; }));
    // The later query's answer is in: a search of the single letter would have shown before it.
    EXPECT_EQ(searched, QStringList{u"ir"_s});
    drainEvents();
    const auto keys = rowKeys(u"chatSearchList"_s);
    ASSERT_EQ(keys.size(), 3);  // the header and "first" and "third", newest first
    EXPECT_TRUE(keys.at(1).startsWith(u"chatListMsgResult_"_s));
    EXPECT_EQ(search.state().results.at(0).text, u"@安娜 third"_s);
    // Results are titled by their room; a tap opens the room at the message.
    EXPECT_EQ(rowText(u"chatSearchList"_s, keys.at(1)), u"Team：@安娜 third"_s);
    tap(u"chatSearchList"_s, keys.at(1));
    EXPECT_EQ(nav.calls, QStringList{u"message 10 "_s + search.state().results.at(0).id});
}

}  // namespace
