#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// The meta of a meeting-summary system message.
struct MirtMeetingSummaryCard {
    QString code;
    QString title;
    std::optional<qint64> recordingId;
    std::optional<qint64> durationSec;
    QString summary;

    // None unless the event is "meeting_summary" with a code; the title defaults to "會議".
    static std::optional<MirtMeetingSummaryCard> tryParse(const std::optional<QJsonObject>& meta);
    bool operator==(const MirtMeetingSummaryCard&) const = default;
};
