/*
 * Checks the mark that says which meeting the user is in, and the heartbeat that keeps a time in
 * the preferences while it is set. Entering writes the time at once and starts a repeating timer;
 * exit or disposal stops the timer and removes the key. The rig joins a real provider container to
 * a logging store and a fake clock, so time moves only when a test advances it. A listener
 * collects the values that watchers are told.
 */
#include "core/providers/app_providers.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Keeps values in memory and logs every write; refuses them all when asked.
class BeatLogStore final : public PreferencesStore {
public:
    std::optional<QVariant> value(const QString& key) const override {
        // A missing key gives nullopt, which keeps it apart from a key stored with an invalid
        // QVariant.
        if (!values.contains(key)) return std::nullopt;
        return values.value(key);
    }
    QCoro::Task<void> setValue(QString key, QVariant value) override {
        // Thrown before the log and the map are touched, so a refused write leaves no trace in
        // either.
        if (refuse) throw MirtError(u"disk full"_s);
        log.append(key + u'=' + value.toString());
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        if (refuse) throw MirtError(u"disk full"_s);
        log.append(key + u" removed"_s);
        values.remove(key);
        co_return;
    }
    // Unlike the two writes above, this ignores refuse and adds nothing to the log.
    QCoro::Task<void> clear() override {
        values.clear();
        co_return;
    }

    bool refuse = false;
    QStringList log;
    QHash<QString, QVariant> values;
};

// Members are destroyed from the last to the first, so their order matters: the subscription ends
// before the heard list its callback appends to, and the container goes before the store and the
// clock.
struct ActivityRig {
    FakeClock clock;
    std::shared_ptr<BeatLogStore> store = std::make_shared<BeatLogStore>();
    std::unique_ptr<ProviderContainer> container;
    QList<std::optional<QString>> heard;
    Subscription watching;

    ActivityRig() {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(store));
        overrides.push_back(mirtMeetingHeartbeatProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtMeetingHeartbeat> {
                return std::make_shared<PrefsMeetingHeartbeat>(store, clock);
            }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // The value at the time of listening is not delivered, so heard starts empty and holds
        // changes only.
        watching = container->listen(mirtMeetingActiveProvider,
                                     [this](const auto&, const auto& next) { heard.append(next); });
    }
    std::shared_ptr<MirtMeetingActivity> activity() { return container->notifier(mirtMeetingActiveProvider); }
    // Builds the log line expected for a beat: the key, an equals sign and the start time plus the
    // offset, in milliseconds.
    QString beatAt(qint64 offsetMs) const {
        return u"mirt_meeting_active_at="_s + QString::number(startMs + offsetMs);
    }
    // Read when the rig is built, after clock and before any advance, so offsets count from there.
    const qint64 startMs = clock.nowMs();
};

TEST(MeetingActivity, BeatsAtOnceAndEveryThirtySecondsUntilExit) {
    ActivityRig rig;
    rig.activity()->enter(u"aaaaa11111"_s);
    // 95 s covers the beats at 0, 30, 60 and 90 s; the next would be due at 120 s.
    rig.clock.advance(95'000);
    EXPECT_EQ(rig.store->log, (QStringList{rig.beatAt(0), rig.beatAt(30'000), rig.beatAt(60'000),
                                           rig.beatAt(90'000)}));
    rig.activity()->exit(u"aaaaa11111"_s);
    EXPECT_EQ(rig.store->log.last(), u"mirt_meeting_active_at removed"_s);
    EXPECT_FALSE(rig.store->values.contains(PrefsMeetingHeartbeat::key));
    // A timer left running would write the key again after its removal.
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
    EXPECT_EQ(rig.container->read(mirtMeetingActiveProvider), std::nullopt);
    EXPECT_EQ(rig.heard, (QList<std::optional<QString>>{u"aaaaa11111"_s, std::nullopt}));
}

TEST(MeetingActivity, OnlyAChangeOfCodeBeatsAndOnlyTheMarkedCodeExits) {
    ActivityRig rig;
    rig.activity()->enter(u"aaaaa11111"_s);
    // Entering the same code again neither writes a beat nor adds a second timer.
    rig.activity()->enter(u"aaaaa11111"_s);
    EXPECT_EQ(rig.store->log.size(), 1);
    EXPECT_EQ(rig.clock.pendingTimers(), 1);

    rig.clock.advance(10'000);
    rig.activity()->enter(u"bbbbb22222"_s);
    EXPECT_EQ(rig.container->read(mirtMeetingActiveProvider), u"bbbbb22222"_s);
    // The change of meeting writes straight over the old time; no removal is logged between the
    // two.
    EXPECT_EQ(rig.store->log, (QStringList{rig.beatAt(0), rig.beatAt(10'000)}));
    EXPECT_EQ(rig.clock.pendingTimers(), 1);
    // Had A's timer been kept, it would be due in 20,000 ms, as 10 s of its 30 had passed.
    EXPECT_EQ(rig.clock.nextDueInMs(), 30'000);  // the new timer counts from B's beat

    rig.activity()->exit(u"aaaaa11111"_s);  // a late exit of A
    EXPECT_EQ(rig.container->read(mirtMeetingActiveProvider), u"bbbbb22222"_s);
    EXPECT_EQ(rig.clock.pendingTimers(), 1);
    EXPECT_EQ(rig.store->log.size(), 2);
    // One entry for A and one for B: the mark passed from one to the other without being empty
    // between, and the late exit told watchers nothing.
    EXPECT_EQ(rig.heard.size(), 2);
}

TEST(MeetingActivity, ARefusingStoreLeavesTheMarkWorking) {
    ActivityRig rig;
    rig.store->refuse = true;
    rig.activity()->enter(u"aaaaa11111"_s);
    rig.clock.advance(30'000);
    EXPECT_EQ(rig.heard, QList<std::optional<QString>>{u"aaaaa11111"_s});
    EXPECT_EQ(rig.clock.pendingTimers(), 1);  // the timer goes on trying
    rig.store->refuse = false;
    rig.clock.advance(30'000);
    // The beats at 0 and 30 s were refused and are not made up later; the one at 60 s is the first
    // to be stored.
    EXPECT_EQ(rig.store->log, QStringList{rig.beatAt(60'000)});
}

TEST(MeetingActivity, DisposalRemovesTheValueAndTellsNoWatcher) {
    ActivityRig rig;
    rig.activity()->enter(u"aaaaa11111"_s);
    rig.container->dispose();
    EXPECT_EQ(rig.store->log.last(), u"mirt_meeting_active_at removed"_s);
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
    // No nullopt follows the code: unlike exit, disposal cleans up without announcing a change.
    EXPECT_EQ(rig.heard, QList<std::optional<QString>>{u"aaaaa11111"_s});
}

}  // namespace
