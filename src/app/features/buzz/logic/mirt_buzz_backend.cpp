/*
 * Feeds the buzz controller by forwarding to the chat repository, with the preferences store as a
 * second source for the muted-room snapshot. Reading the pending list and acknowledging let
 * exceptions through to the awaiting caller, while the room and snapshot lookups turn a
 * std::exception into an empty result. The provider at the end ties a backend to the current
 * repository.
 */
#include "features/buzz/logic/mirt_buzz_backend.h"

#include "core/providers/app_providers.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/call/prefs/mirt_call_prefs.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "platform/preferences/preferences_store.h"

using namespace Qt::StringLiterals;

MirtRepoBuzzBackend::MirtRepoBuzzBackend(std::shared_ptr<MirtChatRepository> repository,
                                         std::shared_ptr<PreferencesStore> preferences)
    : _repo(std::move(repository)), _preferences(std::move(preferences)) {}

Stream<MirtServerMessage> MirtRepoBuzzBackend::events() const { return _repo->events(); }

QCoro::Task<QList<MirtBuzzIncoming>> MirtRepoBuzzBackend::pending() {
    // The coroutine frame holds its own shared_ptr, so the repository outlives the suspension even
    // if this backend is destroyed meanwhile.
    auto repo = _repo;
    auto reading = repo->pendingBuzzes();
    co_return co_await reading;
}

QCoro::Task<MirtBuzzView> MirtRepoBuzzBackend::ack(qint64 buzzId, MirtBuzzAckAction action) {
    auto repo = _repo;
    auto acking = repo->ackBuzz(buzzId, action);
    co_return co_await acking;
}

QCoro::Task<std::optional<MirtRoomView>> MirtRepoBuzzBackend::room(qint64 roomId) {
    auto repo = _repo;
    try {
        if (repo->isDisposed()) co_return std::nullopt;
        auto reading = repo->database().roomById(roomId);
        // Awaited inside the try, so a query that fails after suspending also ends as an empty
        // result.
        co_return co_await reading;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<bool>> MirtRepoBuzzBackend::snapshotDirect(qint64 roomId) {
    if (!_preferences) co_return std::nullopt;
    try {
        co_return mirtSnapshotRoomDirect(mirtReadMutedRooms(*_preferences), roomId);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

qint64 MirtRepoBuzzBackend::meId() const { return _repo->myId(); }

QDateTime MirtRepoBuzzBackend::now() const { return _repo->serverNow(); }

const Provider<std::shared_ptr<MirtBuzzBackend>> mirtBuzzBackendProvider(
    u"mirtBuzzBackendProvider"_s, [](Ref ref) -> std::shared_ptr<MirtBuzzBackend> {
        // The repository is watched, so a change of it rebuilds the backend; the store is only
        // read and triggers no rebuild.
        auto repo = ref.watch(mirtChatRepositoryProvider);
        if (!repo) return nullptr;
        std::shared_ptr<PreferencesStore> preferences;
        try {
            preferences = ref.read(preferencesStoreProvider);
        } catch (const std::exception&) {
            preferences.reset();  // no store: the snapshot is absent
        }
        return std::make_shared<MirtRepoBuzzBackend>(std::move(repo), std::move(preferences));
    });
