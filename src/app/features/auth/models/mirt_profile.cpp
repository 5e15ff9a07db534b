/*
 * Turns the access value of a profile into an enum and holds the fixed user text for an account
 * deletion refused because the login expired.
 */
#include "features/auth/models/mirt_profile.h"

using namespace Qt::StringLiterals;

MirtAccess mirtReadAccess(const QJsonValue& json) {
    if (json.isUndefined() || json.isNull()) {
        throw MirtJsonError(u"MirtMeRes"_s, u"access"_s,
                            u"a value must be provided; supported values: staff, guest"_s);
    }
    // A number or an unlisted string such as "admin" falls through to guest.
    if (json.isString()) {
        if (const auto access = mirtEnumFromWire<MirtAccess>(json.toString())) return *access;
    }
    return MirtAccess::guest;  // anything unrecognised gets the narrower rights
}

AccountDeleteSessionExpired::AccountDeleteSessionExpired()
    : MirtError(u"登入已過期，請重新登入後再刪除帳號（帳號尚未刪除）"_s) {}
