#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <optional>

class QUrl;

class QWidget;

// The message-to-task dialog over context: the task made (or found) for the message, none when
// closed without one. boardId is the room's board, chosen first when the user may edit it.
QCoro::Task<std::optional<MirtMessageToTaskRes>> showMirtMessageToTaskDialog(QWidget* context,
                                                                             ProviderContainerHandle container,
                                                                             MirtMessageView message,
                                                                             std::optional<qint64> boardId);

// The notice after a task was made: replaces the visible one, 4 s, "開啟" opens the task's link
// (only an http or https page; anything else, a refusal or a failure shows "無法開啟連結").
void showMirtMessageToTaskResult(QWidget* context, ProviderContainerHandle container, const MirtMessageToTaskRes& result);

// The task link as an address to open: resolved against the service's web address and kept only
// when it is an http or https address on a host.
std::optional<QUrl> mirtTaskLinkToOpen(const QString& link);
