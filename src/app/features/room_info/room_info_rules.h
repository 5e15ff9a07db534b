#pragma once

#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/mirt_room_detail.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The rules of the room information screen: what a user may do in a room, how the header reads,
// and the values its settings send. Pure functions.

enum class RoomMuteOption { hour1, hour8, forever };
inline constexpr RoomMuteOption kRoomMuteOptions[] = {RoomMuteOption::hour1, RoomMuteOption::hour8,
                                                      RoomMuteOption::forever};
QString roomMuteOptionName(RoomMuteOption option);   // "hour1", "hour8", "forever"
QString roomMuteOptionLabel(RoomMuteOption option);  // "1 小時", "8 小時", "永久"
// "forever", or now in UTC plus the duration with milliseconds and a final "Z".
QString roomMuteUntil(RoomMuteOption option, const QDateTime& now);
// A mute ending in year 9999 or later; false when absent or not a time.
bool isForeverMute(const std::optional<QString>& mutedUntil);
// "永久靜音", "靜音至 yyyy/MM/dd HH:mm" (local time) or "有新訊息時通知".
QString roomMuteSubtitle(const MirtRoomView& room, const QDateTime& now);

enum class RoomNotifyOption { follow, all, mention };
inline constexpr RoomNotifyOption kRoomNotifyOptions[] = {RoomNotifyOption::follow, RoomNotifyOption::all,
                                                          RoomNotifyOption::mention};
QString roomNotifyOptionName(RoomNotifyOption option);
// "所有訊息" or "只有被 tag".
QString mirtNotifyModeLabel(MirtNotifyMode mode);
// follow reads "跟隨預設（目前：<the default's label>）".
QString roomNotifyOptionLabel(RoomNotifyOption option, MirtNotifyMode defaultMode);
std::optional<MirtNotifyMode> roomNotifyOptionMode(RoomNotifyOption option);
RoomNotifyOption roomNotifyOptionOf(const MirtRoomView& room);

// "暱稱不可超過 40 字" past 40 code points once trimmed.
std::optional<QString> validateNickname(const QString& text);

// Owners, then admins, then everyone else; by name in code units within a rank.
QList<MirtMemberView> sortRoomMembers(QList<MirtMemberView> members);
// memberCount when at least 1, else the loaded members.
qint64 roomMemberCountShown(const MirtRoomView& room, const QList<MirtMemberView>& members);
// The member with the room's peerId, else the first who is not me.
std::optional<MirtMemberView> roomPeer(const MirtRoomView& room, const QList<MirtMemberView>& sorted, qint64 myId);
// "私聊", or "群組"/"Quillow 專案"/"聊天室" + "・<n> 位成員".
QString roomKindLine(const MirtRoomView& room, qint64 memberCount);
// The hide tile's subtitle and its confirmation: an archived room's text says nothing will bring
// it back.
QString roomHideSubtitle(const MirtRoomView& room);
QString roomHideConfirmText(const MirtRoomView& room);
// The leave confirmation: the owner's speaks of handing the group over.
QString roomLeaveText(const MirtRoomView& room);
// The effective category's name, or "未分類".
QString roomCategoryName(const MirtRoomView& room, const QList<MirtRoomCategoryView>& categories);

// What the screen offers; the server still decides every change.
struct RoomInfoRights {
    bool editInfo = false;
    bool addMembers = false;
    bool manageTemporary = false;
    bool unarchive = false;
    bool leave = false;
    bool operator==(const RoomInfoRights&) const = default;
};
// firstLoad: the detail is loading with no value yet; detail: its value, if any.
RoomInfoRights roomInfoRights(const MirtRoomView& room, bool firstLoad, const MirtRoomDetailRes* detail);
bool canKickMember(const MirtRoomView& room, qint64 myId, const MirtMemberView& member);

inline constexpr int kRoomMaxMembers = 500;
// How many more people the group takes: the limit less memberCount or the loaded list, whichever
// is larger.
int roomAddMemberPlaces(const MirtRoomView& room, const QList<MirtMemberView>& members);
bool canManageTemporaryRoom(const MirtRoomView& room);
bool canUnarchiveRoom(const MirtRoomView& room);
