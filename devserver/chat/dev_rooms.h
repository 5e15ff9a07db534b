#pragma once

#include "devserver/chat/dev_chat.h"

class DevRouter;
class DevSocketHub;
class DevViews;
class MirtClock;
struct MirtRoomView;
struct MirtRoomDetailRes;
struct MirtExternalMember;

// How a mute without end is kept and answered: a time in the year 9999, since clients read a
// mute from a time after now.
inline const QString kDevMutedForever = QStringLiteral("9999-12-31T23:59:59.000Z");

// The members' own room settings; the seed writes them before the routes exist.
void devEnsureRoomSettings(DevStore& store);
// What the seed links to a room from outside: the organisation of an official room and the
// members a project room has only in the project service.
void devPutRoomLinks(DevStore& store, qint64 roomId, const std::optional<QString>& officialOrg,
                     const QList<MirtExternalMember>& externalMembers);

// Managing rooms after their creation: a group's shared properties (name, picture, linked
// board, temporary state), each member's own settings for a room (mute, pin, hide, nickname,
// category, notifications), adding and removing members, and the room picture from an upload
// or from a member's own picture. Answers with the room as the caller sees it and sends every
// member whose view changed a "room" frame.
class DevRooms {
public:
    DevRooms(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

    // Lays the user's own settings, the room's board and its links over a room view.
    void overlay(MirtRoomView& room, qint64 userId);
    // A project room's external members.
    void overlay(MirtRoomDetailRes& detail);

private:
    DevResponse update(const DevCaller& caller, const DevRequest& request);
    DevResponse updateMine(const DevCaller& caller, const DevRequest& request);
    DevResponse addMembers(const DevCaller& caller, const DevRequest& request);
    DevResponse removeMember(const DevCaller& caller, const DevRequest& request);
    DevResponse uploadAvatar(const DevCaller& caller, const DevRequest& request);
    DevResponse avatarFromMember(const DevCaller& caller, const DevRequest& request);

    DevRoom memberRoom(const DevCaller& caller, const DevRequest& request);
    // A group the caller manages (owner or admin), open for changes.
    // A group the caller manages; an archived one only when the change is the unarchiving.
    DevRoom managedGroup(const DevCaller& caller, const DevRequest& request, bool unarchiving = false);
    void setAvatar(qint64 roomId, const std::optional<QString>& avatar);
    void sendRoom(qint64 roomId, const QList<qint64>& userIds);
    DevResponse answer(qint64 roomId, qint64 userId);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
    MirtClock& _clock;
};

// The largest room picture taken, and the types it may have.
inline constexpr qint64 kDevRoomAvatarMaxBytes = 5'242'880;
