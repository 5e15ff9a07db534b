#pragma once

#include "features/meeting/models/rooms/mirt_meet_room.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtAppLifecycle;
class MirtMeetRoomApi;
enum class MirtAppLifecycleState;

// Keeps the meet-room list fresh while its section is on screen: a poll every period (15 s),
// backing off to 30, 60, 120, 240 and at most 300 s after failures in a row; a 403 or 404 stops
// polling until a refresh succeeds. Polls only while the app is resumed or inactive and the
// section is not paused, and polls at once on return. One poll at a time; a generation lets only
// the newest answer publish. A list on screen stays through failures.
class MirtMeetRoomsController final : public StateNotifier<AsyncValue<QList<MirtMeetRoom>>>,
                                      public std::enable_shared_from_this<MirtMeetRoomsController> {
public:
    static constexpr qint64 maxDelayMs = 300'000;

    struct Deps {
        std::shared_ptr<MirtMeetRoomApi> api;
        qint64 periodMs = 15'000;
        MirtClock* clock = nullptr;                   // the system clock when null
        std::shared_ptr<MirtAppLifecycle> lifecycle;  // null: always in the foreground
    };

    // A controller that has started its first load and its poll timer.
    static std::shared_ptr<MirtMeetRoomsController> create(Deps deps);
    explicit MirtMeetRoomsController(Deps deps);  // use create()
    ~MirtMeetRoomsController() override;

    // Loads now. Raises the failure only when a list is on screen (which stays); else the failure
    // becomes the state. Stale answers are dropped.
    QCoro::Task<void> refresh();
    // The section was hidden (true) or shown again.
    void setPaused(bool paused);

    // The wait before the next poll after the current run of failures.
    qint64 delayMs() const;
    bool isPolling() const { return _timer.isActive(); }

private:
    void start();
    void schedule();
    void onLifecycle(const std::optional<MirtAppLifecycleState>& state);
    QCoro::Task<void> firstLoad();
    QCoro::Task<void> poll();
    void onDispose() override;

    Deps _deps;
    MirtClock& _clock;
    CancelToken _cancel;
    MirtTimer _timer;
    Subscription _lifecycleSub;
    bool _foreground = true;
    bool _paused = false;
    bool _inFlight = false;
    bool _unavailable = false;
    int _failures = 0;
    quint64 _generation = 0;
};

// The poll period.
extern const Provider<qint64> mirtMeetRoomPollIntervalProvider;
// The clock the meet-room polling runs on (tests hand in a fake).
extern const Provider<MirtClock*> mirtMeetRoomClockProvider;
// Disposed when nobody watches it.
extern const NotifierProvider<MirtMeetRoomsController> mirtMeetRoomsControllerProvider;
// The meet room whose code equals the key exactly, from a fresh list; none when there is none.
extern const ProviderFamily<QString, FutureProvider<std::optional<MirtMeetRoom>>> mirtMeetRoomViewProvider;
