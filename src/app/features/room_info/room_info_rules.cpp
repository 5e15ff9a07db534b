/*
 * Works out what the room information screen may offer and what it says, from the room, its
 * members and the time handed in. Nothing is stored or fetched here, so the same input gives the
 * same answer apart from how times are formatted. roomInfoRights() gathers the rights that concern
 * the room as a whole, while canKickMember() is asked for one member at a time. The mute and
 * notification options are turned into names, labels and the values to send, and a room's stored
 * values are turned back into options and subtitles.
 */
#include "features/room_info/room_info_rules.h"

#include "features/chat/views/chat_format.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/group/temporary_room_fields.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool roomIsManager(MirtMemberRole role) { return role == MirtMemberRole::owner || role == MirtMemberRole::admin; }

// The lower rank is listed first. Every role other than owner and admin shares rank 2, so those
// members are ordered by name alone.
int roomRoleRank(MirtMemberRole role) {
    switch (role) {
        case MirtMemberRole::owner: return 0;
        case MirtMemberRole::admin: return 1;
        default: return 2;
    }
}

}  // namespace

QString roomMuteOptionName(RoomMuteOption option) {
    switch (option) {
        case RoomMuteOption::hour1: return u"hour1"_s;
        case RoomMuteOption::hour8: return u"hour8"_s;
        // Leaves the switch for the return below it, which also answers for a value outside the
        // enum. The other option functions here are built the same way.
        case RoomMuteOption::forever: break;
    }
    return u"forever"_s;
}

QString roomMuteOptionLabel(RoomMuteOption option) {
    switch (option) {
        case RoomMuteOption::hour1: return u"1 小時"_s;
        case RoomMuteOption::hour8: return u"8 小時"_s;
        case RoomMuteOption::forever: break;
    }
    return u"永久"_s;
}

// Timed options are counted in UTC: at 10:00 in UTC+8, eight hours gives 10:00 UTC. The lasting
// mute is sent as a word, not as a time.
QString roomMuteUntil(RoomMuteOption option, const QDateTime& now) {
    switch (option) {
        case RoomMuteOption::hour1: return mirtArchiveAtWire(now.toUTC().addSecs(3600));
        case RoomMuteOption::hour8: return mirtArchiveAtWire(now.toUTC().addSecs(8 * 3600));
        case RoomMuteOption::forever: break;
    }
    return u"forever"_s;
}

bool isForeverMute(const std::optional<QString>& mutedUntil) {
    if (!mutedUntil) return false;
    const auto at = mirtParseTime(*mutedUntil);
    // The year is read in UTC: 9999-12-31T23:59:59Z counts as lasting, 2030 does not. A missing or
    // unreadable time counts as not lasting.
    return at && at->toUTC().date().year() >= 9999;
}

QString roomMuteSubtitle(const MirtRoomView& room, const QDateTime& now) {
    // Tested first, so a mute that has run out reads as notifications being on. The last line
    // relies on it too: it dereferences the stored time and its parsed form untested, so isMuted()
    // must be true only when both exist.
    if (!room.isMuted(now)) return u"有新訊息時通知"_s;
    if (isForeverMute(room.mutedUntil)) return u"永久靜音"_s;
    return u"靜音至 "_s + mirtArchiveTimeLabel(*mirtParseTime(*room.mutedUntil));
}

QString roomNotifyOptionName(RoomNotifyOption option) {
    switch (option) {
        case RoomNotifyOption::follow: return u"follow"_s;
        case RoomNotifyOption::all: return u"all"_s;
        case RoomNotifyOption::mention: break;
    }
    return u"mention"_s;
}

QString mirtNotifyModeLabel(MirtNotifyMode mode) {
    return mode == MirtNotifyMode::mention ? u"只有被 tag"_s : u"所有訊息"_s;
}

QString roomNotifyOptionLabel(RoomNotifyOption option, MirtNotifyMode defaultMode) {
    const auto mode = roomNotifyOptionMode(option);
    if (mode) return mirtNotifyModeLabel(*mode);
    // Following has no mode of its own, so the label names the default in force: with mention as
    // default it reads "跟隨預設（目前：只有被 tag）".
    return u"跟隨預設（目前："_s + mirtNotifyModeLabel(defaultMode) + u"）"_s;
}

std::optional<MirtNotifyMode> roomNotifyOptionMode(RoomNotifyOption option) {
    switch (option) {
        case RoomNotifyOption::follow: return std::nullopt;
        case RoomNotifyOption::all: return MirtNotifyMode::all;
        case RoomNotifyOption::mention: break;
    }
    return MirtNotifyMode::mention;
}

// The reverse of roomNotifyOptionMode(): no stored mode means following the default. Keep the two
// in step when adding an option.
RoomNotifyOption roomNotifyOptionOf(const MirtRoomView& room) {
    if (!room.notifyMode) return RoomNotifyOption::follow;
    return *room.notifyMode == MirtNotifyMode::mention ? RoomNotifyOption::mention : RoomNotifyOption::all;
}

std::optional<QString> validateNickname(const QString& text) {
    // Counts code points, not UTF-16 units: 40 emoji of one code point each pass although
    // QString's size() gives 80. Spaces at the ends are not counted, and an empty nickname is
    // accepted.
    if (QStringView(text.trimmed()).toUcs4().size() > 40) return u"暱稱不可超過 40 字"_s;
    return std::nullopt;
}

QList<MirtMemberView> sortRoomMembers(QList<MirtMemberView> members) {
    // Stable, so members with the same role and name keep the order they came in. Capitals precede
    // small letters: "Zoe" comes before "amy".
    std::stable_sort(members.begin(), members.end(), [](const MirtMemberView& a, const MirtMemberView& b) {
        const int ra = roomRoleRank(a.role);
        const int rb = roomRoleRank(b.role);
        if (ra != rb) return ra < rb;
        // QString's < compares UTF-16 code units.
        return a.name < b.name;
    });
    return members;
}

qint64 roomMemberCountShown(const MirtRoomView& room, const QList<MirtMemberView>& members) {
    // A count below 1 is taken as not given, and the length of the list is used instead.
    return room.memberCount >= 1 ? room.memberCount : members.size();
}

std::optional<MirtMemberView> roomPeer(const MirtRoomView& room, const QList<MirtMemberView>& sorted, qint64 myId) {
    for (const auto& m : sorted) {
        // With a peerId only that member will do, and the result is empty if the list lacks them.
        // Without one, the first member other than the viewer is taken, so the list's order
        // matters.
        if (room.peerId ? m.id == *room.peerId : m.id != myId) return m;
    }
    return std::nullopt;
}

QString roomKindLine(const MirtRoomView& room, qint64 memberCount) {
    QString type;
    switch (room.type) {
        // Returns at once, as a private chat shows no member count; a group of five gives "群組・5
        // 位成員".
        case MirtRoomType::direct: return u"私聊"_s;
        case MirtRoomType::group: type = u"群組"_s; break;
        case MirtRoomType::quillow: type = u"Quillow 專案"_s; break;
        default: type = u"聊天室"_s; break;
    }
    return type + u"・"_s + QString::number(memberCount) + u" 位成員"_s;
}

namespace {
const char16_t kRoomArchivedHide[] =
    u"聊天會從列表隱藏。此群組已封存，不會再有新訊息讓它重新出現；之後要查看請用搜尋找回，或請管理者解除封存。";
}  // namespace

QString roomHideSubtitle(const MirtRoomView& room) {
    return room.archivedAt ? QString::fromUtf16(kRoomArchivedHide) : u"從列表移除，有新訊息時會再出現"_s;
}

QString roomHideConfirmText(const MirtRoomView& room) {
    return room.archivedAt ? QString::fromUtf16(kRoomArchivedHide) : u"隱藏後聊天室會從列表移除，有新訊息時會再出現。"_s;
}

QString roomLeaveText(const MirtRoomView& room) {
    const QString tail = u"確定要退出「"_s + room.name + u"」嗎？"_s;
    if (room.myRole == MirtMemberRole::owner) return u"你是群組擁有者，退出後會移交給其他成員。"_s + tail;
    return u"退出後將不會再收到這個群組的訊息。"_s + tail;
}

QString roomCategoryName(const MirtRoomView& room, const QList<MirtRoomCategoryView>& categories) {
    QSet<qint64> ids;
    for (const auto& c : categories) ids.insert(c.id);
    return mirtCategoryName(mirtEffectiveCategoryId(room, ids), categories).value_or(u"未分類"_s);
}

RoomInfoRights roomInfoRights(const MirtRoomView& room, bool firstLoad, const MirtRoomDetailRes* detail) {
    const bool group = room.type == MirtRoomType::group;
    const bool archived = room.archivedAt.has_value();
    RoomInfoRights rights;
    // Editing is allowed unless the detail says no, but not during the first load, when that
    // answer is still to come.
    rights.editInfo = group && !archived && !firstLoad && (!detail || detail->canEditInfo.value_or(true));
    rights.addMembers = group && !archived &&
                        (detail && detail->canAddMembers ? *detail->canAddMembers : roomIsManager(room.myRole));
    rights.manageTemporary = canManageTemporaryRoom(room);
    rights.unarchive = canUnarchiveRoom(room);
    rights.leave = group && !archived;
    return rights;
}

bool canKickMember(const MirtRoomView& room, qint64 myId, const MirtMemberView& member) {
    if (room.type != MirtRoomType::group || !roomIsManager(room.myRole) || room.archivedAt) return false;
    if (member.id == myId || member.role == MirtMemberRole::owner) return false;
    // Reached only by owners and admins, for someone else who is not the owner. An owner may
    // remove anyone left; an admin may remove plain members but not another admin.
    return room.myRole == MirtMemberRole::owner || member.role != MirtMemberRole::admin;
}

int roomAddMemberPlaces(const MirtRoomView& room, const QList<MirtMemberView>& members) {
    // Takes the larger count, so members absent from the list still use up places: with a
    // memberCount of 12 and 10 listed, 12 are subtracted. The result can be negative, so callers
    // must test for zero or less.
    return kRoomMaxMembers - static_cast<int>(std::max<qint64>(room.memberCount, members.size()));
}

bool canManageTemporaryRoom(const MirtRoomView& room) {
    return room.type == MirtRoomType::group && !room.isQuillow() && roomIsManager(room.myRole) && !room.archivedAt;
}

// Needs the room to be archived, where the other manager rights need it not to be, so unarchiving
// is never offered beside leaving or adding members.
bool canUnarchiveRoom(const MirtRoomView& room) {
    return room.type == MirtRoomType::group && roomIsManager(room.myRole) && room.archivedAt.has_value();
}
