/*
 * Builds a chat repository for the signed-in user and derives the chat's state from it. A change
 * of user id rebuilds mirtChatRepositoryProvider, which joins API, database and socket, registers
 * the teardown and starts the repository in the background. The stream and future providers watch
 * that repository and so move on with it; signed out, they give a fixed value, except the room
 * detail, which throws. Callbacks given to the socket and the visibility binder hold the
 * repository weakly, so they do not keep it alive.
 */
#include "features/chat/providers/chat_repository_providers.h"

#include "core/network/api_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/providers/mirt_blocks.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// One value for the listener, then the end: the fixed value of a provider while signed out.
template <class T>
Stream<T> signedOutStream(T value) {
    StreamController<T> out;
    const auto sink = out.sink();
    // The value is held back until someone listens; sent at creation, it could go out with nobody
    // there to receive it.
    out.setOnListen([sink, value](auto sendToNew) {
        sendToNew(value);
        sink.close();
    });
    return out.stream();
}

// A free coroutine with its argument by value: a coroutine lambda would reach its captures through
// the closure, which may be gone after a wait.
QCoro::Task<std::optional<bool>> accessCheckOf(ProviderContainerHandle handle) {
    // Read at the time of the check: the session of a container that is going decides nothing.
    auto* container = handle.get();
    if (!container) co_return std::nullopt;
    const auto auth = container->notifier(authProvider);
    co_return co_await auth->handleMirtForbidden();
}

// The locked pointer stays in the frame, so the repository cannot be destroyed while sinceForHello
// runs. Answers none before the repository exists and after it is gone.
QCoro::Task<std::optional<QString>> sinceOf(std::weak_ptr<MirtChatRepository> weak) {
    const auto repo = weak.lock();
    if (!repo) co_return std::nullopt;
    co_return co_await repo->sinceForHello();
}

// A failed start is reported and goes no further, so the repository stays the provider's value.
// The pointer by value keeps it alive until the start has ended.
QCoro::Task<void> startRepository(std::shared_ptr<MirtChatRepository> repo) {
    auto starting = mirtCapture(repo->start());
    const auto started = co_await std::move(starting);
    if (started.error) {
        co_await ErrorReporter::nonFatal(started.error, {}, u"Velkin資料層啟動失敗"_s);
    }
}

// The database is closed also when the dispose failed; that failure is the closing's.
QCoro::Task<void> closeRepository(std::shared_ptr<MirtChatRepository> repo, MirtDatabase db) {
    // Captured so that a throwing dispose cannot skip db.close(). The repository was built on this
    // database, so it is shut down first.
    auto disposing = mirtCapture(repo->dispose());
    const auto disposed = co_await std::move(disposing);
    auto closing = db.close();
    co_await std::move(closing);
    if (disposed.error) std::rethrow_exception(disposed.error);
}

// With no adapters or no foreground source, the app counts as being in front.
bool initiallyInFront(const Ref& ref) {
    const auto adapters = ref.read(mirtPlatformAdaptersProvider);
    return !adapters || !adapters->foreground || adapters->foreground->isForeground();
}

std::shared_ptr<MirtChatRepository> createRepository(const Ref& ref, qint64 userId) {
    // Read rather than watched: the provider already watches the user id, and watching the whole
    // session here would rebuild the repository on changes that keep the same user.
    const auto session = ref.read(authProvider).valueOrNull();
    if (!session || !session->isAuthenticated()) return nullptr;
    // Watched, unlike the reads around it, because a repository must not go on with an API object
    // that has been replaced.
    auto api = ref.watch(mirtChatApiProvider);
    auto db = ref.read(mirtDatabaseOpenerProvider)(userId);

    // Breaks a circle: the socket needs since, since needs the repository, and the repository
    // needs the socket. The outer pointer is a slot the callback can capture now and that is
    // filled once the repository exists; the inner weak one keeps the socket from owning the
    // repository.
    auto holder = std::make_shared<std::weak_ptr<MirtChatRepository>>();
    MirtSocket::Inputs in;
    in.fetchTicket = [api](CancelToken cancel) { return api->wsTicket(std::move(cancel)); };
    in.checkAccess = [handle = ref.container().handle()] { return accessCheckOf(handle); };
    in.since = [holder] { return sinceOf(*holder); };
    in.initialVisible = initiallyInFront(ref);
    in.connector = ref.read(mirtChannelConnectorProvider);
    MirtClock& clock = api->http()->clock();
    auto socket = std::make_shared<MirtSocket>(std::move(in), clock);
    auto repo = std::make_shared<MirtChatRepository>(api, db, session->me()->user, socket, clock);
    *holder = repo;

    // The disposal steps come first, so that whatever fails below still closes the database.
    auto unbind = std::make_shared<std::function<void()>>();
    // Holds repo and db strongly, so both last until disposal. unbind is a shared slot because its
    // function is known only after the binder below has run; until then, or if the binder returns
    // an empty function, the test skips it.
    ref.onDispose([unbind, repo, db, userId] {
        // Visibility changes are cut off before the closing begins.
        if (*unbind) (*unbind)();
        // The closing outlasts this callback, which cannot wait, so its task is handed to
        // MirtDatabase under the user id.
        MirtDatabase::trackClosing(userId, closeRepository(repo, db));
    });
    const std::weak_ptr<MirtChatRepository> weak = repo;
    *unbind = ref.read(mirtAppVisibilityBinderProvider)(ref.container(), [weak](bool visible) {
        if (const auto r = weak.lock()) r->setVisible(visible);
    });
    // Not awaited: the provider returns the repository at once, while startRepository deals with a
    // failed start.
    mirtSpawn(startRepository(repo), u"chat repository start"_s);
    return repo;
}

}  // namespace

const Provider<std::shared_ptr<MirtChatApi>> mirtChatApiProvider(
    u"mirtChatApiProvider"_s, [](Ref ref) {
        return std::make_shared<MirtChatApi>(ref.watch(apiClientProvider));
    });

const Provider<MirtChannelConnector> mirtChannelConnectorProvider(
    u"mirtChannelConnectorProvider"_s, [](Ref) { return MirtChannelConnector(&mirtWebSocketConnect); });

const Provider<MirtAppVisibilityBinder> mirtAppVisibilityBinderProvider(
    u"mirtAppVisibilityBinderProvider"_s, [](Ref) -> MirtAppVisibilityBinder {
        // The default never reports a change and returns an empty function, which the disposal
        // step tests before calling.
        return [](ProviderContainer&, std::function<void(bool)>) { return std::function<void()>(); };
    });

// Reduces the session to what the repository depends on. A refreshed profile of user 7 still
// selects 7 and rebuilds nothing; signing in as user 8 replaces the repository, and signing out
// gives none.
std::optional<qint64> mirtSelectedUserId(const AsyncValue<AuthState>& session) {
    const auto state = session.valueOrNull();
    if (!state || !state->isAuthenticated()) return std::nullopt;
    return state->me()->user.id;
}

const Provider<std::shared_ptr<MirtChatRepository>> mirtChatRepositoryProvider(
    u"mirtChatRepositoryProvider"_s, [](Ref ref) -> std::shared_ptr<MirtChatRepository> {
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        if (!userId) return nullptr;
        return createRepository(ref, *userId);
    });

const StreamProvider<MirtConnState> mirtConnStateProvider(
    u"mirtConnStateProvider"_s,
    [](Ref ref) -> Stream<MirtConnState> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        if (!repo) return signedOutStream(MirtConnState::offline);
        return repo->watchConnState();
    },
    ProviderLifetime::autoDispose);

const StreamProvider<QList<MirtRoomView>> mirtRoomsProvider(
    u"mirtRoomsProvider"_s,
    [](Ref ref) -> Stream<QList<MirtRoomView>> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchRooms() : signedOutStream(QList<MirtRoomView>{});
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, StreamProvider<std::optional<MirtRoomView>>> mirtRoomProvider(
    u"mirtRoomProvider"_s,
    [](Ref ref, qint64 roomId) -> Stream<std::optional<MirtRoomView>> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchRoom(roomId) : signedOutStream(std::optional<MirtRoomView>{});
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, FutureProvider<MirtRoomDetailRes>> mirtRoomDetailProvider(
    u"mirtRoomDetailProvider"_s,
    [](Ref ref, qint64 roomId) -> QCoro::Task<MirtRoomDetailRes> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        // A room detail has no empty value to stand for being signed out. The lambda is not a
        // coroutine, so this is thrown during the build, not from a returned task.
        if (!repo) throw MirtDisposedError(u"尚未登入"_s);
        return repo->roomDetail(roomId);
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, StreamProvider<QList<MirtMessageView>>> mirtRoomPinsProvider(
    u"mirtRoomPinsProvider"_s,
    [](Ref ref, qint64 roomId) -> Stream<QList<MirtMessageView>> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchPins(roomId) : signedOutStream(QList<MirtMessageView>{});
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, StreamProvider<MirtReadMarks>> mirtRoomReadsProvider(
    u"mirtRoomReadsProvider"_s,
    [](Ref ref, qint64 roomId) -> Stream<MirtReadMarks> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchReads(roomId) : signedOutStream(MirtReadMarks{});
    },
    ProviderLifetime::autoDispose);

const Provider<bool> mirtIsStaffProvider(QString(), [](Ref ref) {
    // The selector narrows the session to one bool, so other session changes do not reach
    // dependents. A session without a value counts as not staff.
    return ref.watch(authProvider, [](const AsyncValue<AuthState>& session) {
        const auto state = session.valueOrNull();
        return state && state->isAuthenticated() && state->me()->access == MirtAccess::staff;
    });
});

// ---- contacts ----

size_t qHash(const std::optional<QString>& text, size_t seed) {
    // Lets an optional query be hashed as a key. An absent one goes through the int -1, so no
    // placeholder string is needed, and equality still keeps none and the empty string apart.
    return text ? qHash(*text, seed) : qHash(-1, seed);
}

// For reading only: an absent text and the text "null" come out the same.
QString mirtDebugText(const std::optional<QString>& text) {
    return text ? *text : u"null"_s;
}

namespace {

// A coroutine so that the signed-out case can answer an empty list through the same task type.
// Both arguments are by value and so live in the frame during the wait.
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
            // The repository is watched during the build, so a new one runs the query again.
            return contactsOf(ref.watch(mirtChatRepositoryProvider), std::move(query));
        },
        ProviderLifetime::autoDispose);

// ---- to-dos ----

const ProviderFamily<qint64, StreamProvider<QList<MirtMessageView>>> mirtRoomTodosProvider(
    u"mirtRoomTodosProvider"_s,
    [](Ref ref, qint64 roomId) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchTodos(roomId) : signedOutStream(QList<MirtMessageView>{});
    },
    ProviderLifetime::autoDispose);

const StreamProvider<QSet<QString>> mirtTodoBusyProvider(
    u"mirtTodoBusyProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchTodoBusy() : signedOutStream(QSet<QString>{});
    },
    ProviderLifetime::autoDispose);

const StreamProvider<MirtMyTodosState> mirtMyTodosProvider(
    u"mirtMyTodosProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        return repo ? repo->watchMyTodos() : signedOutStream(MirtMyTodosState{});
    },
    ProviderLifetime::autoDispose);

const Provider<int> mirtMyTodoOpenCountProvider(
    u"mirtMyTodoOpenCountProvider"_s,
    [](Ref ref) {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        // Returns before the other watches, so while signed out the count depends on the
        // repository alone.
        if (!repo) return 0;
        const auto state = ref.watch(mirtMyTodosProvider);
        const MirtUserId me = repo->myId();
        // A state with no value yet counts as an empty list, which gives 0.
        const auto all = state.hasValue() ? state.value().items : QList<MirtMessageView>{};
        // Filtering comes before counting, and watching the blocks makes the number follow them.
        // Of five to-dos with one hidden and two of the remaining four open for me, the count is
        // 2.
        const auto items = mirtHideBlockedViews(all, ref.watch(mirtBlocksProvider), me);
        return static_cast<int>(std::count_if(items.cbegin(), items.cend(), [me](const auto& m) {
            return mirtTodoOpenForMe(m, me);
        }));
    },
    ProviderLifetime::autoDispose);
