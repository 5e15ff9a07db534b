#pragma once

#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

class PreferencesStore;

// Tells the outside world that this client sits in a meeting.
class MirtMeetingHeartbeat {
public:
    virtual ~MirtMeetingHeartbeat() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Writes "mirt_meeting_active_at" (ms since the epoch) at once and every 30 s while started;
// removes it on stop. Writes are issued in call order and never awaited; their failures are
// dropped, and the next tick tries again.
class PrefsMeetingHeartbeat final : public MirtMeetingHeartbeat {
public:
    static inline const QString key = QStringLiteral("mirt_meeting_active_at");
    static constexpr qint64 periodMs = 30'000;

    PrefsMeetingHeartbeat(std::shared_ptr<PreferencesStore> store, MirtClock& clock);
    ~PrefsMeetingHeartbeat() override;
    void start() override;
    void stop() override;

private:
    void beat(qint64 ms);
    void clear();

    std::shared_ptr<PreferencesStore> _store;
    MirtClockHandle _clock;
    MirtTimer _timer;
};

// The code of the meeting in progress, or none. Only the meeting controller marks and clears
// it; everyone else reads it.
class MirtMeetingActivity final : public StateNotifier<std::optional<QString>> {
public:
    explicit MirtMeetingActivity(std::shared_ptr<MirtMeetingHeartbeat> heartbeat);
    // A second enter of the marked code changes nothing (no second beat, no second timer).
    void enter(const QString& code);
    // Clears the mark only when it is this code's, so a late exit never clears another's.
    void exit(const QString& code);

protected:
    // Stops the beats and removes the preference; watchers are not told.
    void onDispose() override;

private:
    std::shared_ptr<MirtMeetingHeartbeat> _hb;
};
