#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/meeting/models/mirt_meet_room_enter_event.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>

#include <functional>
#include <memory>

class MirtClock;
class MirtNotificationSink;

// What the alerter reads, anew for every entry.
struct MirtMeetEnterReaders {
    std::function<bool()> foreground;  // in front and no screenshot session running
    std::function<bool()> pushEnabled;
    std::function<bool(const MirtMeetRoomEnterEvent&)> showBanner;
    std::shared_ptr<MirtNotificationSink> sink;
    std::function<void()> refreshRooms;  // reloads the meet-room list when it exists
    std::function<MirtBlockedIds()> blocked;
    MirtClock* clock = nullptr;  // the system clock when null
};

// Turns "somebody entered a meet room" into one alert: a banner while the app is in front, else
// a desktop notification when they are on. The same person (by id, or by name for guests and
// people without one) in the same room raises nothing more for a minute.
class MirtMeetEnterAlerter {
public:
    static constexpr qint64 windowMs = 60'000;

    explicit MirtMeetEnterAlerter(MirtMeetEnterReaders readers);
    virtual ~MirtMeetEnterAlerter() = default;

    // Whether an alert was raised. The sink's failure reaches the caller; nothing is recorded.
    QCoro::Task<bool> handle(MirtMeetRoomEnterEvent event);
    // Forgets every remembered key.
    void clear();
    void dispose() { _disposed = true; }

private:
    MirtMeetEnterReaders _readers;
    QHash<QString, qint64> _alerted;
    QHash<QString, qint64> _namesWithoutId;
    bool _disposed = false;
};

// One alerter for the container's life, fed by the signed-in repository's entries; the root
// view listens to it for its whole life.
extern const Provider<std::shared_ptr<MirtMeetEnterAlerter>> mirtMeetEnterAlerterProvider;
