#pragma once

#include "features/chat/models/mirt_user.h"
#include "foundation/records/record.h"

#include <QtCore/QString>

#include <optional>

// How the signed-in user stands with the owner of a friend code.
enum class MirtFriendRelation { none, friend_, outgoing, incoming };
inline constexpr MirtEnumEntry<MirtFriendRelation> kMirtFriendRelations[] = {
    {MirtFriendRelation::none, u"none"},
    {MirtFriendRelation::friend_, u"friend"},
    {MirtFriendRelation::outgoing, u"outgoing"},
    {MirtFriendRelation::incoming, u"incoming"},
};
constexpr MirtEnumInfo<MirtFriendRelation> mirtEnumInfo(MirtFriendRelation) {
    return {u"MirtFriendRelation", kMirtFriendRelations};
}

// Who sent a pending request: the other user (incoming) or the signed-in user (outgoing).
enum class MirtFriendRequestDirection { incoming, outgoing };
inline constexpr MirtEnumEntry<MirtFriendRequestDirection> kMirtFriendRequestDirections[] = {
    {MirtFriendRequestDirection::incoming, u"incoming"},
    {MirtFriendRequestDirection::outgoing, u"outgoing"},
};
constexpr MirtEnumInfo<MirtFriendRequestDirection> mirtEnumInfo(MirtFriendRequestDirection) {
    return {u"MirtFriendRequestDirection", kMirtFriendRequestDirections};
}

// One friend of the signed-in user; isStaff false marks an outside person.
struct MirtFriendView {
    qint64 id = 0;
    QString name;
    std::optional<QString> avatar;
    MirtUserState state = MirtUserState::online;
    QString statusText;
    bool online = false;
    bool isStaff = false;

    static auto mirtRecord() {
        using F = MirtFriendView;
        return mirt::record(u"MirtFriendView", mirt::required(u"id", &F::id), mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar),
                            mirt::field(u"state", &F::state).orElse<MirtUserState::online>(),
                            mirt::field(u"statusText", &F::statusText), mirt::field(u"online", &F::online),
                            mirt::field(u"isStaff", &F::isStaff));
    }
    MIRT_RECORD(MirtFriendView)
};

// The other user of a request.
struct MirtFriendPeer {
    qint64 id = 0;
    QString name;
    std::optional<QString> avatar;

    static auto mirtRecord() {
        using F = MirtFriendPeer;
        return mirt::record(u"MirtFriendPeer", mirt::required(u"id", &F::id), mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar));
    }
    MIRT_RECORD(MirtFriendPeer)
};

// One pending request; ctime is the server's text, not parsed here.
struct MirtFriendRequestView {
    qint64 id = 0;
    MirtFriendPeer user;
    MirtFriendRequestDirection direction = MirtFriendRequestDirection::incoming;
    std::optional<QString> ctime;

    static auto mirtRecord() {
        using F = MirtFriendRequestView;
        return mirt::record(
            u"MirtFriendRequestView", mirt::required(u"id", &F::id), mirt::required(u"user", &F::user),
            mirt::field(u"direction", &F::direction).orElse<MirtFriendRequestDirection::incoming>(),
            mirt::field(u"ctime", &F::ctime));
    }
    MIRT_RECORD(MirtFriendRequestView)
};

// Whom a friend code belongs to; requestId names the pending request when there is one.
struct MirtFriendLookupRes {
    qint64 id = 0;
    QString name;
    std::optional<QString> avatar;
    MirtFriendRelation relation = MirtFriendRelation::none;
    std::optional<qint64> requestId;

    static auto mirtRecord() {
        using F = MirtFriendLookupRes;
        return mirt::record(u"MirtFriendLookupRes", mirt::required(u"id", &F::id), mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar),
                            mirt::field(u"relation", &F::relation).orElse<MirtFriendRelation::none>(),
                            mirt::field(u"requestId", &F::requestId));
    }
    MIRT_RECORD(MirtFriendLookupRes)
};

// The answer to sending a request (already friends, waiting, or accepted at once).
struct MirtFriendRequestResult {
    MirtFriendRelation relation = MirtFriendRelation::none;
    std::optional<qint64> requestId;

    static auto mirtRecord() {
        using F = MirtFriendRequestResult;
        return mirt::record(u"MirtFriendRequestResult",
                            mirt::field(u"relation", &F::relation).orElse<MirtFriendRelation::none>(),
                            mirt::field(u"requestId", &F::requestId));
    }
    MIRT_RECORD(MirtFriendRequestResult)
};

// The signed-in user's own code and the text its QR code encodes.
struct MirtFriendCodeRes {
    QString code;
    QString qrUrl;

    static auto mirtRecord() {
        using F = MirtFriendCodeRes;
        return mirt::record(u"MirtFriendCodeRes", mirt::required(u"code", &F::code),
                            mirt::field(u"qrUrl", &F::qrUrl));
    }
    MIRT_RECORD(MirtFriendCodeRes)
};
