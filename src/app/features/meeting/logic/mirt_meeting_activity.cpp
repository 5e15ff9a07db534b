/*
 * Keeps a timestamp in the preferences fresh while the client is in a meeting. MirtMeetingActivity
 * holds the current meeting's code as its state; entering starts the heartbeat, and leaving or
 * disposing stops it. The heartbeat writes at the start and on each timer tick, through spawned
 * coroutines.
 */
#include "features/meeting/logic/mirt_meeting_activity.h"

#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"

using namespace Qt::StringLiterals;

namespace {

// A lost beat or removal is harmless (the next tick or the next start writes again), and
// nothing reads the value back in this run: failures are dropped, not reported.
QCoro::Task<void> meetingBeatWrite(std::shared_ptr<PreferencesStore> store, std::optional<qint64> ms) {
    try {
        // The coroutine holds its own shared pointer, so the store outlives a heartbeat destroyed
        // in mid-write.
        if (!store) co_return;
        if (ms) {
            auto writing = store->setInt(PrefsMeetingHeartbeat::key, *ms);
            co_await std::move(writing);
        } else {
            auto removing = store->remove(PrefsMeetingHeartbeat::key);
            co_await std::move(removing);
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

PrefsMeetingHeartbeat::PrefsMeetingHeartbeat(std::shared_ptr<PreferencesStore> store, MirtClock& clock)
    : _store(std::move(store)), _clock(clock.handle()) {}

// The timer's callback captures this and must not run after destruction. The preference stays,
// since only stop removes it.
PrefsMeetingHeartbeat::~PrefsMeetingHeartbeat() { _timer.cancel(); }

void PrefsMeetingHeartbeat::start() {
    auto* clock = _clock.get();
    if (!clock) return;
    beat(clock->nowMs());
    // Cancelling first leaves a single timer when start is called again.
    _timer.cancel();
    _timer = clock->periodic(periodMs, [this] {
        if (auto* c = _clock.get()) beat(c->nowMs());
    });
}

void PrefsMeetingHeartbeat::stop() {
    _timer.cancel();
    clear();
}

void PrefsMeetingHeartbeat::beat(qint64 ms) {
    mirtSpawn(meetingBeatWrite(_store, ms), u"meeting heartbeat"_s);
}

void PrefsMeetingHeartbeat::clear() {
    mirtSpawn(meetingBeatWrite(_store, std::nullopt), u"meeting heartbeat"_s);
}

MirtMeetingActivity::MirtMeetingActivity(std::shared_ptr<MirtMeetingHeartbeat> heartbeat)
    : StateNotifier<std::optional<QString>>(std::nullopt), _hb(std::move(heartbeat)) {}

void MirtMeetingActivity::enter(const QString& code) {
    if (!mounted() || state() == code) return;
    setState(code);
    // Going straight from one code to another involves no stop: start beats again and replaces the
    // timer.
    _hb->start();
}

void MirtMeetingActivity::exit(const QString& code) {
    if (!mounted() || state() != code) return;
    setState(std::nullopt);
    _hb->stop();
}

void MirtMeetingActivity::onDispose() { _hb->stop(); }
