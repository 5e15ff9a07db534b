/*
 * Describes what one room-detail response holds, as plain structs whose mirtRecord functions pair
 * each JSON key with a member. The response nests the room, its members, pinned and to-do messages
 * and external members, so reading it reads those records in turn. A member can be turned into a
 * plain user record through user().
 */
#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// A room's detail: the room with its members, pins, to-dos and the user's rights in it.

struct MirtMemberView {
    // The one key of a member that must be present; the others fall back to the initialisers
    // below.
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> avatar;
    // Separate from the online flag below: a default member has state online while its online flag
    // is false.
    MirtUserState state = MirtUserState::online;
    QString statusText;
    bool online = false;
    // An unrecognised role also reads as member, so a new role name from the server does not make
    // someone owner or admin here.
    MirtMemberRole role = MirtMemberRole::member;
    bool isGuest = false;
    // Kept as text, with "0" standing in when no read position was sent.
    QString lastReadId = QStringLiteral("0");
    // None is kept apart from false for this and canBeAdmin, unlike isGuest, where a key left out
    // reads as false.
    std::optional<bool> isStaff;
    std::optional<bool> canBeAdmin;

    static auto mirtRecord() {
        using F = MirtMemberView;
        // A member added to the struct must be listed here as well, or it is neither read nor
        // written.
        return mirt::record(u"MirtMemberView", mirt::required(u"id", &F::id),
                            mirt::field(u"name", &F::name), mirt::field(u"email", &F::email),
                            mirt::field(u"avatar", &F::avatar),
                            mirt::field(u"state", &F::state).orElse<MirtUserState::online>(),
                            mirt::field(u"statusText", &F::statusText),
                            mirt::field(u"online", &F::online),
                            mirt::field(u"role", &F::role).orElse<MirtMemberRole::member>(),
                            mirt::field(u"isGuest", &F::isGuest),
                            mirt::field(u"lastReadId", &F::lastReadId),
                            mirt::field(u"isStaff", &F::isStaff),
                            mirt::field(u"canBeAdmin", &F::canBeAdmin));
    }
    MIRT_RECORD(MirtMemberView)

    // The member as a user record (without role, guest, staff and read position).
    MirtUserView user() const { return {id, name, email, avatar, state, statusText, online}; }
};

// A member known only to the companion project service.
struct MirtExternalMember {
    // There is no id here, so these entries cannot be matched to a MirtMemberView by id.
    QString name;
    bool isOwner = false;

    static auto mirtRecord() {
        return mirt::record(u"MirtExternalMember", mirt::field(u"name", &MirtExternalMember::name),
                            mirt::field(u"isOwner", &MirtExternalMember::isOwner));
    }
    MIRT_RECORD(MirtExternalMember)
};

struct MirtRoomDetailRes {
    // The one required part: without a room the read fails, while lists left out stay empty.
    MirtRoomView room;
    QList<MirtMemberView> members;
    QList<MirtMessageView> pins;
    QList<MirtMessageView> todos;
    QList<MirtExternalMember> externalMembers;
    // Rights stay none when the server leaves them out; each screen decides what none means.
    std::optional<bool> canAddMembers;
    std::optional<bool> directLocked;
    std::optional<bool> canEditInfo;

    static auto mirtRecord() {
        using F = MirtRoomDetailRes;
        return mirt::record(u"MirtRoomDetailRes", mirt::required(u"room", &F::room),
                            mirt::field(u"members", &F::members), mirt::field(u"pins", &F::pins),
                            mirt::field(u"todos", &F::todos),
                            mirt::field(u"externalMembers", &F::externalMembers),
                            mirt::field(u"canAddMembers", &F::canAddMembers),
                            mirt::field(u"directLocked", &F::directLocked),
                            mirt::field(u"canEditInfo", &F::canEditInfo));
    }
    MIRT_RECORD(MirtRoomDetailRes)
};
