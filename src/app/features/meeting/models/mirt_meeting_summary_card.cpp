/*
 * Turns a chat message's meta into a summary card, checking event and code before filling the
 * lenient fields, so a returned card has a non-empty code and title.
 */
#include "features/meeting/models/mirt_meeting_summary_card.h"

#include "features/meeting/models/mirt_meet_wire.h"
#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

namespace {
// For example 0 and -5 give none, while 1 stays 1.
std::optional<qint64> summaryCardPositive(const QJsonValue& v) {
    const auto n = mirtMeetOptInt(v);
    if (!n || *n < 1) return std::nullopt;
    return n;
}
}  // namespace

std::optional<MirtMeetingSummaryCard> MirtMeetingSummaryCard::tryParse(const std::optional<QJsonObject>& meta) {
    // The presence test must come first, since using -> on an empty optional is undefined.
    if (!meta || meta->value(u"event"_s) != QJsonValue(u"meeting_summary"_s)) return std::nullopt;
    const QString code = mirtMeetText(meta->value(u"code"_s));
    if (code.isEmpty()) return std::nullopt;
    MirtMeetingSummaryCard card;
    card.code = code;
    card.title = mirtTrimmed(mirtMeetText(meta->value(u"title"_s))).toString();
    if (card.title.isEmpty()) card.title = u"會議"_s;
    card.recordingId = summaryCardPositive(meta->value(u"recordingId"_s));
    card.durationSec = summaryCardPositive(meta->value(u"durationSec"_s));
    card.summary = MirtMeetingSummary::fromJson(meta->value(u"summary"_s));
    return card;
}
