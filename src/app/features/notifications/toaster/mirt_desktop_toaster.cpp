/*
 * Turns incoming chat messages into desktop notifications and takes them away once the user sees
 * the room. The provider at the end builds a toaster for the chat repository, gives it readers for
 * the live settings and subscribes it to server events, the foreground state and screenshot
 * sessions. Each server event gets its own coroutine: handle looks the room up, asks
 * shouldShowDesktopToast, then shows a toast through the sink or, for a room in view, calls
 * viewing. Such a coroutine can outlast the build, so the listeners hold weak pointers and handle
 * checks for disposal again after its wait.
 */
#include "features/notifications/toaster/mirt_desktop_toaster.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/notifications/mirt_notification_sink.h"
#include "features/notifications/models/mirt_push_payload.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/toaster/desktop_toast_rules.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"
#include "foundation/state/container_handle.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

MirtDesktopToaster::MirtDesktopToaster(MirtDesktopToasterReaders readers,
                                       std::shared_ptr<MirtNotificationSink> sink)
    : _readers(std::move(readers)), _sink(std::move(sink)) {}

bool MirtDesktopToaster::foreground() const {
    // An unset screenshotActive reader counts as no session running.
    return _resumed && !(_readers.screenshotActive && _readers.screenshotActive());
}

QCoro::Task<void> MirtDesktopToaster::handle(MirtServerMessage event) {
    const auto* msg = event.as<MirtWsMsg>();
    if (!msg || _disposed) co_return;
    if (_readers.pushEnabled && !_readers.pushEnabled()) co_return;
    // Keeps the toaster alive across the waits below, since the listener that started this
    // coroutine lets go of its own pointer at once.
    auto self = shared_from_this();
    const MirtMessageView message = msg->message;

    auto reading = _readers.roomById(message.roomId);
    const std::optional<MirtRoomView> room = co_await std::move(reading);
    if (self->_disposed) co_return;
    // Read only after the room lookup: during that wait the user may have opened the room, left
    // the app or changed a setting, and the decision has to fit the present state.
    const QDateTime now = _readers.now();
    const bool inFront = foreground();
    const auto focused = _readers.focusedRoom();
    const auto blocked = _readers.blocked();
    const auto defaultMode = _readers.defaultMode();

    if (shouldShowDesktopToast(inFront, blocked, defaultMode, focused, message, _readers.myId, now,
                               room)) {
        // Counted only once a toast is certain, so refused messages never raise the number shown.
        const int count = _counter.add(message.roomId, now);
        // An unknown room counts as a direct room without a name.
        const QString roomName = room ? room->name : QString();
        const auto content = mirtPushContent(count, roomName,
                                             room ? room->type : MirtRoomType::direct,
                                             message.senderName, mirtPushText(message));
        MirtPushPayload payload;
        payload.roomId = message.roomId;
        if (!message.id.isEmpty()) payload.messageId = message.id;
        payload.senderName = message.senderName;
        payload.roomName = roomName;
        payload.count = count;
        payload.title = content.title;
        payload.body = content.body;
        auto sink = _sink;
        auto showing = sink->showChat(std::move(payload));
        co_await std::move(showing);
        co_return;
    }
    // Reached whenever no toast was raised, so even the user's own message in the open room clears
    // what is still shown for it.
    if (inFront && focused == message.roomId) {
        auto looking = viewing(message.roomId);
        co_await std::move(looking);
    }
}

QCoro::Task<void> MirtDesktopToaster::viewing(qint64 roomId) {
    if (_disposed) co_return;
    // The next toast of this room starts again at 1, even within the counter's window.
    _counter.reset(roomId);
    // Nothing here holds the toaster itself, so the sink is copied first and no member is touched
    // after the wait.
    auto sink = _sink;
    auto cancelling = sink->cancelRoom(roomId);
    co_await std::move(cancelling);
}

namespace {

QCoro::Task<void> toasterGuarded(QCoro::Task<void> task) {
    // A failure of the awaited task surfaces at co_await and ends as a console line, so one failed
    // toast does not disturb the handling of later messages.
    try {
        co_await std::move(task);
    } catch (...) {
        mirtPrint(u"[Push] 桌面通知失敗："_s + ErrorReporter::describe(std::current_exception()));
    }
}

// Reads a provider through the container while it lives; the fallback after.
template <class P, class T>
T toasterRead(const ProviderContainerHandle& handle, const P& provider, T fallback) {
    auto* container = handle.get();
    if (!container || container->isDisposed()) return fallback;
    return container->read(provider);
}

// Subscriptions that end with the provider's build.
struct ToasterSubscriptions {
    Subscription events;
    // Stays empty when the platform offers no foreground adapter.
    Subscription foreground;
};

}  // namespace

const Provider<std::shared_ptr<MirtDesktopToaster>> mirtDesktopToasterProvider(
    u"mirtDesktopToasterProvider"_s, [](Ref ref) -> std::shared_ptr<MirtDesktopToaster> {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        const auto sink = ref.watch(mirtNotificationSinkProvider);
        if (!repository) {
            // There is no toaster to do this while signed out, so the sink is called directly.
            if (sink) mirtSpawn(toasterGuarded(sink->cancelAll()), u"toaster cancelAll"_s);
            return nullptr;
        }
        // The readers run long after this build has returned, so they reach settings through the
        // handle and the repository through a weak pointer, which does not prolong its life.
        const auto handle = ref.container().handle();
        std::weak_ptr<MirtChatRepository> weakRepository = repository;

        MirtDesktopToasterReaders readers;
        readers.roomById = [weakRepository](qint64 roomId) -> QCoro::Task<std::optional<MirtRoomView>> {
            const auto repo = weakRepository.lock();
            // Throwing ends handle before it decides anything. Returning no room instead would
            // pass for an unknown room, which is never quiet, and could raise a toast for a closed
            // session.
            if (!repo || repo->isDisposed()) throw MirtError(u"chat repository closed"_s);
            return repo->database().roomById(roomId);
        };
        // A plain value is enough, as the id belongs to the repository this toaster is built for.
        readers.myId = repository->myId();
        readers.screenshotActive = [handle] { return toasterRead(handle, screenshotActiveProvider, false); };
        readers.focusedRoom = [weakRepository]() -> std::optional<qint64> {
            const auto repo = weakRepository.lock();
            return repo ? repo->focusedRoom() : std::nullopt;
        };
        // Falls back to false, so a message that arrives once the container is gone raises
        // nothing.
        readers.pushEnabled = [handle] { return toasterRead(handle, pushEnabledProvider, false); };
        readers.blocked = [handle] { return toasterRead(handle, mirtBlocksProvider, MirtBlockedIds{}); };
        readers.defaultMode = [handle]() -> std::optional<MirtNotifyMode> {
            return toasterRead(handle, mirtDefaultNotifyModeProvider, MirtNotifyMode::all);
        };
        // Quiet times and the toast count follow the server's clock while the repository lives,
        // and local UTC time after that.
        readers.now = [weakRepository] {
            const auto repo = weakRepository.lock();
            return repo ? repo->serverNow() : QDateTime::currentDateTimeUtc();
        };
        auto toaster = std::make_shared<MirtDesktopToaster>(std::move(readers), sink);
        std::weak_ptr<MirtDesktopToaster> weak = toaster;

        const auto adapters = ref.read(mirtPlatformAdaptersProvider);
        const auto foreground = adapters ? adapters->foreground : nullptr;
        // Set before listening, so that the stream's opening value equals the flag and the
        // listener drops it.
        toaster->setResumed(mirtLifecycleForeground(foreground.get()));
        auto subs = std::make_shared<ToasterSubscriptions>();
        if (foreground) {
            // The stream opens with the current value, which is no change.
            subs->foreground = foreground->changes().listen([weak, weakRepository](const bool& inFront) {
                const auto t = weak.lock();
                if (!t || t->isDisposed() || t->resumed() == inFront) return;
                // Going to the back changes only this flag; coming to the front also clears the
                // open room below.
                t->setResumed(inFront);
                const auto repo = weakRepository.lock();
                if (!inFront || !repo) return;
                // Back in front: the open room is in view again.
                if (const auto room = repo->focusedRoom()) {
                    mirtSpawn(toasterGuarded(t->viewing(*room)), u"toaster viewing"_s);
                }
            });
        }
        ref.listen(screenshotActiveProvider,
                   [weak, foreground, weakRepository](const std::optional<bool>&, const bool& active) {
                       const auto t = weak.lock();
                       const auto repo = weakRepository.lock();
                       // Only the end of a session matters. While one runs, foreground() is false
                       // and even the focused room can raise a toast, so that toast is removed
                       // once the room is visible again.
                       if (active || !t || t->isDisposed() || !repo) return;
                       if (!mirtLifecycleForeground(foreground.get())) return;
                       if (const auto room = repo->focusedRoom()) {
                           mirtSpawn(toasterGuarded(t->viewing(*room)), u"toaster viewing"_s);
                       }
                   });
        ref.listen(pushEnabledProvider, [sink](const std::optional<bool>&, const bool& enabled) {
            // Removes what is already on screen; new toasts are stopped by the pushEnabled check
            // in handle.
            if (!enabled && sink) mirtSpawn(toasterGuarded(sink->cancelAll()), u"toaster cancelAll"_s);
        });
        subs->events = repository->events().listen([weak](const MirtServerMessage& message) {
            const auto t = weak.lock();
            if (!t || t->isDisposed()) return;
            // Messages do not wait for one another: several handle coroutines can be looking up
            // their rooms at the same time.
            mirtSpawn(toasterGuarded(t->handle(message)), u"toaster handle"_s);
        });
        ref.onDispose([toaster, subs] {
            // Besides ending the subscriptions, the flag stops a handle that is still waiting for
            // its room.
            toaster->dispose();
            subs->events.cancel();
            subs->foreground.cancel();
        });
        return toaster;
    });
