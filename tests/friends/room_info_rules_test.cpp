// The room information screen's rules: who may do what, the header's texts and the values its
// settings send.
#include "features/room_info/room_info_rules.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// An archived room gets both the temporary flag and a past archivedAt. The rest keeps the view's
// defaults, so a room from here has no peerId, categoryId, mutedUntil or notifyMode until a test
// sets one.
MirtRoomView rulesRoom(MirtRoomType type, MirtMemberRole role, bool archived) {
    MirtRoomView room;
    room.id = 5;
    room.type = type;
    room.name = u"設計組"_s;
    room.myRole = role;
    if (archived) {
        room.temporary = true;
        room.archivedAt = u"2026-01-01T00:00:00.000Z"_s;
    }
    return room;
}

MirtMemberView rulesMember(qint64 id, QString name, MirtMemberRole role) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.role = role;
    return m;
}

TEST(RoomInfoRules, RightsByRoleTypeArchiveAndDetail) {
    using R = MirtMemberRole;
    using T = MirtRoomType;
    MirtRoomDetailRes plain;  // a value without canEditInfo or canAddMembers
    MirtRoomDetailRes refused;
    refused.canEditInfo = false;
    refused.canAddMembers = false;
    // canEditInfo stays unset here, so the granted row also shows that one given right leaves the
    // other to the role.
    MirtRoomDetailRes granted;
    granted.canAddMembers = true;
    // A null detail has two meanings, told apart by firstLoad: still loading when true, failed
    // before a value came when false.
    struct Case {
        const char* name;
        T type;
        R role;
        bool archived;
        bool firstLoad;
        const MirtRoomDetailRes* detail;
        RoomInfoRights want;  // editInfo, addMembers, manageTemporary, unarchive, leave
    };
    // A detail without rights falls back on the role: owner and admin add members, a plain member
    // does not, yet may edit the info. A refusal in the detail beats the role for those two rights
    // but leaves manageTemporary and leave alone. During the first load editInfo is held back even
    // from the owner, while addMembers already follows the role. Archiving takes away everything
    // except unarchive, which owner and admin get. Direct and project rooms give none of the five,
    // even to an owner.
    const Case cases[] = {
        {"owner, value without rights", T::group, R::owner, false, false, &plain, {true, true, true, false, true}},
        {"admin, value without rights", T::group, R::admin, false, false, &plain, {true, true, true, false, true}},
        {"member, value without rights", T::group, R::member, false, false, &plain, {true, false, false, false, true}},
        {"member granted adding", T::group, R::member, false, false, &granted, {true, true, false, false, true}},
        {"owner refused by the detail", T::group, R::owner, false, false, &refused, {false, false, true, false, true}},
        {"owner, first load", T::group, R::owner, false, true, nullptr, {false, true, true, false, true}},
        {"member, failed before any value", T::group, R::member, false, false, nullptr, {true, false, false, false, true}},
        {"owner, archived", T::group, R::owner, true, false, &plain, {false, false, false, true, false}},
        {"admin, archived", T::group, R::admin, true, false, &plain, {false, false, false, true, false}},
        {"member, archived", T::group, R::member, true, false, &plain, {false, false, false, false, false}},
        {"direct", T::direct, R::owner, false, false, &plain, {false, false, false, false, false}},
        {"companion project room", T::quillow, R::owner, false, false, &plain, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        // Puts the row's name into a failure, since many rows differ in just one flag.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(roomInfoRights(rulesRoom(c.type, c.role, c.archived), c.firstLoad, c.detail), c.want);
    }
    // A group bridged to the companion service is managed there.
    auto bridged = rulesRoom(T::group, R::owner, false);
    // An empty bridge is enough: its presence decides, not its content. The same owner without it
    // has manageTemporary in the first row above.
    bridged.bridge = MirtRoomBridge{};
    EXPECT_FALSE(canManageTemporaryRoom(bridged));
}

TEST(RoomInfoRules, WhoMayBeRemoved) {
    using R = MirtMemberRole;
    // My own id is 1 in each call below, so a target of 1 is me.
    struct Case {
        R me;
        bool archived;
        qint64 target;
        R targetRole;
        bool want;
    };
    // The owner may remove admins and members, an admin just members, and a member nobody. An
    // archived room refuses even its owner.
    const Case cases[] = {
        {R::owner, false, 2, R::admin, true},   {R::owner, false, 2, R::member, true},
        {R::owner, false, 1, R::owner, false},  // me
        {R::admin, false, 2, R::member, true},  {R::admin, false, 2, R::admin, false},
        {R::admin, false, 2, R::owner, false},  {R::member, false, 2, R::member, false},
        {R::owner, true, 2, R::member, false},
    };
    for (const auto& c : cases) {
        const auto room = rulesRoom(MirtRoomType::group, c.me, c.archived);
        EXPECT_EQ(canKickMember(room, 1, rulesMember(c.target, u"x"_s, c.targetRole)), c.want)
            << int(c.me) << c.archived << c.target << int(c.targetRole);
    }
    // The second row allows this same pair in a group, so here it is the direct type that refuses.
    EXPECT_FALSE(canKickMember(rulesRoom(MirtRoomType::direct, R::owner, false), 1, rulesMember(2, u"x"_s, R::member)));
}

TEST(RoomInfoRules, PlacesLeftForNewMembers) {
    struct Case {
        qint64 memberCount;
        int loaded;
        int want;
    };
    // The results fit a limit of 500 less the larger of the stored count and the loaded list. A
    // count of 498 with 3 loaded leaves 2; a stale count of 2 with 4 loaded leaves 496, not 498; a
    // count of 0 with 3 loaded leaves 497.
    for (const auto& c : {Case{500, 3, 0}, Case{498, 3, 2}, Case{0, 3, 497}, Case{2, 4, 496}}) {
        auto room = rulesRoom(MirtRoomType::group, MirtMemberRole::owner, false);
        room.memberCount = c.memberCount;
        QList<MirtMemberView> members;
        for (int i = 0; i < c.loaded; ++i) members << rulesMember(i + 1, u"x"_s, MirtMemberRole::member);
        EXPECT_EQ(roomAddMemberPlaces(room, members), c.want) << c.memberCount << " " << c.loaded;
    }
}

TEST(RoomInfoRules, MuteValues) {
    // The zone is eight hours ahead, so local time and UTC give different texts. Eight hours on it
    // is 07:30 on 2 May locally, but still 23:30 on 1 May in the UTC value that is sent.
    const QDateTime now(QDate(2026, 5, 1), QTime(23, 30), QTimeZone(8 * 3600));
    EXPECT_EQ(roomMuteUntil(RoomMuteOption::hour1, now), u"2026-05-01T16:30:00.000Z"_s);  // 15:30 UTC + 1 h
    EXPECT_EQ(roomMuteUntil(RoomMuteOption::hour8, now), u"2026-05-01T23:30:00.000Z"_s);
    EXPECT_EQ(roomMuteUntil(RoomMuteOption::forever, now), u"forever"_s);
    // Sending and reading differ: the word "forever" goes out, and a date in year 9999 comes back.
    // The word itself is therefore not read as a forever mute, nor is a merely distant date.
    EXPECT_TRUE(isForeverMute(u"9999-12-31T23:59:59.000Z"_s));
    EXPECT_FALSE(isForeverMute(u"2099-12-31T23:59:59Z"_s));
    EXPECT_FALSE(isForeverMute(u"forever"_s));
    EXPECT_FALSE(isForeverMute(std::nullopt));

    auto room = rulesRoom(MirtRoomType::group, MirtMemberRole::member, false);
    EXPECT_EQ(roomMuteSubtitle(room, now), u"有新訊息時通知"_s);
    room.mutedUntil = u"9999-12-31T23:59:59.000Z"_s;
    EXPECT_EQ(roomMuteSubtitle(room, now), u"永久靜音"_s);
    // It is 15:30 UTC now, so this mute ended half an hour ago. The value is still set, but the
    // room reads as not muted.
    room.mutedUntil = u"2026-05-01T15:00:00.000Z"_s;  // past
    EXPECT_EQ(roomMuteSubtitle(room, now), u"有新訊息時通知"_s);
}

TEST(RoomInfoRules, NotifyOptions) {
    // The second argument is the default mode. It shows up in the follow label alone; the other
    // two calls pass a mode that differs from the option to prove it is ignored there.
    EXPECT_EQ(roomNotifyOptionLabel(RoomNotifyOption::follow, MirtNotifyMode::mention), u"跟隨預設（目前：只有被 tag）"_s);
    EXPECT_EQ(roomNotifyOptionLabel(RoomNotifyOption::all, MirtNotifyMode::mention), u"所有訊息"_s);
    EXPECT_EQ(roomNotifyOptionLabel(RoomNotifyOption::mention, MirtNotifyMode::all), u"只有被 tag"_s);
    auto room = rulesRoom(MirtRoomType::group, MirtMemberRole::member, false);
    // An unset notifyMode means following the default.
    EXPECT_EQ(roomNotifyOptionOf(room), RoomNotifyOption::follow);
    room.notifyMode = MirtNotifyMode::mention;
    EXPECT_EQ(roomNotifyOptionOf(room), RoomNotifyOption::mention);
}

TEST(RoomInfoRules, NicknameCountsCodePoints) {
    const QString flag = u"🇹🇼"_s;  // one character, two code points
    struct Case {
        QString text;
        bool ok;
    };
    // Spaces at both ends are trimmed before counting, so 44 characters with 40 inside pass.
    // Spaces alone pass too, because an empty nickname is how one is cleared.
    const Case cases[] = {
        {u"阿"_s.repeated(40), true},
        {u"  "_s + u"阿"_s.repeated(40) + u"  "_s, true},
        {u"阿"_s.repeated(41), false},
        {flag + u"阿"_s.repeated(39), false},  // 40 characters, 41 code points
        {u"   "_s, true},
    };
    for (const auto& c : cases) {
        // validateNickname returns the error text, or no value when the nickname is acceptable.
        EXPECT_EQ(!validateNickname(c.text).has_value(), c.ok) << c.text.toStdString();
        if (!c.ok) {
            EXPECT_EQ(*validateNickname(c.text), u"暱稱不可超過 40 字"_s);
        }
    }
}

TEST(RoomInfoRules, MembersCountPeerAndKindLine) {
    using R = MirtMemberRole;
    // Role comes before name: owner, admin, then members. By name alone the ids would come out as
    // 5, 3, 1, 4, 2.
    const auto sorted = sortRoomMembers({rulesMember(4, u"b"_s, R::member), rulesMember(3, u"Z"_s, R::admin),
                                         rulesMember(1, u"a"_s, R::member), rulesMember(2, u"y"_s, R::owner),
                                         rulesMember(5, u"B"_s, R::member)});
    QList<qint64> ids;
    for (const auto& m : sorted) ids << m.id;
    EXPECT_EQ(ids, (QList<qint64>{2, 3, 5, 1, 4}));  // "B" < "a" < "b" by code units

    auto group = rulesRoom(MirtRoomType::group, R::member, false);
    // A stored count of 0 gives way to the seven loaded members. The 12 set below stands, although
    // just seven are loaded.
    group.memberCount = 0;
    QList<MirtMemberView> seven;
    for (int i = 0; i < 7; ++i) seven << rulesMember(i + 1, u"m"_s, R::member);
    EXPECT_EQ(roomKindLine(group, roomMemberCountShown(group, seven)), u"群組・7 位成員"_s);
    group.memberCount = 12;
    EXPECT_EQ(roomKindLine(group, roomMemberCountShown(group, seven)), u"群組・12 位成員"_s);
    EXPECT_EQ(roomKindLine(rulesRoom(MirtRoomType::quillow, R::member, false), 3), u"Quillow 專案・3 位成員"_s);
    EXPECT_EQ(roomKindLine(rulesRoom(MirtRoomType::unknown, R::member, false), 3), u"聊天室・3 位成員"_s);
    // A direct room's line leaves the count out, even though one is passed.
    EXPECT_EQ(roomKindLine(rulesRoom(MirtRoomType::direct, R::member, false), 2), u"私聊"_s);

    auto direct = rulesRoom(MirtRoomType::direct, R::member, false);
    const QList<MirtMemberView> pair = {rulesMember(1, u"我"_s, R::member), rulesMember(9, u"他"_s, R::member)};
    EXPECT_EQ(roomPeer(direct, pair, 1)->id, 9);  // no peerId: the first who is not me
    // A set peerId decides by itself, even when it is my own id.
    direct.peerId = 1;
    EXPECT_EQ(roomPeer(direct, pair, 1)->id, 1);
    // An id that is not in the list gives no peer; the search does not fall back to the first
    // other member.
    direct.peerId = 77;
    EXPECT_FALSE(roomPeer(direct, pair, 1));
}

TEST(RoomInfoRules, LeaveAndHideTexts) {
    auto room = rulesRoom(MirtRoomType::group, MirtMemberRole::owner, false);
    EXPECT_EQ(roomLeaveText(room), u"你是群組擁有者，退出後會移交給其他成員。確定要退出「設計組」嗎？"_s);
    // Admins and members share one text, without the handover that the owner is warned about.
    for (const auto role : {MirtMemberRole::admin, MirtMemberRole::member}) {
        room.myRole = role;
        EXPECT_EQ(roomLeaveText(room), u"退出後將不會再收到這個群組的訊息。確定要退出「設計組」嗎？"_s);
    }
    EXPECT_EQ(roomHideConfirmText(room), u"隱藏後聊天室會從列表移除，有新訊息時會再出現。"_s);
    // archivedAt alone switches the text, as temporary is not set on this room. The confirmation
    // then repeats the tile's subtitle word for word.
    room.archivedAt = u"2026-01-01T00:00:00.000Z"_s;
    EXPECT_EQ(roomHideConfirmText(room), roomHideSubtitle(room));
    EXPECT_TRUE(roomHideSubtitle(room).startsWith(u"聊天會從列表隱藏。此群組已封存"_s));
}

TEST(RoomInfoRules, CategoryName) {
    auto room = rulesRoom(MirtRoomType::group, MirtMemberRole::member, false);
    // With id 3 as the sole category, an unset id and an unknown id both end up under the same
    // "uncategorised" name.
    const QList<MirtRoomCategoryView> categories = {{.id = 3, .name = u"專案"_s, .sort = 0}};
    EXPECT_EQ(roomCategoryName(room, categories), u"未分類"_s);
    room.categoryId = 3;
    EXPECT_EQ(roomCategoryName(room, categories), u"專案"_s);
    room.categoryId = 4;  // a category that is gone
    EXPECT_EQ(roomCategoryName(room, categories), u"未分類"_s);
}

}  // namespace
