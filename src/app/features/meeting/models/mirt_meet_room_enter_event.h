#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// Somebody entered a meet room: from the realtime socket's "meet_room_enter" frame or a
// notification payload.
struct MirtMeetRoomEnterEvent {
    QString code;      // the room's meeting code, lower case
    QString roomName;  // trimmed, empty when absent
    QString name;      // who entered, trimmed, empty when absent
    std::optional<qint64> userId;
    bool guest = false;
    QString at;  // as the server sent it, empty when not a text

    // None when "code", trimmed and lower-cased, is no meeting code. Never raises.
    static std::optional<MirtMeetRoomEnterEvent> tryParse(const QJsonObject& json);

    bool operator==(const MirtMeetRoomEnterEvent&) const = default;
};
