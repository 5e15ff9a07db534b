#include "features/todos/mirt_todo_assign_dialog.h"

#include "core/widgets/overlays/placeholder_dialog.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<void> showMirtTodoAssignDialog(QWidget* contextWidget, MirtMessageView message) {
    const QPointer<QWidget> context(contextWidget);
    if (!context) co_return;
    auto* dialog = new MirtPlaceholderDialog(context, u"todoAssignDialog"_s, u"指定負責人"_s, u"訊息 "_s + message.id);
    auto asking = dialog->ask();
    co_await std::move(asking);
}
