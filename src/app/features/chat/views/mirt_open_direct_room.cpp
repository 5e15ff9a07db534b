/*
 * Asks the chat repository to create a direct room and hands back its id, turning a thrown failure
 * into a notice and an empty result.
 */
#include "features/chat/views/mirt_open_direct_room.h"

#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<qint64>> mirtOpenDirectRoom(QWidget* context, ProviderContainerHandle container,
                                                      qint64 userId) {
    // The widget can be destroyed while the request is awaited, so it is tracked here and tested
    // again before the notice is shown.
    const QPointer<QWidget> guard(context);
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return std::nullopt;
    std::exception_ptr failure;
    try {
        auto creating = repository->createRoom(MirtCreateDirectRoom{userId});
        const auto room = co_await std::move(creating);
        co_return room.id;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) showMirtError(guard, u"開啟聊天"_s, failure);
    co_return std::nullopt;
}
