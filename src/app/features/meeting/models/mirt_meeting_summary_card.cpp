#include "features/meeting/models/mirt_meeting_summary_card.h"

using namespace Qt::StringLiterals;

namespace {
std::optional<qint64> positiveInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    const auto n = static_cast<qint64>(d);
    if (static_cast<double>(n) != d || n <= 0) return std::nullopt;
    return n;
}
}  // namespace

std::optional<MirtMeetingSummaryCard> MirtMeetingSummaryCard::tryParse(const std::optional<QJsonObject>& meta) {
    if (!meta || meta->value(u"event"_s).toString() != u"meeting_summary"_s) return std::nullopt;
    const QString code = meta->value(u"code"_s).toString();
    if (code.isEmpty()) return std::nullopt;
    MirtMeetingSummaryCard card;
    card.code = code;
    card.title = meta->value(u"title"_s).toString().trimmed();
    if (card.title.isEmpty()) card.title = u"會議"_s;
    card.recordingId = positiveInteger(meta->value(u"recordingId"_s));
    card.durationSec = positiveInteger(meta->value(u"durationSec"_s));
    card.summary = meta->value(u"summary"_s).toString();
    return card;
}
