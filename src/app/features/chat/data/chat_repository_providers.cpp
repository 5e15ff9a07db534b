/*
 * Defines the providers for the chat client, the repository, the to-do count and the contacts. A
 * contacts lookup watches the repository and passes it with the optional query to a coroutine,
 * which answers with an empty list when there is no repository.
 */
#include "features/chat/data/chat_repository_providers.h"

#include "core/network/api_providers.h"
#include "features/chat/data/mirt_chat_api.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtChatApi>> mirtChatApiProvider(
    u"mirtChatApiProvider"_s, [](Ref ref) {
        return std::make_shared<MirtChatApi>(ref.watch(apiClientProvider));
    });

const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider(
    u"mirtChatRepositoryProvider"_s,
    [](Ref) -> std::shared_ptr<MirtChatRepository> { return nullptr; });

const Provider<int> mirtMyTodoOpenCountProvider(u"mirtMyTodoOpenCountProvider"_s,
                                                [](Ref) { return 0; },
                                                ProviderLifetime::autoDispose);

// ---- contacts ----

size_t qHash(const std::optional<QString>& text, size_t seed) {
    // Equal keys must hash alike, so a missing query gets one fixed value per seed. It remains a
    // different key from an empty query.
    return text ? qHash(*text, seed) : qHash(-1, seed);
}

QString mirtDebugText(const std::optional<QString>& text) {
    return text ? *text : u"null"_s;
}

namespace {

// Owning the repository by value keeps it alive until the request ends, even if the provider has
// moved on.
QCoro::Task<QList<MirtUserView>> contactsOf(std::shared_ptr<MirtChatRepository> repository,
                                            std::optional<QString> query) {
    if (!repository) co_return QList<MirtUserView>{};
    co_return co_await repository->contacts(std::move(query));
}

}  // namespace

const ProviderFamily<std::optional<QString>, FutureProvider<QList<MirtUserView>>>
    mirtContactsProvider(
        u"mirtContactsProvider"_s,
        [](Ref ref, std::optional<QString> query) {
            return contactsOf(ref.watch(mirtChatRepositoryProvider), std::move(query));
        },
        ProviderLifetime::autoDispose);
