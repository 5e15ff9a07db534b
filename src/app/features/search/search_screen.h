#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// Message search, in one room when a room id is given, otherwise in all rooms. Stands in until its
// subsystem builds the page.
class SearchScreen : public MirtPlaceholderPage {
public:
    explicit SearchScreen(std::optional<qint64> roomId, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("SearchScreen"), parent), _roomId(roomId) {
        setDetail(QStringLiteral("roomId=") +
                  (_roomId ? QString::number(*_roomId) : QStringLiteral("-")));
    }
    std::optional<qint64> roomId() const { return _roomId; }

private:
    std::optional<qint64> _roomId;
};
