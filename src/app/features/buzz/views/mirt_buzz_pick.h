#pragma once

#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_room.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>

#include <exception>
#include <optional>

class ProviderContainer;
class QWidget;

// Whom a buzz rings: the chosen user ids, or none for the server's default targets (everyone
// else in the room). The empty pick has none.
struct MirtBuzzTargetPick {
    std::optional<QList<qint64>> userIds;
    bool operator==(const MirtBuzzTargetPick&) const = default;
};

// Asks whom to ring about a message of the room: the empty pick at once in a direct room or in
// a room whose loaded member list has fewer than two others, else the member sheet
// (MirtBuzzTargetSheet, which waits for a list not loaded yet); none when the sheet is closed
// without a choice.
QCoro::Task<std::optional<MirtBuzzTargetPick>> pickMirtBuzzTargets(QWidget* context, ProviderContainer& container,
                                                                   QList<MirtMention> mentions, qint64 myId,
                                                                   qint64 roomId, MirtRoomType roomType);

// The user text of a failed buzz request: the server's rate limit (a 429 without a body object,
// or with "mirt-buzz-rate-limited") reads "打訊息太頻繁，請稍後再試", anything else mirtErrorText.
QString mirtBuzzErrorText(const std::exception_ptr& error);
