#pragma once

#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The signed-in account as the server describes it (the user record itself is the chat
// records' MirtUserView).

// The organisation's staff, or an outside guest.
enum class MirtAccess { staff, guest };
inline constexpr MirtEnumEntry<MirtAccess> kMirtAccesses[] = {
    {MirtAccess::staff, u"staff"},
    {MirtAccess::guest, u"guest"},
};
constexpr MirtEnumInfo<MirtAccess> mirtEnumInfo(MirtAccess) { return {u"MirtAccess", kMirtAccesses}; }

// The feature switches the server grants to the account.
struct MirtFeatures {
    bool call = false;
    bool meetingRecording = false;
    bool buzz = false;

    static auto mirtRecord() {
        return mirt::record(u"MirtFeatures", mirt::field(u"call", &MirtFeatures::call),
                            mirt::field(u"meetingRecording", &MirtFeatures::meetingRecording),
                            mirt::field(u"buzz", &MirtFeatures::buzz));
    }
    MIRT_RECORD(MirtFeatures)
};

// A missing access kind is a broken answer, not a guest: it fails with the supported values.
MirtAccess mirtReadAccess(const QJsonValue& json);

// The signed-in user's whole profile.
struct MirtMeRes {
    MirtUserView user;
    MirtAccess access = MirtAccess::guest;
    MirtFeatures features;
    QList<qint64> blockedUserIds;
    QList<MirtRoomCategoryView> categories;
    qint64 uncategorizedAfter = 0;
    MirtNotifyMode notifyMode = MirtNotifyMode::all;  // default for rooms that set none
    bool meetRoomNotify = true;
    std::optional<bool> announceAdmin;  // none: the server did not say

    static auto mirtRecord() {
        using F = MirtMeRes;
        return mirt::record(
            u"MirtMeRes", mirt::required(u"user", &F::user),
            mirt::field(u"access", &F::access).readWith(&mirtReadAccess),
            mirt::field(u"features", &F::features),
            mirt::field(u"blockedUserIds", &F::blockedUserIds),
            mirt::field(u"categories", &F::categories),
            mirt::field(u"uncategorizedAfter", &F::uncategorizedAfter)
                .readWith(&mirtSafeUncategorizedAfter),
            mirt::field(u"notifyMode", &F::notifyMode).orElse<MirtNotifyMode::all>(),
            mirt::field(u"meetRoomNotify", &F::meetRoomNotify),
            mirt::field(u"announceAdmin", &F::announceAdmin));
    }
    MIRT_RECORD(MirtMeRes)
};

// Raised when the server answers an account deletion with 401: the account still exists.
class AccountDeleteSessionExpired : public MirtError {
public:
    AccountDeleteSessionExpired();
};
