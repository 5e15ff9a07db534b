#include "features/chat/data/chat_repository_providers.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider(
    u"mirtChatRepositoryProvider"_s,
    [](Ref) -> std::shared_ptr<MirtChatRepository> { return nullptr; });

const Provider<int> mirtMyTodoOpenCountProvider(u"mirtMyTodoOpenCountProvider"_s,
                                                [](Ref) { return 0; },
                                                ProviderLifetime::autoDispose);
