#pragma once

#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>

#include <exception>
#include <optional>

class QWidget;

// Who a buzz goes to. No list: the server's default targets (the empty pick).
struct MirtBuzzTargetPick {
    std::optional<QList<qint64>> userIds;
    bool operator==(const MirtBuzzTargetPick&) const = default;
};

// The targets of a buzz: the empty pick at once in a direct room or when the room is known to
// have fewer than two other members; otherwise the member sheet's choice, none when it is closed.
// Until the buzz subsystem brings its sheet (search, select all, default selection), a plain list
// of the other members stands in, every one ticked.
QCoro::Task<std::optional<MirtBuzzTargetPick>> pickMirtBuzzTargets(QWidget* context, ProviderContainerHandle container,
                                                                   QList<MirtMention> mentions, qint64 myId,
                                                                   qint64 roomId, MirtRoomType roomType);

// The user text of a failed buzz request: the rate limit has its own, the rest mirtErrorText.
QString mirtBuzzErrorText(const std::exception_ptr& error);
