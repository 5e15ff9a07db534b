#pragma once

#include "core/widgets/placeholder_page.h"

// The room information page. Stands in until its subsystem builds the page.
class RoomInfoScreen : public MirtPlaceholderPage {
public:
    explicit RoomInfoScreen(qint64 roomId, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("RoomInfoScreen"), parent), _roomId(roomId) {
        setDetail(QStringLiteral("roomId=") + QString::number(_roomId));
    }
    qint64 roomId() const { return _roomId; }

private:
    qint64 _roomId;
};
