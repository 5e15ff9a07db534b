#pragma once

#include "foundation/errors/mirt_argument_error.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// A call held in a chat room, as the server reports it, and what starting or joining one answers.

enum class MirtCallKind { voice, video };
inline constexpr MirtEnumEntry<MirtCallKind> kMirtCallKinds[] = {
    {MirtCallKind::voice, u"voice"},
    {MirtCallKind::video, u"video"},
};
constexpr MirtEnumInfo<MirtCallKind> mirtEnumInfo(MirtCallKind) { return {u"MirtCallKind", kMirtCallKinds}; }

// The order is part of the type.
enum class MirtCallStatus { ringing, active, ended, missed, declined, unknown };
inline constexpr MirtEnumEntry<MirtCallStatus> kMirtCallStatuses[] = {
    {MirtCallStatus::ringing, u"ringing"}, {MirtCallStatus::active, u"active"},
    {MirtCallStatus::ended, u"ended"},     {MirtCallStatus::missed, u"missed"},
    {MirtCallStatus::declined, u"declined"}, {MirtCallStatus::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtCallStatus> mirtEnumInfo(MirtCallStatus) {
    return {u"MirtCallStatus", kMirtCallStatuses};
}

// The local media connection's state (calls and meetings alike); never on the wire.
enum class MirtCallConnState { idle, connecting, connected, reconnecting };
inline constexpr MirtEnumEntry<MirtCallConnState> kMirtCallConnStates[] = {
    {MirtCallConnState::idle, u"idle"},
    {MirtCallConnState::connecting, u"connecting"},
    {MirtCallConnState::connected, u"connected"},
    {MirtCallConnState::reconnecting, u"reconnecting"},
};
constexpr MirtEnumInfo<MirtCallConnState> mirtEnumInfo(MirtCallConnState) {
    return {u"MirtCallConnState", kMirtCallConnStates};
}

// The kind or status of a call read from the wire: a text naming no value reads as `unknown`
// (the status) or `voice` (the kind); an absent or null one fails with MirtArgumentError.
MirtCallKind mirtReadCallKind(const QJsonValue& value);
MirtCallStatus mirtReadCallStatus(const QJsonValue& value);

struct MirtCallView {
    qint64 id = 0;
    qint64 roomId = 0;
    MirtCallKind kind = MirtCallKind::voice;
    MirtCallStatus status = MirtCallStatus::unknown;
    qint64 startedBy = 0;
    QString startedByName;
    QList<qint64> participants;  // user ids of the members who joined
    QString createdAt;
    std::optional<QString> startedAt;  // none while nobody has answered
    std::optional<QString> endedAt;

    static auto mirtRecord() {
        using F = MirtCallView;
        return mirt::record(u"MirtCallView", mirt::required(u"id", &F::id),
                            mirt::required(u"roomId", &F::roomId),
                            mirt::required(u"kind", &F::kind).readWith(&mirtReadCallKind),
                            mirt::required(u"status", &F::status).readWith(&mirtReadCallStatus),
                            mirt::required(u"startedBy", &F::startedBy),
                            mirt::field(u"startedByName", &F::startedByName),
                            mirt::field(u"participants", &F::participants),
                            mirt::field(u"createdAt", &F::createdAt),
                            mirt::field(u"startedAt", &F::startedAt),
                            mirt::field(u"endedAt", &F::endedAt));
    }
    MIRT_RECORD(MirtCallView)

    // Live while ringing or active; over for every other status, unknown included.
    bool isOver() const { return status != MirtCallStatus::ringing && status != MirtCallStatus::active; }
};

// The answer to starting or joining a call. The media address and token live only in memory:
// the text form hides them, and no reader error quotes them.
struct MirtCallJoinRes {
    MirtCallView call;
    QString url;
    QString token;

    static auto mirtRecord() {
        using F = MirtCallJoinRes;
        return mirt::record(u"MirtCallJoinRes", mirt::required(u"call", &F::call),
                            mirt::field(u"url", &F::url), mirt::field(u"token", &F::token));
    }
    static MirtCallJoinRes fromJson(const QJsonValue& json) { return mirtReadRecord<MirtCallJoinRes>(json); }
    // "MirtCallJoinRes(call: MirtCallView(…), url: <hidden>, token: <hidden>)"; "" shows as "".
    QString toString() const;
    bool operator==(const MirtCallJoinRes&) const = default;
};
