#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

// The message-to-task dialog: the task made (or found) for the message, none when closed
// without one. A placeholder stands in until the tasks subsystem builds the dialog.
QCoro::Task<std::optional<MirtMessageToTaskRes>> showMirtMessageToTaskDialog(QWidget* context, MirtMessageView message,
                                                                             std::optional<qint64> boardId);

// The notice after a task was made: replaces the visible one, 4 s, "開啟" opens the task's link.
void showMirtMessageToTaskResult(QWidget* context, ProviderContainerHandle container, const MirtMessageToTaskRes& result);
