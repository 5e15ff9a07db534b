#pragma once

#include "foundation/records/record.h"

#include <QtCore/QString>

#include <optional>

// A user as the chat records carry it: the sender of a message, a member of a room, the
// signed-in account's own record (features/auth/models builds its profile on this one).

// The presence state a user chose.
enum class MirtUserState { online, busy, away, work, field, leave };
inline constexpr MirtEnumEntry<MirtUserState> kMirtUserStates[] = {
    {MirtUserState::online, u"online"}, {MirtUserState::busy, u"busy"},
    {MirtUserState::away, u"away"},     {MirtUserState::work, u"work"},
    {MirtUserState::field, u"field"},   {MirtUserState::leave, u"leave"},
};
constexpr MirtEnumInfo<MirtUserState> mirtEnumInfo(MirtUserState) {
    return {u"MirtUserState", kMirtUserStates};
}

// A user as the server shows it to others.
struct MirtUserView {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> avatar;
    MirtUserState state = MirtUserState::online;
    QString statusText;
    bool online = false;

    static auto mirtRecord() {
        using F = MirtUserView;
        return mirt::record(
            u"MirtUserView", mirt::required(u"id", &F::id), mirt::required(u"name", &F::name),
            mirt::required(u"email", &F::email), mirt::field(u"avatar", &F::avatar),
            mirt::field(u"state", &F::state).orElse<MirtUserState::online>(),
            mirt::field(u"statusText", &F::statusText), mirt::field(u"online", &F::online));
    }
    MIRT_RECORD(MirtUserView)
};
