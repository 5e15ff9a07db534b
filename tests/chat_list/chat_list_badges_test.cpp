/*
 * Builds the unread and temporary-room badges directly, without a room list, and compares what
 * they draw or measure with what they expose to assistive technology.
 */
#include "features/chat/views/rooms/chat_list_badges.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(ChatListBadges, UnreadBadgesReadTheirCount) {
    struct Case {
        qint64 count;
        bool mention;
        QString spoken;
    };
    // With the same count of 120, a mention badge speaks the exact number, while a plain one
    // speaks the capped text.
    const Case cases[] = {{120, true, u"120 則提到你的未讀"_s}, {120, false, u"99+"_s}, {7, false, u"7"_s}};
    for (const auto& c : cases) {
        const MirtUnreadBadge badge(c.count, false, c.mention);
        EXPECT_EQ(badge.accessibleName(), c.spoken) << c.count;
        EXPECT_GE(badge.sizeHint().width(), 20);
    }
    // "@99+" is wider than "99+".
    EXPECT_GT(MirtUnreadBadge(120, false, true).sizeHint().width(),
              MirtUnreadBadge(120, false, false).sizeHint().width());
}

// Shortening the label must not shorten the spoken name. The compact form draws one character, so
// it alone carries a description; the archived label stays whole in both sizes.
TEST(ChatListBadges, OnlyTheCompactTemporaryBadgeShortensItsLabel) {
    struct Case {
        bool archived, compact;
        QString drawn;
        QString spoken;
        bool tooltip;
    };
    const Case cases[] = {
        {false, false, u"臨時"_s, u"臨時"_s, false},
        {false, true, u"臨"_s, u"臨時"_s, true},
        {true, true, u"已封存"_s, u"已封存"_s, false},
        {true, false, u"已封存"_s, u"已封存"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawn.toStdString() + (c.compact ? " compact" : ""));
        const MirtTemporaryRoomBadge badge(c.archived, c.compact);
        EXPECT_EQ(badge.drawnText(), c.drawn);
        EXPECT_EQ(badge.accessibleName(), c.spoken);
        EXPECT_EQ(!badge.accessibleDescription().isEmpty(), c.tooltip);
    }
}

}  // namespace
