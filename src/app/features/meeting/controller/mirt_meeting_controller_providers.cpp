/*
 * Builds the meeting controller for a code and connects it to the rest of the app. Dependencies
 * are either taken while building or wrapped in functions that look a provider up when called,
 * through a container handle that may have become empty. Changes of login and live session come
 * back through listeners that hold the controller weakly. The call-busy check and the chat draft
 * have providers of their own, which the controller reaches through the same functions.
 */
#include "features/meeting/controller/mirt_meeting_controller_providers.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/call/call_providers.h"
#include "features/call/controller/mirt_call_controller.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/live/mirt_meet_live_session.h"
#include "features/meeting/meeting_providers.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

namespace {

// Gives the fallback when the container is gone or the read throws, so callers in late callbacks
// need no handling of their own.
template <class P>
auto meetReadOr(const ProviderContainerHandle& handle, const P& provider, typename P::Value fallback) {
    auto* container = handle.get();
    if (!container) return fallback;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Empty unless the session is authenticated and the user's data is present.
std::optional<qint64> meetSignedInUser(const std::optional<AuthState>& session) {
    if (!session || !session->isAuthenticated() || !session->me()) return std::nullopt;
    return session->me()->user.id;
}

}  // namespace

const Provider<std::function<bool()>> mirtMeetCallBusyProvider(u"mirtMeetCallBusyProvider"_s, [](Ref ref) {
    const auto handle = ref.container().handle();
    return std::function<bool()>([handle] {
        auto* container = handle.get();
        // With no container left there is no call to collide with, so the answer is not busy.
        if (!container) return false;
        try {
            const auto call = container->read(mirtCallControllerProvider);
            // The connection state is checked too, because a call can be connecting before it is
            // current.
            return call.current.has_value() || call.connState != MirtCallConnState::idle;
        } catch (const std::exception&) {
            return false;
        }
    });
});

const ProviderFamily<QString, NotifierProvider<MirtMeetChatDraft>> mirtMeetChatDraftProvider(
    u"mirtMeetChatDraftProvider"_s, [](Ref, QString) { return std::make_shared<MirtMeetChatDraft>(); },
    ProviderLifetime::autoDispose);

const ProviderFamily<QString, NotifierProvider<MirtMeetingController>> mirtMeetingControllerProvider(
    u"mirtMeetingControllerProvider"_s,
    [](Ref ref, QString code) {
        MirtMeetingController::Deps d;
        // Watched providers build a new controller when they change; those taken with read below
        // are fixed for this controller's life.
        d.api = ref.watch(mirtMeetingApiProvider);
        d.platform = ref.watch(mirtCallPlatformProvider);
        d.meetPlatform = ref.watch(mirtMeetPlatformProvider);
        d.activity = ref.notifier(mirtMeetingActiveProvider);
        d.roomPollEveryMs = ref.read(mirtMeetRoomPollIntervalProvider);
        d.files = ref.read(mirtMeetFileStoreProvider);
        d.imageSize = ref.read(mirtMeetImageSizeProbeProvider);
        d.attachSource = ref.read(mirtAttachmentSourceProvider);
        d.keepBytes = ref.read(mirtMeetFileKeepBytesProvider);
        // A plain pointer into the API client, which doesn't keep that client alive.
        d.clock = &ref.read(apiClientProvider)->clock();
        const auto lifecycle = ref.read(mirtPlatformAdaptersProvider)->lifecycle;
        // The functions below run long after this builder has returned, so they capture the handle
        // and ask it for the container at the time of use.
        const auto handle = ref.container().handle();
        d.now = [handle] {
            const auto now = meetReadOr(handle, mirtCallClockProvider, {});
            // An empty function, from the fallback or from the provider itself, means the system
            // clock in UTC.
            return now ? now() : QDateTime::currentDateTimeUtc();
        };
        d.mediaFactory = [handle]() -> std::shared_ptr<MirtMeetMedia> {
            auto* container = handle.get();
            // A join can't go on without media, so this throws where most neighbours return an
            // empty value.
            if (!container) throw MirtError(u"未設定會議媒體實作"_s);
            return container->read(mirtMeetMediaFactoryProvider)();
        };
        d.callBusy = [handle] {
            const auto busy = meetReadOr(handle, mirtMeetCallBusyProvider, {});
            return busy ? busy() : false;
        };
        d.deviceKey = [handle] { return meetReadOr(handle, mirtMeetDeviceKeyProvider, {}); };
        d.roomApi = [handle] { return meetReadOr(handle, mirtMeetRoomApiProvider, {}); };
        d.userId = [handle]() -> std::optional<qint64> {
            auto* container = handle.get();
            if (!container) return std::nullopt;
            return meetSignedInUser(container->read(authProvider).valueOrNull());
        };
        d.appInactive = [lifecycle] {
            // A missing lifecycle counts as not inactive.
            return lifecycle && lifecycle->state() == MirtAppLifecycleState::inactive;
        };
        d.draft = [handle, code]() -> QString {
            auto* container = handle.get();
            if (!container) return {};
            return container->notifier(mirtMeetChatDraftProvider(code))->state();
        };
        d.setDraft = [handle, code](QString text) {
            if (auto* container = handle.get()) container->notifier(mirtMeetChatDraftProvider(code))->set(text);
        };
        d.keepAlive = [handle, code]() -> Subscription {
            auto* container = handle.get();
            if (!container) return {};
            // The empty listener exists for its subscription: while the controller holds it, this
            // provider has a listener and autoDispose leaves it alone.
            return container->listen(mirtMeetingControllerProvider(code), [](const auto&, const auto&) {});
        };
        // A zero timer runs the function from the event loop, after the present call stack has
        // unwound.
        d.later = [](std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); };
        // Takes the session change that onMedia() receives to the live session provider; for a
        // meeting code the result returns through the listener below.
        d.applySession = [handle, code](qint64 session, qint64 previous) {
            if (auto* container = handle.get()) {
                container->notifier(mirtMeetLiveSessionProvider(code))->apply(session, previous);
            }
        };

        auto controller = std::make_shared<MirtMeetingController>(code, std::move(d));
        // Captured in place of the shared pointer, which would let the listeners keep their own
        // controller alive.
        std::weak_ptr<MirtMeetingController> weak = controller;
        ref.listen(authProvider, [weak](const auto&, const AsyncValue<AuthState>& next) {
            if (auto c = weak.lock()) c->onAuthChanged(next.valueOrNull());
        });
        // The draft lives exactly as long as the controller.
        ref.listen(mirtMeetChatDraftProvider(code), [](const auto&, const auto&) {});
        if (mirtIsMeetingCode(code)) {
            ref.listen(mirtMeetLiveSessionProvider(code),
                       [weak](const std::optional<std::optional<MirtMeetLiveSession>>& previous,
                              const std::optional<MirtMeetLiveSession>& next) {
                           // The outer optional is empty when there was no earlier value; both
                           // kinds of empty are passed on as nullopt.
                           if (auto c = weak.lock()) c->onLiveSession(previous ? *previous : std::nullopt, next);
                       });
        }
        // Started after the listeners are in place, so a change set off by the start isn't missed.
        controller->start();
        return controller;
    },
    ProviderLifetime::autoDispose);
