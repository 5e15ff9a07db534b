/*
 * Builds the call controller and supplies what it needs from the rest of the app. The calls
 * client, the platform and the server events are watched, so a change in them makes a new
 * controller. Most other needs are closures that look their provider up through the container
 * handle at each use, so a changed session or block list is seen without a rebuild. The small
 * providers before it adapt the API client's clock and the chat repository, and the last one reads
 * a single room back out of the controller's state.
 */
#include "features/call/controller/mirt_call_controller_providers.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "features/auth/providers/auth_provider.h"
#include "features/call/call_enabled.h"
#include "features/call/call_providers.h"
#include "features/call/data/mirt_call_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {

// Survives the controller's rebuilds for the container's life.
const Provider<std::shared_ptr<MirtCallMemory>> callMemoryProvider(
    u"mirtCallMemoryProvider"_s, [](Ref) { return std::make_shared<MirtCallMemory>(); });

// Takes the weak pointer by value so the coroutine frame has its own copy; the locked repo then
// keeps the repository alive until the read has finished. An empty pointer is fine and ends in no
// room.
QCoro::Task<std::optional<MirtRoomView>> callLookupRoom(std::weak_ptr<MirtChatRepository> weak, qint64 roomId) {
    const auto repo = weak.lock();
    if (!repo || repo->isDisposed()) co_return std::nullopt;
    try {
        auto reading = repo->database().roomById(roomId);
        co_return co_await reading;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Reads a provider at call time and gives the fallback both when the container is gone and when
// the read throws a std::exception. P::Value takes no part in deduction, so callers may pass {}
// for an empty value.
template <class P>
auto callReadOr(const ProviderContainerHandle& handle, const P& provider, typename P::Value fallback) {
    auto* container = handle.get();
    if (!container) return fallback;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

const Provider<std::function<QDateTime()>> mirtCallClockProvider(u"mirtCallClockProvider"_s, [](Ref ref) {
    const auto handle = ref.watch(apiClientProvider)->clock().handle();
    return std::function<QDateTime()>([handle] { return mirtClockOrSystem(handle).now(); });
});

const Provider<MirtCallRoomLookup> mirtCallRoomLookupProvider(u"mirtCallRoomLookupProvider"_s, [](Ref ref) {
    std::weak_ptr<MirtChatRepository> weak = ref.watch(mirtChatRepositoryProvider);
    return MirtCallRoomLookup([weak](qint64 roomId) { return callLookupRoom(weak, roomId); });
});

const Provider<std::function<std::optional<qint64>()>> mirtCallFocusedRoomProvider(
    u"mirtCallFocusedRoomProvider"_s, [](Ref ref) {
        std::weak_ptr<MirtChatRepository> weak = ref.watch(mirtChatRepositoryProvider);
        return std::function<std::optional<qint64>()>([weak]() -> std::optional<qint64> {
            const auto repo = weak.lock();
            return repo ? repo->focusedRoom() : std::nullopt;
        });
    });

const Provider<std::optional<Stream<MirtServerMessage>>> mirtCallServerEventsProvider(
    u"mirtCallServerEventsProvider"_s, [](Ref ref) -> std::optional<Stream<MirtServerMessage>> {
        const auto repo = ref.watch(mirtChatRepositoryProvider);
        if (!repo) return std::nullopt;
        return repo->events();
    });

const NotifierProvider<MirtCallController> mirtCallControllerProvider(u"mirtCallControllerProvider"_s, [](Ref ref) {
    MirtCallController::Deps d;
    d.api = ref.watch(mirtCallApiProvider);
    d.platform = ref.watch(mirtCallPlatformProvider);
    const auto events = ref.watch(mirtCallServerEventsProvider);
    // Read, not watched, yet the pointer is renewed with the client: mirtCallApiProvider watches
    // the same client, so its change rebuilds the controller too.
    d.clock = &ref.read(apiClientProvider)->clock();
    d.memory = ref.read(callMemoryProvider);
    // The closures keep the handle, not the container, since they may run after it is gone; get()
    // then gives null.
    const auto handle = ref.container().handle();
    // Media has no neutral fallback, so a missing container or a failing read reaches the caller
    // as an exception.
    d.mediaFactory = [handle]() -> std::shared_ptr<MirtCallMedia> {
        auto* container = handle.get();
        if (!container) throw MirtError(u"未設定通話媒體實作"_s);
        return container->read(mirtCallMediaFactoryProvider)();
    };
    d.now = [handle] {
        const auto now = callReadOr(handle, mirtCallClockProvider, {});
        return now ? now() : QDateTime::currentDateTimeUtc();
    };
    // A plain lambda that returns a task, not a coroutine itself, so its captures are not needed
    // after a suspension. The local lookup may die on return, because callLookupRoom holds its own
    // copy of the weak pointer.
    d.roomLookup = [handle](qint64 roomId) -> QCoro::Task<std::optional<MirtRoomView>> {
        const auto lookup = callReadOr(handle, mirtCallRoomLookupProvider, {});
        if (!lookup) return callLookupRoom({}, roomId);
        return lookup(roomId);
    };
    d.focusedRoom = [handle]() -> std::optional<qint64> {
        const auto focus = callReadOr(handle, mirtCallFocusedRoomProvider, {});
        return focus ? focus() : std::nullopt;
    };
    d.enabled = [handle] { return callReadOr(handle, mirtCallEnabledProvider, false); };
    d.me = [handle]() -> std::optional<MirtUserView> {
        auto* container = handle.get();
        if (!container) return std::nullopt;
        const auto session = container->read(authProvider).valueOrNull();
        if (!session || !session->isAuthenticated() || !session->me()) return std::nullopt;
        return session->me()->user;
    };
    d.blocked = [handle] { return callReadOr(handle, mirtBlocksProvider, QSet<qint64>{}); };
    // Only presence counts, so even an empty string means a meeting is active.
    d.meetingActive = [handle] {
        return callReadOr(handle, mirtMeetingActiveProvider, std::optional<QString>{}).has_value();
    };
    auto controller = std::make_shared<MirtCallController>(std::move(d));
    controller->start(events);
    return controller;
});

const ProviderFamily<qint64, Provider<std::optional<MirtCallView>>> mirtRoomActiveCallProvider(
    u"mirtRoomActiveCallProvider"_s, [](Ref ref, qint64 roomId) {
        return ref.watch(mirtCallControllerProvider, [roomId](const MirtCallState& s) -> std::optional<MirtCallView> {
            // With calls in rooms 7 and 9, room 7 gets a copy of its view and room 8 gets none.
            const auto it = s.calls.constFind(roomId);
            return it == s.calls.cend() ? std::nullopt : std::optional<MirtCallView>(*it);
        });
    });
