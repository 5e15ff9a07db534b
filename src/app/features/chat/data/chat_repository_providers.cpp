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
