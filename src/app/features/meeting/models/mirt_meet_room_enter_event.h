#pragma once

#include "foundation/records/record.h"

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

    // The members as they are written (reading is tryParse's, which is tolerant).
    static auto mirtRecord() {
        using F = MirtMeetRoomEnterEvent;
        return mirt::record(u"MirtMeetRoomEnterEvent", mirt::field(u"code", &F::code),
                            mirt::field(u"roomName", &F::roomName), mirt::field(u"name", &F::name),
                            mirt::field(u"userId", &F::userId), mirt::field(u"guest", &F::guest),
                            mirt::field(u"at", &F::at));
    }

    bool operator==(const MirtMeetRoomEnterEvent&) const = default;
};
