/*
 * Turns the loose JSON of a call-ended message into a typed record, with the status as gatekeeper:
 * without an accepted one nothing is returned, while a bad value in another field only falls back
 * to a default.
 */
#include "features/call/models/mirt_call_ended_meta.h"

#include "foundation/records/wire_values.h"

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<MirtCallEndedMeta> MirtCallEndedMeta::tryParse(const std::optional<QJsonObject>& meta) {
    if (!meta) return std::nullopt;
    const QJsonValue status = meta->value(u"status"_s);
    MirtCallEndedMeta out;
    if (status == QJsonValue(u"ended"_s)) out.status = MirtCallStatus::ended;
    else if (status == QJsonValue(u"missed"_s)) out.status = MirtCallStatus::missed;
    else if (status == QJsonValue(u"declined"_s)) out.status = MirtCallStatus::declined;
    else return std::nullopt;
    out.callId = mirtTruncatedInteger(meta->value(u"callId"_s)).value_or(0);
    out.kind = meta->value(u"kind"_s) == QJsonValue(u"video"_s) ? MirtCallKind::video : MirtCallKind::voice;
    // The fallback covers a value that yields no integer and the clamp a negative one, so both a
    // missing duration and -5 give 0, while 42 stays 42.
    out.durationSec = std::max<qint64>(0, mirtTruncatedInteger(meta->value(u"durationSec"_s)).value_or(0));
    return out;
}
