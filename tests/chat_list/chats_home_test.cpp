/*
 * Resizes one home widget across the 840 px width and checks that either the empty-conversation
 * placeholder or the list pane shows, never both.
 */
#include "chat_list_pane_fixture.h"
#include "features/chats/list/chats_home.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class ChatsHomeTest : public chat_list_test::ChatListPaneFixture {};

TEST_F(ChatsHomeTest, ThePlaceholderFromTheWideWidthOnTheListBelowIt) {
    // Must come first: the fixture's SetUp makes no container, and this call does.
    signedOutWith({});
    QWidget window;
    auto* home = new ChatsHome(*container, nav.navigation(), &window);
    window.show();
    // 840 and 839 pin the switch to one pixel; the order crosses it both ways.
    const std::pair<int, bool> cases[] = {{840, true}, {839, false}, {1200, true}, {400, false}};
    for (const auto& [width, wide] : cases) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        home->resize(window.size());
        drainEvents();
        auto* empty = home->findChild<QWidget*>(u"emptyConversation"_s);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->isVisible(), wide);
        EXPECT_EQ(home->findChild<ChatListPane*>()->isVisible(), !wide);
    }
}

}  // namespace
