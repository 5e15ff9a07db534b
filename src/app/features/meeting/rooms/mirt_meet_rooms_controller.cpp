/*
 * Loads the meet-room list and publishes it as the controller's state, again and again while the
 * app and the section are in view. firstLoad, poll and refresh each take a new number from
 * _generation before their request and drop the answer if a later load has started since.
 * schedule() is the one place that arms the timer; it reads the flags set by the lifecycle, by
 * setPaused and by failed polls, so a change of flag has to be followed by a call to it. The
 * providers at the end supply the dependencies and a separate one-time lookup of a single room.
 */
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"

#include "core/network/api_error.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "foundation/async/spawn.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// An unknown state counts as foreground, so polling does not wait for a first lifecycle report.
bool meetRoomsForeground(const std::optional<MirtAppLifecycleState>& state) {
    return !state || *state == MirtAppLifecycleState::resumed || *state == MirtAppLifecycleState::inactive;
}

// A 403 or 404: the service has no meet rooms for this user, so polling stops.
bool meetRoomsUnavailable(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    // Without an HTTP status, as for a network failure, the empty optional equals neither number,
    // so the failure counts as a passing one and polling goes on.
    const auto status = api ? api->statusCode() : std::nullopt;
    return status == 403 || status == 404;
}

}  // namespace

std::shared_ptr<MirtMeetRoomsController> MirtMeetRoomsController::create(Deps deps) {
    auto controller = std::make_shared<MirtMeetRoomsController>(std::move(deps));
    // start() needs weak_from_this(), which is empty until a shared_ptr owns the object, so it
    // cannot run in the constructor.
    controller->start();
    return controller;
}

MirtMeetRoomsController::MirtMeetRoomsController(Deps deps)
    : StateNotifier(AsyncValue<QList<MirtMeetRoom>>::loading()),
      _deps(std::move(deps)),
      _clock(_deps.clock ? *_deps.clock : MirtClock::system()) {}

MirtMeetRoomsController::~MirtMeetRoomsController() { _cancel.cancel(u"disposed"_s); }

void MirtMeetRoomsController::start() {
    if (_deps.lifecycle) {
        _foreground = meetRoomsForeground(_deps.lifecycle->state());
        // A weak pointer, because the controller owns the subscription: a strong one in the
        // callback would keep the controller alive for good.
        std::weak_ptr<MirtMeetRoomsController> weak = weak_from_this();
        _lifecycleSub = _deps.lifecycle->changes().listen([weak](const std::optional<MirtAppLifecycleState>& s) {
            if (auto self = weak.lock()) self->onLifecycle(s);
        });
    }
    // The timer is armed before the first load, which does not schedule anything itself; if that
    // load fails, the next poll tries again.
    schedule();
    mirtSpawn(firstLoad(), u"meet rooms: first load"_s);
}

qint64 MirtMeetRoomsController::delayMs() const {
    const qint64 period = _deps.periodMs;
    qint64 delay = period;
    // With a 15 s period, two failures give 60 s and four give 240 s; a fifth gives 480 s, cut to
    // 300 s below. The loop stops once the cap is reached, so a long run of failures cannot
    // overflow. A period longer than the cap is kept as it is.
    for (int i = 0; i < _failures && delay < maxDelayMs; ++i) delay *= 2;
    return std::max(std::min(delay, maxDelayMs), period);
}

void MirtMeetRoomsController::schedule() {
    // The old timer goes first, so at most one is pending, and returning early on the next line is
    // what stops polling.
    _timer.cancel();
    if (!mounted() || !_foreground || _paused || _unavailable) return;
    std::weak_ptr<MirtMeetRoomsController> weak = weak_from_this();
    _timer = _clock.timer(delayMs(), [weak] {
        if (auto self = weak.lock()) mirtSpawn(self->poll(), u"meet rooms: poll"_s);
    });
}

void MirtMeetRoomsController::onLifecycle(const std::optional<MirtAppLifecycleState>& state) {
    const bool foreground = meetRoomsForeground(state);
    // A move between resumed and inactive ends here, as both count as foreground, and causes no
    // extra poll.
    if (!mounted() || foreground == _foreground) return;
    _foreground = foreground;
    schedule();
    if (foreground && !_paused && !_unavailable) mirtSpawn(poll(), u"meet rooms: poll"_s);
}

void MirtMeetRoomsController::setPaused(bool paused) {
    if (!mounted() || paused == _paused) return;
    _paused = paused;
    // On pausing this drops the timer; a request already sent runs on and may still publish its
    // answer.
    schedule();
    // Only a successful refresh brings back a list the service refused.
    if (!paused && _foreground && !_unavailable) mirtSpawn(poll(), u"meet rooms: poll"_s);
}

QCoro::Task<void> MirtMeetRoomsController::firstLoad() {
    auto self = shared_from_this();
    // If this load has number 1 and a poll starts meanwhile with 2, the answer to 1 is dropped,
    // whether it succeeded or failed.
    const quint64 generation = ++_generation;
    auto api = _deps.api;
    try {
        auto request = api->list(_cancel);
        QList<MirtMeetRoom> rooms = co_await std::move(request);
        if (!mounted() || generation != _generation) co_return;
        setState(AsyncValue<QList<MirtMeetRoom>>::data(std::move(rooms)));
    } catch (...) {
        if (!mounted() || generation != _generation) co_return;
        if (!state().hasValue()) setState(AsyncValue<QList<MirtMeetRoom>>::error(std::current_exception()));
    }
}

QCoro::Task<void> MirtMeetRoomsController::poll() {
    if (_inFlight || !mounted()) co_return;
    // Holds the controller until the coroutine ends, so its members stay valid after the wait.
    auto self = shared_from_this();
    _inFlight = true;
    const quint64 generation = ++_generation;
    auto api = _deps.api;
    std::exception_ptr failure;
    std::optional<QList<MirtMeetRoom>> rooms;
    try {
        auto request = api->list(_cancel);
        rooms = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the early return and for stale answers too; left set, it would block later
    // polls.
    _inFlight = false;
    if (!mounted()) co_return;
    // A stale answer changes neither the failure count nor the state, but the next poll is still
    // scheduled below.
    if (generation == _generation) {
        if (rooms) {
            _failures = 0;
            _unavailable = false;
            setState(AsyncValue<QList<MirtMeetRoom>>::data(std::move(*rooms)));
        } else {
            if (meetRoomsUnavailable(failure)) {
                _unavailable = true;
            } else {
                ++_failures;
            }
            if (!state().hasValue()) setState(AsyncValue<QList<MirtMeetRoom>>::error(failure));
        }
    }
    schedule();
}

QCoro::Task<void> MirtMeetRoomsController::refresh() {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    // Taken before the wait: whether a failure is raised or becomes the state depends on what was
    // on screen when the refresh began.
    const bool shown = state().hasValue();
    const quint64 generation = ++_generation;
    auto api = _deps.api;
    std::optional<QList<MirtMeetRoom>> rooms;
    std::exception_ptr failure;
    try {
        auto request = api->list(_cancel);
        rooms = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refresh overtaken by a newer load ends quietly, even if its own request failed.
    if (!mounted() || generation != _generation) co_return;
    if (failure) {
        if (shown) std::rethrow_exception(failure);
        setState(AsyncValue<QList<MirtMeetRoom>>::error(failure));
        co_return;
    }
    _failures = 0;
    _unavailable = false;
    setState(AsyncValue<QList<MirtMeetRoom>>::data(std::move(*rooms)));
    // Arms the timer again at the plain period, which restarts polling after a 403 or 404 had
    // stopped it.
    schedule();
}

void MirtMeetRoomsController::onDispose() {
    _timer.cancel();
    _lifecycleSub.cancel();
    _cancel.cancel(u"disposed"_s);
}

const Provider<qint64> mirtMeetRoomPollIntervalProvider(u"mirtMeetRoomPollIntervalProvider"_s,
                                                        [](Ref) -> qint64 { return 15'000; });

const Provider<MirtClock*> mirtMeetRoomClockProvider(u"mirtMeetRoomClockProvider"_s,
                                                     [](Ref) { return &MirtClock::system(); });

const NotifierProvider<MirtMeetRoomsController> mirtMeetRoomsControllerProvider(
    u"mirtMeetRoomsControllerProvider"_s,
    [](Ref ref) {
        MirtMeetRoomsController::Deps deps;
        // The API is watched, so a new one builds a new controller; the period, clock and
        // lifecycle are read once, at creation.
        deps.api = ref.watch(mirtMeetRoomApiProvider);
        deps.periodMs = ref.read(mirtMeetRoomPollIntervalProvider);
        deps.clock = ref.read(mirtMeetRoomClockProvider);
        deps.lifecycle = ref.read(mirtPlatformAdaptersProvider)->lifecycle;
        return MirtMeetRoomsController::create(std::move(deps));
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<QString, FutureProvider<std::optional<MirtMeetRoom>>> mirtMeetRoomViewProvider(
    u"mirtMeetRoomViewProvider"_s,
    [](Ref ref, QString code) -> QCoro::Task<std::optional<MirtMeetRoom>> {
        auto api = ref.watch(mirtMeetRoomApiProvider);
        const CancelToken cancel = ref.disposeToken();
        // MirtMeetRoomApi has no call for one room, so the whole list is fetched and searched,
        // without starting the polling controller.
        auto request = api->list(cancel);
        const QList<MirtMeetRoom> rooms = co_await std::move(request);
        for (const auto& room : rooms) {
            if (room.code == code) co_return room;
        }
        co_return std::nullopt;
    },
    ProviderLifetime::autoDispose);
