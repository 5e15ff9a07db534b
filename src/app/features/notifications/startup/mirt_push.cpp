/*
 * Wires local notifications into the app for the life of its container and routes a tapped or
 * answered notification to what it asks for. start builds the sink and the listeners, then leaves
 * initialisation to a spawned task. Responses from the sink enter _onResponse, where the action
 * handler goes first and the window is raised only for what it leaves unhandled. A notification
 * that launched the app takes that route for a buzz reply and goes straight to openTapped for a
 * plain tap. Work that suspends keeps a container handle and looks the container up again before
 * using it.
 */
#include "features/notifications/startup/mirt_push.h"

#include "core/desktop/desktop_functions.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/utils/error_reporter.h"
#include "features/auth/providers/auth_provider.h"
#include "features/buzz/logic/mirt_buzz_controller.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/call/prefs/mirt_call_prefs.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/notifications/actions/mirt_notification_actions.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/toaster/mirt_desktop_toaster.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

namespace {

// Judges the held value, not the loading state: a reload still carrying an authenticated user
// counts as signed in, and no value counts as signed out.
bool pushSignedIn(const AsyncValue<AuthState>& session) {
    const auto value = session.valueOrNull();
    return value && value->isAuthenticated();
}

// What start wires for the container's life: each listener ends with the container.
const Provider<bool> mirtPushWiringProvider(u"mirtPushWiringProvider"_s, [](Ref ref) {
    (void)ref.read(mirtPushNavigatorProvider);
    const auto sink = ref.read(mirtNotificationSinkProvider);

    // Leaving the signed-in state: nothing shown stays meaningful, and the muted rooms were the
    // user's.
    auto signedIn = std::make_shared<bool>(pushSignedIn(ref.read(authProvider)));
    const auto handle = ref.container().handle();
    ref.listen(authProvider, [signedIn, sink, handle](const std::optional<AsyncValue<AuthState>>&,
                                                      const AsyncValue<AuthState>& next) {
        if (next.isLoading() && next.valueOrNull()) return;  // a reload keeps its state
        const bool now = pushSignedIn(next);
        // Only the step from signed in to signed out acts: the sequence true, false, false clears
        // once, and starting signed out clears nothing.
        const bool left = *signedIn && !now;
        *signedIn = now;
        if (!left) return;
        if (sink) mirtSpawn(sink->cancelAll(), u"push cancelAll"_s);
        auto* container = handle.get();
        if (!container || container->isDisposed()) return;
        mirtSpawn(mirtClearMutedRooms(container->read(preferencesStoreProvider)), u"push muted rooms"_s);
    });

    // The toaster exists from the start and follows the signed-in user.
    ref.listen(mirtDesktopToasterProvider,
               [](const std::optional<std::shared_ptr<MirtDesktopToaster>>&,
                  const std::shared_ptr<MirtDesktopToaster>&) {},
               true);

    // A room read on another device or window loses its notification.
    auto counts = std::make_shared<QHash<qint64, qint64>>();
    // counts outlives each call, so mirtRoomsBecameRead can judge a new list against what earlier
    // ones left there. An update without a value returns early and leaves it untouched.
    ref.listen(mirtRoomsProvider, [counts, sink](const std::optional<AsyncValue<QList<MirtRoomView>>>&,
                                                 const AsyncValue<QList<MirtRoomView>>& next) {
        const auto rooms = next.valueOrNull();
        if (!rooms) return;
        for (const qint64 roomId : mirtRoomsBecameRead(*counts, *rooms)) {
            if (sink) mirtSpawn(sink->cancelRoom(roomId), u"push cancelRoom"_s);
        }
    }, true);
    // start discards this value; it reads the provider for the listeners set up above.
    return true;
});

// After the first frame: one turn of the event loop, then the server is asked.
QCoro::Task<void> pushInitLater(ProviderContainerHandle handle) {
    QTimer turn;
    turn.setSingleShot(true);
    // A zero timer fires only once control is back in the event loop, so start is not held up by
    // initialising the sink.
    turn.start(0);
    co_await turn;
    auto* container = handle.get();
    if (!container || container->isDisposed()) co_return;
    std::exception_ptr failure;
    try {
        const auto sink = container->read(mirtNotificationSinkProvider);
        auto initialising = sink->init([handle](MirtNotificationResponse response) {
            mirtSpawn(MirtPush::_onResponse(handle, std::move(response)), u"push response"_s);
        });
        co_await std::move(initialising);
        // Not awaited, so a permission question left open does not delay the launch response.
        mirtSpawn(sink->requestMacPermission(), u"push permission"_s);
        auto asking = sink->launchResponse();
        const auto launch = co_await std::move(asking);
        container = handle.get();
        if (!launch || !container || container->isDisposed()) co_return;
        // A buzz reply needs the action handler, an empty action is a plain tap, and another
        // action id does nothing here. A tap whose payload does not decode opens nothing.
        const QString action = launch->actionId.value_or(QString());
        if (action == MirtNotificationAction::buzzReply) {
            mirtSpawn(MirtPush::_onResponse(handle, *launch), u"push launch"_s);
        } else if (action.isEmpty()) {
            if (const auto payload = MirtPushPayload::decode(launch->payload)) {
                MirtPush::openTapped(*container, *payload);
            }
        }
    } catch (...) {
        // Kept for after the block, because a catch block cannot contain co_await.
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = ErrorReporter::nonFatal(failure, QString(), u"推播初始化失敗"_s);
        co_await std::move(reporting);
    }
}

}  // namespace

QCoro::Task<void> MirtPush::start(ProviderContainer& container) {
    std::exception_ptr failure;
    try {
        (void)container.read(mirtNotificationSinkProvider);
        (void)container.read(mirtPushWiringProvider);
        // Failures in the spawned task are reported by pushInitLater; the catch below covers
        // building the sink and the wiring.
        mirtSpawn(pushInitLater(container.handle()), u"push init"_s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ErrorReporter::nonFatal(failure, QString(), u"推播初始化失敗"_s);
}

QCoro::Task<void> MirtPush::_onResponse(ProviderContainerHandle handle, MirtNotificationResponse response) {
    auto* container = handle.get();
    if (!container || container->isDisposed()) co_return;
    const auto sink = container->read(mirtNotificationSinkProvider);
    const auto tokens = container->read(tokenStorageProvider);
    auto readJwt = [tokens]() -> QCoro::Task<std::optional<QString>> {
        // Both branches hand back a task, as the outer lambda is no coroutine. The inner one
        // captures nothing, so its task does not depend on the temporary lambda object.
        if (!tokens) return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        return tokens->getToken();
    };
    // Looks the container up afresh, because the handler may call this after the container has
    // gone.
    auto onBuzzAcked = [handle](qint64 buzzId) {
        auto* c = handle.get();
        if (!c || c->isDisposed()) return;
        if (const auto buzz = c->notifier(mirtBuzzControllerProvider)) buzz->dismissRemote(buzzId);
    };
    // The response is moved into the handler, while its payload and action id are still needed
    // afterwards.
    const MirtNotificationResponse kept = response;
    auto handling = handleMirtNotificationAction(std::move(response),
                                                 mirtDefaultActionDeps(sink, readJwt, onBuzzAcked));
    const bool handled = co_await std::move(handling);
    const auto payload = MirtPushPayload::decode(kept.payload);
    if (handled || !payload) co_return;
    container = handle.get();
    if (!container || container->isDisposed()) co_return;

    try {
        const auto activate = container->read(mirtWindowActivatorProvider);
        if (activate) {
            // Awaited so that raising the window comes before opening the target. A throw is only
            // printed, and the opening goes ahead.
            auto raising = activate();
            co_await std::move(raising);
        }
    } catch (...) {
        mirtPrint(u"[Push] 視窗帶到前景失敗："_s + ErrorReporter::describe(std::current_exception()));
    }
    container = handle.get();
    if (!container || container->isDisposed()) co_return;
    // An unhandled buzz reply goes to the navigator directly, because openTapped would pass a
    // complete buzz payload to the buzz controller instead.
    if (kept.actionId == MirtNotificationAction::buzzReply) {
        if (const auto navigator = container->read(mirtPushNavigatorProvider)) mirtOpenPush(*navigator, *payload);
    } else {
        openTapped(*container, *payload);
    }
}

void MirtPush::openTapped(ProviderContainer& container, const MirtPushPayload& payload) {
    // A payload of type "buzz" lacking its buzz or room id fails this test and goes to the
    // navigator. A complete one stops at the return, even when there is no controller.
    if (payload.isBuzz()) {
        if (const auto buzz = container.notifier(mirtBuzzControllerProvider)) {
            mirtSpawn(buzz->openFromNotification(payload), u"push buzz tap"_s);
        }
        return;
    }
    if (const auto navigator = container.read(mirtPushNavigatorProvider)) mirtOpenPush(*navigator, payload);
}
