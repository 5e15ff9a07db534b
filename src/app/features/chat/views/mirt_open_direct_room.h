#pragma once

#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

// The id of the direct room with the user, created on the server when there is none yet and
// stored before the answer; none while signed out (nothing shown) or on failure, which is shown
// on the context as "開啟聊天" while it is still there. Never throws. The caller navigates.
QCoro::Task<std::optional<qint64>> mirtOpenDirectRoom(QWidget* context, ProviderContainerHandle container,
                                                      qint64 userId);
