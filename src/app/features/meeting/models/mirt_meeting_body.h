#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// The body of creating or editing a meeting. A "has" flag sends its member even when null
// (null unbinds the room, clears the start, removes the limit); without it the member is left
// out, so the server keeps what it has.
struct MirtMeetingBody {
    std::optional<QString> title;
    std::optional<qint64> roomId;
    bool hasRoomId = false;
    std::optional<QDateTime> scheduledAt;
    bool hasScheduledAt = false;
    std::optional<qint64> durationMin;
    bool hasDurationMin = false;
    std::optional<bool> allowGuest;
    std::optional<bool> lobby;
    std::optional<QString> passcode;  // "" removes the passcode
    bool cancel = false;

    // The members in the service's order (title, roomId, scheduledAt, durationMin, allowGuest,
    // lobby, passcode, status); times in UTC with milliseconds and "Z". The text keeps that
    // order on the wire; the object form is for reading it back.
    QByteArray toJsonText() const;
    QJsonObject toJson() const;
    bool operator==(const MirtMeetingBody&) const = default;

    // Exactly {"status":"cancelled"}.
    static MirtMeetingBody cancelBody() {
        MirtMeetingBody body;
        body.cancel = true;
        return body;
    }
};

// "2025-03-01T02:00:00.000Z"
QString mirtMeetUtcIso(const QDateTime& t);
