#pragma once

#include "features/call/models/mirt_call_view.h"

#include <QtCore/QJsonObject>

#include <optional>

// The meta of a call-ended system message: which call, its kind, how it ended and how long it ran.
struct MirtCallEndedMeta {
    qint64 callId = 0;
    MirtCallKind kind = MirtCallKind::voice;
    MirtCallStatus status = MirtCallStatus::ended;
    qint64 durationSec = 0;  // never negative

    // None unless "status" is exactly "ended", "missed" or "declined".
    static std::optional<MirtCallEndedMeta> tryParse(const std::optional<QJsonObject>& meta);
    bool operator==(const MirtCallEndedMeta&) const = default;
};
