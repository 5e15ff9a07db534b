/*
 * Checks the room record and the decisions made from it: whether a room is muted, whether it stays
 * quiet, whether it belongs to the companion service and whether it shows the temporary badge. The
 * reading tests come first and settle how absent, null and unknown values end up in the record.
 * The decision tests then build rooms from short JSON and judge time against one fixed moment, so
 * their results do not depend on the clock.
 */
#include "features/chat/models/mirt_room.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtRoomView room(const char* json) { return MirtRoomView::fromJson(jsonObject(json)); }

// The shared current time for the mute and quiet checks; the deadlines below are chosen around
// noon UTC and must move with it.
const QDateTime kRoomNow = QDateTime::fromString(u"2024-05-01T12:00:00Z"_s, Qt::ISODate);

TEST(Room, MinimalObjectReadsDefaultsAndWritesAll26Keys) {
    // The id and the type are enough to read a room.
    const auto r = room(R"({"id":3,"type":"group"})");
    MirtRoomView expected;
    expected.id = 3;
    expected.type = MirtRoomType::group;
    EXPECT_EQ(r, expected);
    // Without a read position the record holds the text "0", not an empty string or null.
    EXPECT_EQ(r.lastReadId, u"0"_s);
    // Pins both the key order and the kind of emptiness: hidden is written as null when unknown,
    // while temporary is written as false.
    EXPECT_EQ(mirtJsonText(r.toJson()),
              QByteArray(R"({"id":3,"type":"group","name":"","avatar":null,"peerId":null,)"
                         R"("memberCount":0,"boardId":null,"lastMessage":null,"lastMessageAt":null,)"
                         R"("unread":0,"mentionUnread":0,"myRole":"member","mutedUntil":null,)"
                         R"("notifyMode":null,"pinnedAt":null,"lastReadId":"0","nickname":null,)"
                         R"("peerName":null,"hidden":null,"categoryId":null,"bridge":null,)"
                         R"("temporary":false,"archiveAt":null,"archivedAt":null,"official":null,)"
                         R"("bugReport":null})"));
}

TEST(Room, ReadingTable) {
    expectReadTable("room_cases.json",
                    [](const QJsonValue& json) { return readBack(MirtRoomView::fromJson(json)); });
}

TEST(Room, ReadingDetails) {
    EXPECT_EQ(room(R"({"id":3,"type":"channel"})").type, MirtRoomType::unknown);
    // A type of the wrong JSON kind is treated like an unknown name and does not throw.
    EXPECT_EQ(room(R"({"id":3,"type":7})").type, MirtRoomType::unknown);
    EXPECT_EQ(room(R"({"id":12.7,"type":"group"})").id, 12);
    const auto odd = room(R"({"id":3,"type":"group","myRole":"god","notifyMode":"loud","name":null})");
    // An unrecognised role falls back to plain member, so it gives no extra standing in the room.
    EXPECT_EQ(odd.myRole, MirtMemberRole::member);
    // Ends as no mode, not as all, so the default passed to isQuiet can still apply.
    EXPECT_EQ(odd.notifyMode, std::nullopt);
    EXPECT_EQ(odd.name, u""_s);
    EXPECT_EQ(room(R"({"id":3,"type":"group","hidden":null})"), room(R"({"id":3,"type":"group"})"));
    // An empty object still means that a bridge is present, with its defaults; null or a missing
    // key would leave the room without one.
    EXPECT_EQ(room(R"({"id":3,"type":"group","bridge":{}})").bridge, MirtRoomBridge{});
}

TEST(Room, RoundTripEqualityAndHash) {
    const auto full = MirtRoomView::fromJson(loadFixture("room_full.json"));
    // The next line reads through the optional, so the test must stop if the fixture has no last
    // message.
    ASSERT_TRUE(full.lastMessage.has_value());
    EXPECT_EQ(full.lastMessage->text, u"明天見"_s);
    const auto again = MirtRoomView::fromJson(mirtToJsonValue(full.toJson()));
    EXPECT_EQ(again, full);
    EXPECT_EQ(qHash(again), qHash(full));

    auto otherReport = full;
    // Changes a value inside the nested report of a copy, so equality has to look into that
    // object.
    otherReport.bugReport->insert(u"canView"_s, false);
    EXPECT_NE(otherReport, full);
    // Key order in the received text does not matter.
    EXPECT_EQ(room(R"({"type":"group","name":"a","id":3})"), room(R"({"id":3,"name":"a","type":"group"})"));
}

TEST(Room, MuteAndQuietTable) {
    // The mute ends at its deadline: equal to now is no longer muted, one second later still is.
    EXPECT_FALSE(mirtMutedAt(u"2024-05-01T12:00:00Z"_s, kRoomNow));
    EXPECT_TRUE(mirtMutedAt(u"2024-05-01T12:00:01Z"_s, kRoomNow));
    // 20:00:01 at +08:00 is 12:00:01 UTC, one second ahead of now.
    EXPECT_TRUE(mirtMutedAt(u"2024-05-01T20:00:01+08:00"_s, kRoomNow));
    // Not a date, so it does not mute here, although the my-room body can carry the same word in
    // mutedUntil.
    EXPECT_FALSE(mirtMutedAt(u"forever"_s, kRoomNow));
    EXPECT_FALSE(mirtMutedAt(std::nullopt, kRoomNow));

    const auto direct = room(R"({"id":1,"type":"direct","notifyMode":"mention"})");
    const auto group = room(R"({"id":2,"type":"group"})");
    const auto groupAll = room(R"({"id":3,"type":"group","notifyMode":"all"})");
    auto muted = direct;
    // One hour after the fixed now, so the mute is still running.
    muted.mutedUntil = u"2024-05-01T13:00:00Z"_s;
    const struct {
        const char* why;
        MirtRoomView room;
        // The default used when a room has no mode of its own. A group without a mode is quiet
        // under mention, but a group set to all ignores that default.
        std::optional<MirtNotifyMode> fallback;
        // Mention-only makes groups quiet but not direct rooms, which need a running mute. With
        // neither mode nor default, a group is not quiet.
        bool quiet;
    } cases[] = {
        {"direct room asking mentions only, not muted", direct, MirtNotifyMode::mention, false},
        {"group without mode, default mention", group, MirtNotifyMode::mention, true},
        {"group without mode, default all", group, MirtNotifyMode::all, false},
        {"group without mode or default", group, std::nullopt, false},
        {"group with all, default mention", groupAll, MirtNotifyMode::mention, false},
        {"muted direct room", muted, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.room.isQuiet(kRoomNow, c.fallback), c.quiet);
    }
}

TEST(Room, CompanionServiceAndBadge) {
    EXPECT_TRUE(room(R"({"id":1,"type":"quillow"})").isQuillow());
    // A bridge that names no kind counts as this service, even on an ordinary group; naming
    // another kind, as in the next case, does not.
    EXPECT_TRUE(room(R"({"id":1,"type":"group","bridge":{}})").isQuillow());
    EXPECT_FALSE(room(R"({"id":1,"type":"group","bridge":{"kind":"mail"}})").isQuillow());
    EXPECT_FALSE(room(R"({"id":1,"type":"group"})").isQuillow());

    // Either archivedAt or temporary is enough, and archivedAt is not checked for being a real
    // date: "t" will do.
    EXPECT_TRUE(room(R"({"id":1,"type":"group","archivedAt":"t"})").showsTemporaryBadge());
    EXPECT_TRUE(room(R"({"id":1,"type":"group","temporary":true})").showsTemporaryBadge());
    EXPECT_FALSE(room(R"({"id":1,"type":"group"})").showsTemporaryBadge());
}

}  // namespace
