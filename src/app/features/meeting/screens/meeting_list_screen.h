#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// The meeting list, of one room when a room id is given, otherwise of all the user's meetings.
// Stands in until its subsystem builds the page.
class MeetingListScreen : public MirtPlaceholderPage {
public:
    explicit MeetingListScreen(std::optional<qint64> roomId, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MeetingListScreen"), parent), _roomId(roomId) {
        setDetail(QStringLiteral("roomId=") +
                  (_roomId ? QString::number(*_roomId) : QStringLiteral("-")));
    }
    std::optional<qint64> roomId() const { return _roomId; }

private:
    std::optional<qint64> _roomId;
};
