/*
 * Resizes one live ChatsHome to widths around 840 and checks that it shows either the
 * empty-conversation placeholder or the chat list, never both.
 */
#include "features/chats/chat_list_pane.h"
#include "features/chats/chats_home.h"

#include "support/await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(ChatsHome, ThePlaceholderFromTheWideWidthOnTheListBelowIt) {
    QWidget window;
    auto* home = new ChatsHome(&window);
    window.show();
    const std::pair<int, bool> cases[] = {{840, true}, {839, false}, {1200, true}, {400, false}};
    for (const auto& [width, wide] : cases) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        // The home is in no layout, so resizing the window alone would leave it at its old size.
        home->resize(window.size());
        drainEvents();
        auto* empty = home->findChild<QWidget*>(u"emptyConversation"_s);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->isVisible(), wide);
        EXPECT_EQ(home->findChild<ChatListPane*>()->isVisible(), !wide);
    }
}

}  // namespace
