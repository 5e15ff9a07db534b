#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// The room list pane, showing the given room as selected. Stands in until the chat list
// subsystem builds it.
class ChatListPane : public MirtPlaceholderPage {
public:
    explicit ChatListPane(std::optional<qint64> selectedRoomId, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("ChatListPane"), parent) {
        setSelectedRoomId(selectedRoomId);
    }
    std::optional<qint64> selectedRoomId() const { return _selected; }
    void setSelectedRoomId(std::optional<qint64> roomId) {
        _selected = roomId;
        setDetail(QStringLiteral("selected=") +
                  (roomId ? QString::number(*roomId) : QStringLiteral("-")));
    }

private:
    std::optional<qint64> _selected;
};
