#include "features/call/models/mirt_call_ended_meta.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A number, or a decimal text as some senders write it; none when it does not fit.
std::optional<qint64> callMetaInteger(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<qint64>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MirtCallEndedMeta> MirtCallEndedMeta::tryParse(const std::optional<QJsonObject>& meta) {
    if (!meta) return std::nullopt;
    const QJsonValue status = meta->value(u"status"_s);
    MirtCallEndedMeta out;
    if (status == QJsonValue(u"ended"_s)) out.status = MirtCallStatus::ended;
    else if (status == QJsonValue(u"missed"_s)) out.status = MirtCallStatus::missed;
    else if (status == QJsonValue(u"declined"_s)) out.status = MirtCallStatus::declined;
    else return std::nullopt;
    out.callId = callMetaInteger(meta->value(u"callId"_s)).value_or(0);
    out.kind = meta->value(u"kind"_s) == QJsonValue(u"video"_s) ? MirtCallKind::video : MirtCallKind::voice;
    out.durationSec = std::max<qint64>(0, callMetaInteger(meta->value(u"durationSec"_s)).value_or(0));
    return out;
}
