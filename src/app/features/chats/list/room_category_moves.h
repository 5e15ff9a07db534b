#pragma once

#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

// Moving a room between the user's categories and creating one on the way. None of these
// throws: failures are reported and shown on the context while it is still there.

// True when the server took the move (target none: out of every category).
QCoro::Task<bool> moveRoomToCategory(QWidget* context, ProviderContainerHandle container,
                                     MirtRoomView room, std::optional<qint64> target);
// The created category, or none (at the limit, cancelled, failed, or the user changed).
QCoro::Task<std::optional<MirtRoomCategoryView>> createRoomCategory(QWidget* context,
                                                                    ProviderContainerHandle container);
// The move sheet and what follows it; onBusy hears true before the request and false after it.
QCoro::Task<void> showMoveRoomToCategorySheet(QWidget* context, ProviderContainerHandle container,
                                              MirtRoomView room,
                                              std::function<void(bool)> onBusy = {});
