#pragma once

#include "features/meeting/models/rooms/mirt_meet_room.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QFrame>

#include <functional>

// A meet room on the meeting list: its name and description, whether it is on air and who is
// inside, or else its next booking. A tap opens the room's meeting.
class MeetRoomCard final : public QFrame {
public:
    MeetRoomCard(const MirtMeetRoom& room, const QDateTime& now, std::function<void()> onOpen, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> _onOpen;
    bool _onAir;
};
