/*
 * Runs one change of a message's to-do through the chat repository and reduces the outcome to true
 * or false, showing a failed request's error here.
 */
#include "features/todos/mirt_set_todo_state.h"

#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/views/mirt_error_text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

QCoro::Task<bool> mirtSetTodoState(QWidget* contextWidget, std::shared_ptr<MirtChatRepository> repository,
                                   MirtMessageView message, std::optional<MirtTodoState> state) {
    const QPointer<QWidget> context(contextWidget);
    if (!repository || repository->isTodoBusy(message.id)) co_return false;
    MirtSetTodoBody body;
    body.state = state;  // none removes the to-do
    std::exception_ptr failure;
    try {
        auto setting = repository->setTodo(message.id, std::move(body));
        co_await std::move(setting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    // The request may outlast the widget, so the guarded pointer is checked again before the error
    // is shown on it.
    if (context) showMirtError(context, state ? u"設定待辦"_s : u"取消待辦"_s, failure);
    co_return false;
}
