/*
 * Turns meet-room entries from the chat repository into a banner or a desktop notification and
 * holds back repeats. The provider builds the readers, follows the repository provider and moves
 * its event subscription to each new repository; an entry then runs as a spawned task through
 * handle(), which filters it, picks the way to show it and remembers its keys only once an alert
 * was raised. The readers and callbacks may be called after the container or the alerter is gone,
 * so they go through a container handle or a weak pointer and check it first.
 */
#include "features/notifications/meet_enter/mirt_meet_enter_alerter.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/root_messenger.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/meeting/meeting_providers.h"
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"
#include "features/notifications/meet_enter/mirt_meet_enter_banner.h"
#include "features/notifications/mirt_notification_sink.h"
#include "features/notifications/models/mirt_meet_enter_keys.h"
#include "features/notifications/models/mirt_push_payload.h"
#include "features/notifications/notification_providers.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

MirtMeetEnterAlerter::MirtMeetEnterAlerter(MirtMeetEnterReaders readers) : _readers(std::move(readers)) {}

// The provider calls this when the repository goes away, so entries remembered from one session do
// not silence the next.
void MirtMeetEnterAlerter::clear() {
    _alerted.clear();
    _namesWithoutId.clear();
}

QCoro::Task<bool> MirtMeetEnterAlerter::handle(MirtMeetRoomEnterEvent event) {
    if (_disposed) co_return false;
    // Guests are not looked up in the block list, even when they carry a user id.
    if (event.userId && !event.guest && _readers.blocked && _readers.blocked().contains(*event.userId)) {
        co_return false;
    }
    MirtClock& clock = _readers.clock ? *_readers.clock : MirtClock::system();
    const qint64 now = clock.nowMs();
    // Both maps are pruned before the lookups, so a plain contains() means "within the last
    // minute". A key stored at 100,000 ms still counts at 159,999 and is dropped at 160,000.
    for (auto* keys : {&_alerted, &_namesWithoutId}) {
        for (auto it = keys->begin(); it != keys->end();) {
            it = now - it.value() >= windowMs ? keys->erase(it) : std::next(it);
        }
    }
    // There must be at least one key, as first() needs a non-empty list.
    const QStringList keys = mirtMeetEnterKeys(event);
    if (_alerted.contains(keys.first())) co_return false;
    // Links an entry with two keys to an earlier one that had just the second. After [n], an entry
    // [i, n] is held back. After [i, n], an entry [j, n] still alerts, because n is then in
    // _alerted but not in _namesWithoutId: two people sharing a name are not taken for one.
    if (keys.size() == 2 && _namesWithoutId.contains(keys.at(1))) co_return false;

    // Reloads the list even if no alert can be shown below, but not for blocked people or repeats.
    if (_readers.refreshRooms) _readers.refreshRooms();
    bool alerted = false;
    // A banner that cannot be shown does not fall back to a desktop notification. alerted stays
    // false and no key is stored, so the next entry gets its chance.
    if (_readers.foreground && _readers.foreground()) {
        alerted = _readers.showBanner && _readers.showBanner(event);
    } else if (_readers.pushEnabled && _readers.pushEnabled() && _readers.sink) {
        MirtPushPayload payload;
        // The sink shows the payload only if isMeetRoomEnter() accepts it, and takes the
        // notification's id from code.
        payload.type = u"meet_room_enter"_s;
        payload.code = event.code;
        payload.roomName = event.roomName;
        payload.userName = event.name;
        payload.userId = event.userId;
        payload.guest = event.guest;
        // A time that does not parse leaves createdAt at its default instead of storing an invalid
        // date.
        if (const auto at = QDateTime::fromString(event.at, Qt::ISODateWithMs); at.isValid()) payload.createdAt = at;
        auto sink = _readers.sink;
        auto showing = sink->showMeetRoomEnter(std::move(payload));
        co_await std::move(showing);
        alerted = true;
    }
    // dispose() may have run during the await. The result still says whether an alert went out,
    // but nothing is stored any more.
    if (!alerted || _disposed) co_return alerted;
    // now was read before the await, so the minute counts from the entry's arrival, not from when
    // the notification appeared.
    for (const auto& key : keys) _alerted.insert(key, now);
    // Only an entry known by a single key goes here; this is what the two-key lookup above tests.
    if (keys.size() == 1) _namesWithoutId.insert(keys.first(), now);
    co_return true;
}

namespace {

// The fallback answers when the container is gone or the provider throws, so a reader gives a
// value instead of failing the alert.
template <class P, class T>
T meetEnterRead(const ProviderContainerHandle& handle, const P& provider, T fallback) {
    auto* container = handle.get();
    if (!container || container->isDisposed()) return fallback;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return fallback;
    }
}

// "進入" on a banner: the meeting of the entry, unless the user is in a meeting already.
void meetEnterOpen(const ProviderContainerHandle& handle, const MirtMeetRoomEnterEvent& event) {
    auto* container = handle.get();
    if (!container || container->isDisposed()) return;
    const auto active = container->read(mirtMeetingActiveProvider);
    // The user is already in this very meeting, so there is nothing to open or to explain.
    if (active && *active == event.code) return;
    if (active) {
        auto* root = mirtRootMessengerKey().currentHost();
        if (auto* host = root ? MirtSnackBarHost::nearest(root) : nullptr) {
            host->show(MirtSnackBarSpec(u"你正在其他會議中，請先離開目前的會議再進入"_s));
        }
        return;
    }
    try {
        const auto navigator = container->read(mirtPageNavigatorProvider);
        // Thrown only to reach the catch below, so a missing navigator is reported the same way as
        // a failed push.
        if (!navigator || !navigator->push) throw MirtError(u"no router"_s);
        navigator->push(u"/meet/"_s + event.code);
    } catch (...) {
        mirtSpawn(ErrorReporter::caught(std::current_exception(), QString(), u"從進場提示開啟會議室失敗"_s));
    }
}

// Runs detached, so it owns the alerter through a shared pointer until the entry is finished, and
// it reports failures itself because no caller awaits the result.
QCoro::Task<void> meetEnterHandled(std::shared_ptr<MirtMeetEnterAlerter> alerter, MirtMeetRoomEnterEvent event) {
    std::exception_ptr failure;
    try {
        auto handling = alerter->handle(std::move(event));
        co_await std::move(handling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = ErrorReporter::caught(failure, QString(), u"會議室進場提示失敗"_s);
        co_await std::move(reporting);
    }
}

// Holds the controller for the length of the reload, even if its provider is disposed meanwhile.
QCoro::Task<void> meetRoomsRefreshed(std::shared_ptr<MirtMeetRoomsController> rooms) {
    std::exception_ptr failure;
    try {
        auto refreshing = rooms->refresh();
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = ErrorReporter::caught(failure, QString(), u"進場提示後重抓會議室清單失敗"_s);
        co_await std::move(reporting);
    }
}

// Shared by the listener, which swaps the subscription with each repository, and the dispose
// callback, which ends it.
struct MeetEnterSubscription {
    Subscription events;
};

}  // namespace

const Provider<std::shared_ptr<MirtMeetEnterAlerter>> mirtMeetEnterAlerterProvider(
    u"mirtMeetEnterAlerterProvider"_s,
    [](Ref ref) {
        // The closures capture this handle rather than ref, since they run long after this
        // function has returned.
        const auto handle = ref.container().handle();
        MirtMeetEnterReaders readers;
        const auto adapters = ref.read(mirtPlatformAdaptersProvider);
        const auto foreground = adapters ? adapters->foreground : nullptr;
        readers.foreground = [handle, foreground] {
            // A running screenshot session counts as not being in front, so entries then go to the
            // desktop notification instead of the banner.
            return mirtLifecycleForeground(foreground.get()) && !meetEnterRead(handle, screenshotActiveProvider, false);
        };
        readers.pushEnabled = [handle] { return meetEnterRead(handle, pushEnabledProvider, false); };
        readers.showBanner = [handle](const MirtMeetRoomEnterEvent& event) {
            return mirtShowMeetEnterBanner(event, [handle](const MirtMeetRoomEnterEvent& e) { meetEnterOpen(handle, e); });
        };
        readers.sink = ref.read(mirtNotificationSinkProvider);
        readers.refreshRooms = [handle] {
            auto* container = handle.get();
            // Only a list somebody already loaded is reloaded.
            if (!container || container->isDisposed() || !container->exists(mirtMeetRoomsControllerProvider)) return;
            mirtSpawn(meetRoomsRefreshed(container->notifier(mirtMeetRoomsControllerProvider)), u"meet rooms refresh"_s);
        };
        // If the block list cannot be read, nobody counts as blocked and the entry still alerts.
        readers.blocked = [handle] { return meetEnterRead(handle, mirtBlocksProvider, MirtBlockedIds{}); };
        // A raw pointer: the API client's clock has to outlive the alerter.
        readers.clock = &ref.read(apiClientProvider)->clock();
        auto alerter = std::make_shared<MirtMeetEnterAlerter>(std::move(readers));

        auto sub = std::make_shared<MeetEnterSubscription>();
        // The event callbacks hold the alerter weakly, so the subscription does not keep it alive.
        std::weak_ptr<MirtMeetEnterAlerter> weak = alerter;
        ref.listen(
            mirtChatRepositoryProvider,
            [weak, sub](const std::optional<std::shared_ptr<MirtChatRepository>>&,
                        const std::shared_ptr<MirtChatRepository>& repository) {
                // Cancelled before the null check, so the old repository's entries also stop when
                // no new one follows.
                sub->events.cancel();
                const auto a = weak.lock();
                if (!a) return;
                if (!repository) {
                    a->clear();
                    return;
                }
                sub->events = repository->events().listen([weak](const MirtServerMessage& message) {
                    // The stream carries other server messages too; those give null here and are
                    // dropped.
                    const auto* enter = message.as<MirtWsMeetRoomEnter>();
                    const auto self = weak.lock();
                    if (!enter || !self) return;
                    mirtSpawn(meetEnterHandled(self, enter->event), u"meet enter"_s);
                });
            },
            true);
        ref.onDispose([alerter, sub] {
            // Marks the alerter first: an entry still awaiting the sink sees the flag when it
            // resumes and stores nothing.
            alerter->dispose();
            sub->events.cancel();
        });
        return alerter;
    },
    ProviderLifetime::autoDispose);
