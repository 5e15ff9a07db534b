#pragma once

#include "features/meeting/models/mirt_meeting_rec.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// The meta of a meeting-summary system message: the summary as it travels in the chat.
struct MirtMeetingSummaryCard {
    QString code;
    QString title;  // trimmed; "會議" when blank or no text
    std::optional<qint64> recordingId;  // none below 1
    std::optional<qint64> durationSec;  // none below 1
    MirtMeetingSummary summary;         // empty when "summary" is no object

    // None unless the event is "meeting_summary" with a non-empty code text. Never raises.
    static std::optional<MirtMeetingSummaryCard> tryParse(const std::optional<QJsonObject>& meta);
    bool operator==(const MirtMeetingSummaryCard&) const = default;
};
