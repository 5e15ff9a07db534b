/*
 * Keeps a meeting code and an optional recording id, and shows both through the placeholder base
 * as one line of detail text.
 */
#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// A meeting's recordings, opening the given recording. Stands in until its subsystem builds the
// page.
class MeetingRecordingsScreen : public MirtPlaceholderPage {
public:
    MeetingRecordingsScreen(QString code, std::optional<qint64> recordingId,
                            QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MeetingRecordingsScreen"), parent)
        , _code(std::move(code))
        , _recordingId(recordingId) {
        // Reads the members because the code parameter has been moved from. Code "abc" with id 7
        // gives "code=abc recordingId=7"; without an id it ends in "recordingId=-".
        setDetail(QStringLiteral("code=") + _code + QStringLiteral(" ") +
                  QStringLiteral("recordingId=") +
                  (_recordingId ? QString::number(*_recordingId) : QStringLiteral("-")));
    }
    const QString& code() const { return _code; }
    std::optional<qint64> recordingId() const { return _recordingId; }

private:
    QString _code;
    std::optional<qint64> _recordingId;
};
