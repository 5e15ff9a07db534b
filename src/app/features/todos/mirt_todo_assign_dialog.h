#pragma once

#include "features/chat/models/mirt_message.h"

#include <QCoro/QCoroTask>

class QWidget;

// The assign dialog of the message's to-do; completes when it closes. A placeholder stands in
// until the tasks subsystem builds the dialog.
QCoro::Task<void> showMirtTodoAssignDialog(QWidget* context, MirtMessageView message);
