#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <optional>

// The arguments handed over with a navigation to "/viewer"; without them the route sends the
// user to the chats.
struct ViewerArgs {
    bool canRotate = false;
    bool canSend = false;
    std::optional<QHash<QString, QString>> fileMessageIds;  // file id → id of its message
    QList<MirtFileRef> files;
    int index = 0;                       // the file shown first
    std::optional<QString> messageId;    // the message that holds every file
    std::optional<qint64> roomId;
    std::optional<QSet<QString>> rotatableFileIds;
};
