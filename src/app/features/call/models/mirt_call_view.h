#pragma once

#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// A one-to-one call held in a chat room, as the server reports it.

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
        // An unknown kind reads voice and an unknown status unknown; a missing one fails.
        return mirt::record(u"MirtCallView", mirt::required(u"id", &F::id),
                            mirt::required(u"roomId", &F::roomId),
                            mirt::required(u"kind", &F::kind).orElse<MirtCallKind::voice>(),
                            mirt::required(u"status", &F::status).orElse<MirtCallStatus::unknown>(),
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
