#include "features/chat/data/chat_repository_providers.h"

#include "core/network/api_providers.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_blocks.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/mirt_todo_labels.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtChatApi>> mirtChatApiProvider(
    u"mirtChatApiProvider"_s, [](Ref ref) {
        return std::make_shared<MirtChatApi>(ref.watch(apiClientProvider));
    });

const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider(
    u"mirtChatRepositoryProvider"_s,
    [](Ref) -> std::shared_ptr<MirtChatRepository> { return nullptr; });

// ---- contacts ----

size_t qHash(const std::optional<QString>& text, size_t seed) {
    return text ? qHash(*text, seed) : qHash(-1, seed);
}

QString mirtDebugText(const std::optional<QString>& text) {
    return text ? *text : u"null"_s;
}

namespace {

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

// ---- to-dos ----

namespace {

// One value, then nothing: what a watch gives while nobody is signed in.
template <class T>
Stream<T> todosFixedValue(T value) {
    StreamController<T> out;
    out.setOnListen([value](auto sendToNew) { sendToNew(value); });
    return out.stream();
}

}  // namespace

const ProviderFamily<qint64, StreamProvider<QList<MirtMessageView>>> mirtRoomTodosProvider(
    u"mirtRoomTodosProvider"_s,
    [](Ref ref, qint64 roomId) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchTodos(roomId) : todosFixedValue(QList<MirtMessageView>{});
    },
    ProviderLifetime::autoDispose);

const StreamProvider<QSet<QString>> mirtTodoBusyProvider(
    u"mirtTodoBusyProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchTodoBusy() : todosFixedValue(QSet<QString>{});
    },
    ProviderLifetime::autoDispose);

const StreamProvider<MirtMyTodosState> mirtMyTodosProvider(
    u"mirtMyTodosProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchMyTodos() : todosFixedValue(MirtMyTodosState{});
    },
    ProviderLifetime::autoDispose);

const Provider<int> mirtMyTodoOpenCountProvider(
    u"mirtMyTodoOpenCountProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        if (!repo) return 0;
        const auto state = ref.watch(mirtMyTodosProvider);
        const MirtUserId me = repo->myId();
        const auto all = state.hasValue() ? state.value().items : QList<MirtMessageView>{};
        const auto items = mirtHideBlockedViews(all, ref.watch(mirtBlocksProvider), me);
        return static_cast<int>(std::count_if(items.cbegin(), items.cend(), [me](const auto& m) {
            return mirtTodoOpenForMe(m, me);
        }));
    },
    ProviderLifetime::autoDispose);
