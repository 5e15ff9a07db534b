// The compact header's overflow menu: which entries each room shows, and what a choice does.
#include "core/widgets/key_finder.h"
#include "features/chats/conversation/conversation_more_menu.h"
#include "features/chats/conversation/conversation_providers.h"
#include "foundation/async/spawn.h"
#include "support/await.h"

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each entry as key, with "-" after the key when it is disabled.
QStringList shownEntries(const std::vector<MirtMenuEntry>& entries) {
    QStringList out;
    // A disabled voice call entry reads "moreMenuVoiceCall-", so one string comparison covers
    // which entries are there, their order and whether they are enabled.
    for (const auto& e : entries) out << e.key + (e.enabled ? u""_s : u"-"_s);
    return out;
}

// Walks the way a menu's entries are decided: the room and its lock are judged when the button is
// built, setCallState() adds the state of the calls, and offersCalls() joins the two. A call that
// is connecting does not remove the call entries, it disables them.
TEST(ConversationMoreEntries, PerRoomKindAndCallState) {
    MirtRoomView direct;
    direct.type = MirtRoomType::direct;
    direct.peerId = 2;
    MirtRoomView group;
    group.type = MirtRoomType::group;
    MirtRoomView archived = group;
    // The copy differs from the group in this one field, so losing the call entries can be put
    // down to it.
    archived.archivedAt = u"2026-01-01T00:00:00.000Z"_s;
    MirtRoomView official = group;
    // A default value will do, since having the field at all is what marks the room.
    official.official = MirtRoomOfficial{};

    const QStringList all = {u"moreMenuVoiceCall"_s, u"moreMenuVideoCall"_s, u"moreMenuSearch"_s};
    const QStringList searchOnly = {u"moreMenuSearch"_s};
    struct Case {
        const char* name;
        MirtRoomView room;
        bool locked;
        bool canStartCall;  // calls on, no call running in the room, not the user's own call here
        bool connecting;
        QStringList entries;
    };
    const Case cases[] = {
        {"direct", direct, false, true, false, all},
        {"group", group, false, true, false, all},
        {"locked direct", direct, true, true, false, searchOnly},
        {"archived", archived, false, true, false, searchOnly},
        {"official", official, false, true, false, searchOnly},
        {"a call already runs in the room", group, false, false, false, searchOnly},
        {"a call connects somewhere",
         direct, false, true, true, {u"moreMenuVoiceCall-"_s, u"moreMenuVideoCall-"_s, u"moreMenuSearch"_s}},
    };
    for (const auto& c : cases) {
        ConversationMoreMenu menu(5, mirtRoomCanCall(c.room, c.locked));
        menu.setCallState(c.canStartCall, c.connecting);
        // The connecting flag goes in twice, through setCallState() and as an argument here, and
        // both must be the same value for the case to be consistent.
        EXPECT_EQ(shownEntries(mirtConversationMoreEntries(menu.offersCalls(), c.connecting)), c.entries)
            << c.name;
    }
    // Texts, icons and values in their order.
    const auto entries = mirtConversationMoreEntries(true, false);
    // Asserted and not just expected, because the lines below index into the list.
    ASSERT_EQ(entries.size(), 3u);
    const QStringList texts = {entries[0].text, entries[1].text, entries[2].text};
    EXPECT_EQ(texts, (QStringList{u"語音通話"_s, u"視訊通話"_s, u"在聊天室內搜尋"_s}));
    // An entry carries its action as an int, so the enum value has to survive the round trip
    // through the entry's value.
    EXPECT_EQ(entries[0].value.toInt(), int(ConversationMoreAction::voice));
    EXPECT_EQ(entries[1].value.toInt(), int(ConversationMoreAction::video));
    EXPECT_EQ(entries[2].value.toInt(), int(ConversationMoreAction::search));
    EXPECT_EQ(entries[0].icon, u"call"_s);
    EXPECT_EQ(entries[1].icon, u"videocam"_s);
    EXPECT_EQ(entries[2].icon, u"search"_s);
}

class ConversationMoreMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(400, 300);
        // The host owns the button. A test may still delete it, because a deleted child takes
        // itself out of its parent.
        button = new ConversationMoreMenu(7, true, &host);
        button->move(340, 8);
        host.show();
        QObject::connect(button, &ConversationMoreMenu::chosen, [this](ConversationMoreAction a) { chosen << a; });
    }
    // Clicks the button and waits for its menu.
    MirtPopupMenu* clickOpen() {
        // A menu that does not open is reported here, but the function still returns; the result
        // can then be null, so callers test it before use.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return button->menu() && button->menu()->isVisible(); }));
        return button->menu();
    }

    using Answer = std::optional<std::optional<ConversationMoreAction>>;
    // Opens through open() itself, its answer kept in answer.
    void openAwaited() {
        // The lambda captures nothing on purpose. Captures live in the lambda object, which is
        // gone when openAwaited() returns, while parameters are kept in the coroutine's own frame
        // until it ends.
        auto opening = [](ConversationMoreMenu* b, Answer* out) -> QCoro::Task<void> {
            // The button is not touched after the wait, because a test deletes it while the menu
            // is open.
            auto task = b->open();
            *out = co_await std::move(task);
        };
        mirtSpawn(opening(button, &answer));
        ASSERT_TRUE(waitUntil([&] { return button->menu() && button->menu()->isVisible(); }));
    }

    // The outer optional tells whether open() has finished, the inner one what was chosen. Empty
    // means still waiting; a value holding nullopt means the menu ended without a choice.
    Answer answer;
    QWidget host;
    ConversationMoreMenu* button = nullptr;
    QList<ConversationMoreAction> chosen;
};

TEST_F(ConversationMoreMenuTest, TheButtonOpensTheMenuAndAChoiceGoesOut) {
    EXPECT_EQ(button->objectName(), u"conversationMoreMenu"_s);
    EXPECT_EQ(button->accessibleName(), u"更多"_s);
    button->setCallState(true, false);
    auto* menu = clickOpen();
    ASSERT_TRUE(menu);
    auto* video = menu->findChild<QPushButton*>(u"moreMenuVideoCall"_s);
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isEnabled());
    QTest::mouseClick(video, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QList<ConversationMoreAction>{ConversationMoreAction::video});

    // The entries are built when it opens: calls now unavailable leave only the search.
    button->setCallState(false, false);
    // The menu is fetched again because the earlier pointer belongs to the first opening.
    menu = clickOpen();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->findChild<QPushButton*>(u"moreMenuVoiceCall"_s));
    QTest::mouseClick(menu->findChild<QPushButton*>(u"moreMenuSearch"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen.last(), ConversationMoreAction::search);
}

TEST_F(ConversationMoreMenuTest, DismissingChoosesNothingAndTheMenuOpensAgain) {
    openAwaited();
    QTest::keyClick(button->menu(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // Compares the inner optional: open() came back, but with no action.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(clickOpen()) << "a dismissed menu does not block the next";
    // Closes the menu so that none is left open when the fixture takes the host down.
    button->menu()->dismiss();
}

TEST_F(ConversationMoreMenuTest, TheButtonGoingWhileItsMenuIsOpenAnswersNothing) {
    openAwaited();
    // The coroutine is still waiting inside open() at this point. Its answer goes to the fixture's
    // member, which outlives the button.
    delete button;
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(chosen.isEmpty());
}

}  // namespace
