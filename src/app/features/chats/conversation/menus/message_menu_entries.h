#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>

#include <optional>

// One entry of the message menu (the popup draws it): its value and label. The reaction row
// is the entry with the value kMirtMenuReactionRow.
struct MirtMessageMenuItem {
    QString value;
    QString label;
    bool operator==(const MirtMessageMenuItem&) const = default;
};

inline const QString kMirtMenuReactionRow = QStringLiteral("reactionRow");

// What the menu of one message depends on, read once when it opens.
struct MirtMessageMenuInputs {
    ChatMessage message;
    MirtRoomView room;
    bool locked = false;  // a direct room the user may not write in
    std::optional<qint64> me;
    QDateTime now;        // server-corrected
    bool pinned = false;  // the room's pins hold the message
    bool staff = false;
    bool buzzEnabled = false;
    bool desktop = true;
    // The report and block entries, as the safety rules give them for this message.
    QList<MirtMessageMenuItem> safety;
};

// The menu's groups in order (reactions, unsent, message, work, own, safety), empty ones
// dropped. The menu puts a divider between groups and shows nothing when none is left.
QList<QList<MirtMessageMenuItem>> mirtMessageMenuGroups(const MirtMessageMenuInputs& in);
