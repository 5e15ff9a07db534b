#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_todo_poll.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtChatRepository;
class QWidget;

// Sets (or, with none, removes) the message's to-do state: false at once while a change of that
// to-do runs; on a failure the error is shown on context ("取消待辦" or "設定待辦") and false.
QCoro::Task<bool> mirtSetTodoState(QWidget* context, std::shared_ptr<MirtChatRepository> repository,
                                   MirtMessageView message, std::optional<MirtTodoState> state);
