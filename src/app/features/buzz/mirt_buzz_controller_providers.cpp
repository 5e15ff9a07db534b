/*
 * Wires the buzz controller into the provider container. A new backend or platform rebuilds the
 * controller, while changes to the blocked users and the busy state reach the existing one through
 * listeners. What the controller asks for later goes through closures over a container handle,
 * which look their provider up at each call and so give the value of that moment, or a fallback.
 */
#include "features/buzz/mirt_buzz_controller_providers.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/buzz/buzz_providers.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/meeting/meeting_providers.h"
#include "features/notifications/mirt_push_navigator.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {

// Survives the controller's rebuilds for the container's life.
const Provider<std::shared_ptr<MirtBuzzMemory>> buzzMemoryProvider(
    u"mirtBuzzMemoryProvider"_s, [](Ref) { return std::make_shared<MirtBuzzMemory>(); });

// The fallback covers a container that is gone and a read that throws a std::exception; anything
// else thrown passes through. Its type is not deduced from the argument, which is what lets
// callers pass {}.
template <class P>
auto buzzReadOr(const ProviderContainerHandle& handle, const P& provider, typename P::Value fallback) {
    auto* container = handle.get();
    if (!container) return fallback;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Resumed or inactive, or not reported yet.
bool buzzWindowVisible(const ProviderContainerHandle& handle) {
    const auto adapters = buzzReadOr(handle, mirtPlatformAdaptersProvider, {});
    // Missing adapters or a missing life-cycle count as visible, just like a state not reported
    // yet.
    if (!adapters || !adapters->lifecycle) return true;
    const auto state = adapters->lifecycle->state();
    return !state || *state == MirtAppLifecycleState::resumed || *state == MirtAppLifecycleState::inactive;
}

}  // namespace

const Provider<QSet<qint64>> mirtBuzzBlockedProvider(u"mirtBuzzBlockedProvider"_s, [](Ref ref) {
    return ref.watch(mirtBlocksProvider, [](const QSet<qint64>& blocked) { return blocked; });
});

const Provider<bool> mirtBuzzBusyProvider(u"mirtBuzzBusyProvider"_s, [](Ref ref) {
    const bool inCall = ref.watch(mirtCallControllerProvider, [](const MirtCallState& s) {
        return s.current.has_value() || s.connState != MirtCallConnState::idle || s.incoming.has_value();
    });
    // Watched in its own statement rather than behind the ||: with inCall true the short-circuit
    // would skip the watch, and the meeting would not be a dependency of this value.
    const bool inMeeting = ref.watch(mirtMeetingActiveProvider,
                                     [](const std::optional<QString>& meeting) { return meeting.has_value(); });
    return inCall || inMeeting;
});

const Provider<std::function<void()>> mirtBuzzOpenHomeProvider(u"mirtBuzzOpenHomeProvider"_s, [](Ref ref) {
    // The closure may be called long after this build, so it keeps the handle and looks the
    // navigator up at the call; without one nothing opens.
    const auto handle = ref.container().handle();
    return std::function<void()>([handle] {
        const auto nav = buzzReadOr(handle, mirtPushNavigatorProvider, {});
        if (nav) nav->openLocation(u"/chats"_s);
    });
});

const Provider<std::function<void(qint64, QString)>> mirtBuzzOpenMessageProvider(
    u"mirtBuzzOpenMessageProvider"_s, [](Ref ref) {
        const auto handle = ref.container().handle();
        return std::function<void(qint64, QString)>([handle](qint64 roomId, QString messageId) {
            const auto nav = buzzReadOr(handle, mirtPushNavigatorProvider, {});
            if (!nav) return;
            // An empty location means no navigation at all, not even to the chat list.
            const QString location = nav->messageLocation(roomId, messageId);
            if (!location.isEmpty()) nav->openLocation(location);
        });
    });

const NotifierProvider<MirtBuzzController> mirtBuzzControllerProvider(u"mirtBuzzControllerProvider"_s, [](Ref ref) {
    MirtBuzzController::Deps d;
    d.backend = ref.watch(mirtBuzzBackendProvider);
    d.platform = ref.watch(mirtBuzzPlatformProvider);
    // A borrowed pointer: the clock has to outlive the controller.
    d.clock = &ref.read(apiClientProvider)->clock();
    d.memory = ref.read(buzzMemoryProvider);
    // Only the starting value. Later changes arrive through onBusy below, so a call that begins
    // does not rebuild the controller.
    d.busy = ref.read(mirtBuzzBusyProvider);
    const auto handle = ref.container().handle();
    d.enabled = [handle] { return buzzReadOr(handle, mirtBuzzEnabledProvider, false); };
    d.blocked = [handle] { return buzzReadOr(handle, mirtBuzzBlockedProvider, QSet<qint64>{}); };
    d.visibleNow = [handle] { return buzzWindowVisible(handle); };
    d.openHome = [handle] {
        const auto open = buzzReadOr(handle, mirtBuzzOpenHomeProvider, {});
        if (open) open();
    };
    d.openMessage = [handle](qint64 roomId, QString messageId) {
        const auto open = buzzReadOr(handle, mirtBuzzOpenMessageProvider, {});
        if (open) open(roomId, messageId);
    };
    auto controller = std::make_shared<MirtBuzzController>(std::move(d));
    // Weak, so that the listeners do not keep a replaced controller alive; once it is gone, lock()
    // gives null and the change is ignored.
    std::weak_ptr<MirtBuzzController> weak = controller;
    ref.listen(mirtBuzzBlockedProvider, [weak](const std::optional<QSet<qint64>>&, const QSet<qint64>& next) {
        if (auto self = weak.lock()) self->onBlocked(next);
    });
    ref.listen(mirtBuzzBusyProvider, [weak](const std::optional<bool>&, const bool& next) {
        if (auto self = weak.lock()) self->onBusy(next);
    });
    // Started last, with its dependencies set and both listeners in place.
    controller->start();
    return controller;
});
