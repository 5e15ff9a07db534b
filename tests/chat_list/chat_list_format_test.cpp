/*
 * Checks the rules that turn rooms, messages and categories into the chat list's texts, counts,
 * marks and chip order. The functions are called directly with plain values, without widgets or a
 * server. Time-dependent ones get a fixed current time, and the one that formats local time runs
 * with the process set to UTC. Most tests walk a table of named cases, so a failure tells which
 * rule broke.
 */
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/chats/list/category_chip_order.h"

#include "support/printers.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Noon UTC on 10 March 2026. Mutes ending on 11 March are therefore running and those ending on 9
// March are over, whatever the real date is.
const QDateTime kListNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

// Category, mute, notify mode and archive times stay unset, so each case changes just the field it
// is about.
MirtRoomView listRoom(MirtRoomType type, qint64 unread, qint64 mentions) {
    MirtRoomView r;
    r.id = 1;
    r.type = type;
    r.name = u"room"_s;
    r.unread = unread;
    r.mentionUnread = mentions;
    return r;
}

// The text is fixed to "hello", so a preview differs only by its prefix or its replacement text. A
// system message passes no sender.
MirtMessageView listMessage(std::optional<qint64> sender, QString senderName,
                            MirtMessageKind kind = MirtMessageKind::text) {
    MirtMessageView m;
    m.senderId = sender;
    m.senderName = std::move(senderName);
    m.kind = kind;
    m.text = u"hello"_s;
    m.createdAt = u"2026-03-10T11:00:00Z"_s;
    return m;
}

TEST(ChatListFormat, UnreadLabel) {
    // The cap starts at 100: 99 is still written out, and every larger count reads the same.
    const std::pair<qint64, QString> cases[] = {{0, u"0"_s}, {1, u"1"_s}, {99, u"99"_s},
                                                {100, u"99+"_s}, {12000, u"99+"_s}};
    for (const auto& [count, text] : cases) EXPECT_EQ(mirtUnreadLabel(count), text) << count;
}

TEST(ChatListFormat, CategoryUnreadSums) {
    const QString later = u"2026-03-11T00:00:00Z"_s;
    const QString earlier = u"2026-03-09T00:00:00Z"_s;
    struct Case {
        const char* name;
        MirtRoomView room;
        // Keyed by category id, with -1 for rooms outside the known categories. A room that adds
        // nothing leaves no key at all, so an empty map is expected and not a zero entry.
        QMap<qint64, qint64> sums;  // default mode: all
    };
    // Takes the room by value, so the shared group keeps its 5 unread and 1 mention for the next
    // case.
    auto with = [](MirtRoomView r, auto change) {
        change(r);
        return r;
    };
    const auto group = listRoom(MirtRoomType::group, 5, 1);
    const Case cases[] = {
        {"plain group in a category", with(group, [](auto& r) { r.categoryId = 7; }), {{7, 5}}},
        {"muted adds nothing", with(group, [&](auto& r) { r.mutedUntil = later; }), {}},
        {"an ended mute counts", with(group, [&](auto& r) { r.mutedUntil = earlier; }), {{-1, 5}}},
        {"hidden adds nothing", with(group, [](auto& r) { r.hidden = true; }), {}},
        {"mention group adds its mentions",
         with(group, [](auto& r) { r.notifyMode = MirtNotifyMode::mention; }), {{-1, 1}}},
        {"mention group without mentions adds nothing",
         with(group, [](auto& r) { r.notifyMode = MirtNotifyMode::mention; r.mentionUnread = 0; }), {}},
        {"direct ignores the mode",
         with(listRoom(MirtRoomType::direct, 5, 0), [](auto& r) { r.notifyMode = MirtNotifyMode::mention; }),
         {{-1, 5}}},
        {"deleted category goes to -1", with(group, [](auto& r) { r.categoryId = 99; }), {{-1, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only category 7 is known here, so a room still pointing at 99 is counted under -1 and
        // its unread messages do not vanish from the sums.
        EXPECT_EQ(mirtCategoryUnread({c.room}, {7}, kListNow, MirtNotifyMode::all), c.sums);
    }
    // The account default holds a group without its own mode to mentions; sums add up per key.
    auto second = group;
    // The copy keeps the group's single mention. By mentions each room therefore adds 1, under -1
    // and under 7; with the default set to all they add their unread counts, 5 and 3.
    second.id = 2;
    second.unread = 3;
    second.categoryId = 7;
    EXPECT_EQ(mirtCategoryUnread({group, second}, {7}, kListNow, MirtNotifyMode::mention),
              (QMap<qint64, qint64>{{-1, 1}, {7, 1}}));
    EXPECT_EQ(mirtCategoryUnread({group, second}, {7}, kListNow, MirtNotifyMode::all),
              (QMap<qint64, qint64>{{-1, 5}, {7, 3}}));
}

TEST(ChatListFormat, RoomPreview) {
    const MirtBlockedIds blocked{9};
    struct Case {
        const char* name;
        MirtRoomType type;
        std::optional<MirtMessageView> last;
        QString preview;
    };
    // Sender 4 would normally put a name before the text in a group, so this message shows that
    // recalling it removes the prefix.
    auto recalled = listMessage(4, u"小美"_s);
    recalled.recalledAt = u"2026-03-10T11:01:00Z"_s;
    auto system = listMessage(std::nullopt, {}, MirtMessageKind::system);
    const Case cases[] = {
        {"no message", MirtRoomType::group, std::nullopt, u""_s},
        {"own message", MirtRoomType::group, listMessage(1, u"我"_s), u"你：hello"_s},
        {"own message in direct", MirtRoomType::direct, listMessage(1, u"我"_s), u"你：hello"_s},
        {"peer in direct", MirtRoomType::direct, listMessage(4, u"小美"_s), u"hello"_s},
        {"member in group", MirtRoomType::group, listMessage(4, u"小美"_s), u"小美：hello"_s},
        {"empty sender name", MirtRoomType::group, listMessage(4, u""_s), u"hello"_s},
        {"blocked sender", MirtRoomType::group, listMessage(9, u"壞人"_s), u"已封鎖的使用者"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = listRoom(c.type, 0, 0);
        r.lastMessage = c.last;
        // The last argument is the reader's own user id. A message from sender 1 is therefore
        // marked as "you" in both room types, and a name is shown only for others in a group.
        EXPECT_EQ(mirtRoomPreview(r, blocked, 1), c.preview);
    }
    // Recalled and system messages never carry a prefix.
    for (const auto& m : {recalled, system}) {
        auto r = listRoom(MirtRoomType::group, 0, 0);
        r.lastMessage = m;
        const QString preview = mirtRoomPreview(r, blocked, 1);
        // The full-width colon separates the prefix from the text, so its absence proves that
        // there is no prefix without fixing the wording.
        EXPECT_FALSE(preview.contains(u"："_s)) << preview.toStdString();
        EXPECT_FALSE(preview.isEmpty());
    }
}

TEST(ChatListFormat, ArchiveTexts) {
    // The archive texts show local time. With the zone set to UTC, 08:05Z reads as 08:05 on any
    // machine; tzset makes the C library pick up the changed variable.
    qputenv("TZ", "UTC");
    tzset();
    struct Case {
        const char* name;
        std::optional<QString> archivedAt;
        std::optional<QString> archiveAt;
        QString text;
    };
    // An archive time in the past field wins over a planned one, even if it can't be read: the
    // room is still archived and only the date is left out. An unreadable planned time counts as
    // no plan.
    const Case cases[] = {
        {"archived", u"2026-03-01T08:05:00Z"_s, std::nullopt,
         u"已於 2026/03/01 08:05 封存，訊息仍可查看，但不能再發言"_s},
        {"archived at an unreadable time", u"soon"_s, u"2026-04-01T00:00:00Z"_s,
         u"已封存，訊息仍可查看，但不能再發言"_s},
        {"planned", std::nullopt, u"2026-04-01T09:30:00Z"_s, u"將於 2026/04/01 09:30 自動封存"_s},
        {"planned at an unreadable time", std::nullopt, u"x"_s, u"永久，不會自動封存"_s},
        {"permanent", std::nullopt, std::nullopt, u"永久，不會自動封存"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = listRoom(MirtRoomType::group, 0, 0);
        r.archivedAt = c.archivedAt;
        r.archiveAt = c.archiveAt;
        EXPECT_EQ(mirtRoomArchiveText(r), c.text);
    }
    // The variable belongs to the whole process, so it is removed again before other tests run.
    qunsetenv("TZ");
    tzset();
}

TEST(ChatListFormat, TileMarksAndBadges) {
    const QString later = u"2026-03-11T00:00:00Z"_s;
    struct Case {
        const char* name;
        MirtRoomType type;
        qint64 unread, mentions;
        bool muted;
        std::optional<MirtNotifyMode> mode;
        MirtNotifyMode defaultMode;
        MirtRoomTileMarks marks;
    };
    using B = MirtUnreadBadgeSpec;
    const auto all = MirtNotifyMode::all;
    const auto mention = MirtNotifyMode::mention;
    // The marks are muted, mention-only and the badge. A mention-only room counts its mentions if
    // it has any, so 0 unread with 3 mentions shows 3. Muting goes first: with 2 unread and 3
    // mentions it shows 2, and with 0 unread it shows no badge, despite the mentions.
    const Case cases[] = {
        {"plain", MirtRoomType::group, 4, 0, false, {}, all, {false, false, B{4, false, false}}},
        {"nothing unread", MirtRoomType::group, 0, 0, false, {}, all, {false, false, std::nullopt}},
        {"muted with unread", MirtRoomType::group, 4, 0, true, {}, all, {true, false, B{4, true, false}}},
        {"mention-only without mentions", MirtRoomType::group, 4, 0, false, mention, all,
         {false, true, B{4, true, false}}},
        {"mention-only with mentions", MirtRoomType::group, 0, 3, false, mention, all,
         {false, true, B{3, false, true}}},
        {"by the default mode", MirtRoomType::group, 2, 1, false, {}, mention,
         {false, true, B{1, false, true}}},
        {"muted mention-only with unread", MirtRoomType::group, 2, 3, true, mention, all,
         {true, true, B{2, true, false}}},
        {"muted mention-only without unread", MirtRoomType::group, 0, 3, true, mention, all,
         {true, true, std::nullopt}},
        {"direct never mention-only", MirtRoomType::direct, 2, 1, false, mention, mention,
         {false, false, B{2, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = listRoom(c.type, c.unread, c.mentions);
        r.notifyMode = c.mode;
        if (c.muted) r.mutedUntil = later;
        EXPECT_EQ(mirtRoomTileMarks(r, kListNow, c.defaultMode), c.marks);
    }
}

}  // namespace

namespace {

TEST(CategoryChipOrder, ReorderCases) {
    // The -1 stands for the uncategorised chip, which can be moved like the others but is not a
    // stored category.
    const QList<qint64> order{7, -1, 3, 5};
    struct Case {
        const char* name;
        qint64 moved, target;
        QList<qint64> next;
        std::optional<MirtCategoryChipSplit> saved;
    };
    // The moved chip takes the target's old index. Moving 7 onto -1 removes 7 and puts it back at
    // index 1, giving -1, 7, 3, 5. The saved form lists the real categories without -1 and keeps
    // its position apart: 5, 7, -1, 3 becomes 5, 7, 3 with position 2.
    const Case cases[] = {
        {"uncategorised onto the last", -1, 5, {7, 3, 5, -1}, MirtCategoryChipSplit{{7, 3, 5}, 3}},
        {"towards the start", 5, 7, {5, 7, -1, 3}, MirtCategoryChipSplit{{5, 7, 3}, 2}},
        {"onto the uncategorised chip", 7, -1, {-1, 7, 3, 5}, MirtCategoryChipSplit{{7, 3, 5}, 0}},
        {"onto itself", 3, 3, order, std::nullopt},
        {"unknown moved id", 42, 3, order, std::nullopt},
        {"unknown target", 3, 42, order, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirtReorderCategoryIds(order, c.moved, c.target), c.next);
        // When nothing moves there is no value to save, as opposed to a value equal to the old
        // order.
        EXPECT_EQ(mirtReorderCategoryChips(order, c.moved, c.target), c.saved);
    }
    // An order without the uncategorised chip gives position 0, the same as having it in front.
    EXPECT_EQ(mirtSplitCategoryChipOrder({4, 2}), (MirtCategoryChipSplit{{4, 2}, 0}));
}

}  // namespace

namespace {

TEST(CategoryChipOrder, AutoScrollZones) {
    const QRectF bar(100, 200, 400, 40);  // right 500, bottom 240
    struct Case {
        const char* name;
        QPointF pointer;
        int direction;
    };
    // Each end has a 48 px zone: 452 is the first x that scrolls right, while 149 is already past
    // the left one. Vertically the zone reaches beyond the bar, as 24 px above and 20 px below
    // still scroll but 30 px below does not. Sideways it ends at the bar's edge.
    const Case cases[] = {
        {"20 px below, 10 px inside the right end", {490, 260}, 1},
        {"30 px below", {490, 270}, 0},
        {"24 px above the left zone", {120, 176}, -1},
        {"left edge itself", {100, 220}, -1},
        {"just past the left zone", {149, 220}, 0},
        {"right zone starts 48 px in", {452, 220}, 1},
        {"outside on the right", {501, 220}, 0},
        {"middle", {300, 220}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtChipAutoScrollDirection(c.pointer, bar), c.direction) << c.name;
    // Two 48 px zones don't fit side by side into 80 px. The pointer is exactly in the middle, and
    // left wins.
    EXPECT_EQ(mirtChipAutoScrollDirection({140, 10}, QRectF(100, 0, 80, 20)), -1);  // narrow bar
}

TEST(CategoryChipOrder, NameChecks) {
    const QList<MirtRoomCategoryView> categories = {{1, u"Work"_s, 0}, {2, u"家人"_s, 1}};
    struct Case {
        const char* name;
        QString text;
        // The category being renamed is left out of the duplicate check, so changing only the case
        // of its own name is allowed.
        std::optional<qint64> editing;
        std::optional<QString> error;
    };
    // The limit counts code points, not UTF-16 units. Nineteen characters and an emoji have a
    // QString size of 21 but count as 20 and pass; one more character is refused.
    const Case cases[] = {
        {"blank", u" \t\n "_s, std::nullopt, u"請輸入分類名稱"_s},
        {"twenty code points", u"一二三四五六七八九十一二三四五六七八九😀"_s, std::nullopt, std::nullopt},
        {"twenty-one", u"一二三四五六七八九十一二三四五六七八九十😀"_s, std::nullopt, u"分類名稱不可超過 20 字"_s},
        {"same name ignoring case and spaces", u"  work "_s, std::nullopt, u"已有同名的分類"_s},
        {"renaming to its own name", u"WORK"_s, 1, std::nullopt},
        {"renaming onto another", u"家人"_s, 1, u"已有同名的分類"_s},
        {"new", u"朋友  聚會"_s, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirtValidateCategoryName(c.text, categories, c.editing), c.error);
    }
}

}  // namespace
