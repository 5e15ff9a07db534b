/*
 * Checks the desktop side of calls without a real sound device, notification service or system
 * call screen. The first group of tests runs the stored call settings against in-memory stores,
 * counting writes where the number matters. The second builds the platform object over recording
 * fakes, calls it as a call would, and then reads from the fakes what was shown, cancelled or
 * played. The last tests cover small value rules: how events of a system call screen become
 * actions, when two audio outputs are equal, and how kinds and errors are written as text.
 */
#include "call_test_support.h"
#include "features/call/media/mirt_call_media.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/call/prefs/mirt_call_prefs.h"
#include "platform/paths/app_paths.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/counting_preferences.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// An in-memory store that counts its writes.
TEST(CallPrefs, AppEndedMarksAreTakenOnlyForTheirOwnId) {
    auto prefs = std::make_shared<CountingPreferences>();
    // The id 7 is stored twice on purpose: taking it has to remove both marks in one write,
    // otherwise the second call would find the leftover and answer true.
    prefs->values.insert(u"mirt_callkit_app_ended"_s, QStringList{u"7"_s, u"12"_s, u"7"_s});
    // Both calls are started before either is awaited. If they were not queued, both could read
    // the old list and each would claim the mark; instead the second sees the first one's result,
    // answers false and writes nothing, which leaves the count at 1.
    auto first = mirtCallkitConsumeAppEnded(prefs, 7);
    auto second = mirtCallkitConsumeAppEnded(prefs, 7);  // queued behind the first
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_FALSE(await(std::move(second)));
    EXPECT_EQ(prefs->getStringList(u"mirt_callkit_app_ended"_s), QStringList{u"12"_s});
    EXPECT_EQ(prefs->writes, 1);

    auto other = std::make_shared<CountingPreferences>();
    // "17" contains a 7 but is another id, so entries have to be compared whole. With nothing
    // taken, nothing is written back.
    other->values.insert(u"mirt_callkit_app_ended"_s, QStringList{u"17"_s});
    EXPECT_FALSE(await(mirtCallkitConsumeAppEnded(other, 7)));
    EXPECT_EQ(other->writes, 0);
    EXPECT_FALSE(await(mirtCallkitConsumeAppEnded(std::make_shared<CountingPreferences>(), 7)));
}

TEST(CallPrefs, TheHeartbeatIsStoredInWholeMillisecondsFloored) {
    // The first row drops 900 microseconds. The row with -1 microsecond tells flooring from plain
    // integer division: floored it is -1 millisecond, while division in C++ rounds toward zero and
    // would store 0.
    const std::vector<std::pair<microseconds, qint64>> cases = {
        {milliseconds(1'700'000'000'123) + microseconds(900), 1'700'000'000'123},
        {microseconds(-1), -1},
        {microseconds(0), 0},
    };
    auto prefs = std::make_shared<CountingPreferences>();
    for (const auto& [time, stored] : cases) {
        await(mirtWriteCallHeartbeat(prefs, MirtCallTime(time)));
        EXPECT_EQ(prefs->getInt(u"mirt_call_heartbeat"_s), stored);
    }
    // No time means that the key is removed, not that a 0 is stored, since 0 is a valid time in
    // the table above.
    await(mirtWriteCallHeartbeat(prefs, std::nullopt));
    EXPECT_FALSE(prefs->values.contains(u"mirt_call_heartbeat"_s));
}

TEST(CallPrefs, MutedRoomsReadOnlyAsAnObjectAndClearTogether) {
    // An absent value, an empty string, an array and broken JSON all read as nothing. "{}" is
    // different: it is a valid object that mutes no room. In the last row the null inside is kept,
    // so a room with no end time is not lost.
    const std::vector<std::pair<std::optional<QString>, std::optional<QJsonObject>>> cases = {
        {std::nullopt, std::nullopt},
        {u""_s, std::nullopt},
        {u"[1,2]"_s, std::nullopt},
        {u"not json"_s, std::nullopt},
        {u"{\"5\":"_s, std::nullopt},
        {u"{}"_s, QJsonObject()},
        {u"{\"5\":{\"until\":null}}"_s, QJsonObject{{u"5"_s, QJsonObject{{u"until"_s, QJsonValue()}}}}},
    };
    for (const auto& [text, read] : cases) {
        // A new store for each row, so the absent case really finds no value from an earlier one.
        InMemoryPreferencesStore prefs;
        if (text) await(prefs.setString(u"mirt_muted_rooms"_s, *text));
        EXPECT_EQ(mirtReadMutedRooms(prefs), read) << text.value_or(u"(absent)"_s).toStdString();
    }
    auto prefs = std::make_shared<InMemoryPreferencesStore>();
    await(prefs->setString(u"mirt_muted_rooms"_s, u"{}"_s));
    await(prefs->setString(u"mirt_buzz_muted_rooms"_s, u"{}"_s));
    await(prefs->setString(u"mirt_meet_device"_s, u"kept"_s));
    // Both muted-room keys go together, while a setting with an unrelated key is left as it was.
    await(mirtClearMutedRooms(prefs));
    EXPECT_EQ(prefs->value(u"mirt_muted_rooms"_s), std::nullopt);
    EXPECT_EQ(prefs->value(u"mirt_buzz_muted_rooms"_s), std::nullopt);
    EXPECT_EQ(prefs->getString(u"mirt_meet_device"_s), u"kept"_s);
}

struct PlatformRig {
    // Declared first and so destroyed last: the folder is still there while the platform and its
    // players are being destroyed.
    QTemporaryDir root;
    std::shared_ptr<ToneLog> log = std::make_shared<ToneLog>();
    std::shared_ptr<RecordingNotificationSink> sink = std::make_shared<RecordingNotificationSink>();
    std::shared_ptr<FakeAppLifecycle> lifecycle = std::make_shared<FakeAppLifecycle>();
    std::unique_ptr<MirtCallPlatformImpl> platform;

    PlatformRig() {
        MirtCallPlatformImpl::Deps deps;
        deps.lifecycle = lifecycle;
        // Captures the rig itself, so the rig has to stay where it was built and outlive the
        // platform. The two inner functions copy the log pointer and the path instead.
        deps.tones = [this] {
            MirtToneDeps tones;
            tones.makePlayer = [log = log](const QString&) { return std::make_unique<RecordingTonePlayer>(log); };
            tones.folder = [dir = root.path()] { return mirtEnsurePrivateDir(dir, u"private"_s); };
            return tones;
        };
        platform = std::make_unique<MirtCallPlatformImpl>(sink, std::move(deps));
    }
};

TEST(CallPlatformDesktop, TheIncomingCallNotificationCarriesTheCallPayload) {
    PlatformRig rig;
    MirtIncomingCallInfo info;
    info.call.id = 41;
    info.call.roomId = 9;
    info.call.kind = MirtCallKind::video;
    info.call.startedByName = u"Mei"_s;
    info.title = u"Mei"_s;
    info.body = u"視訊來電"_s;
    await(rig.platform->showIncomingToast(info));

    MirtPushPayload expected;
    expected.roomId = 9;
    // The sender stays empty although the caller is known: for a call the name travels in
    // callerName and in the title. The other texts that a call has no use for are expected as
    // empty strings too.
    expected.senderName = QString();
    expected.roomName = QString();
    expected.count = 1;
    expected.title = u"Mei"_s;
    expected.body = u"視訊來電"_s;
    expected.type = u"call"_s;
    expected.callId = 41;
    expected.kind = u"video"_s;
    expected.callerName = u"Mei"_s;
    expected.userName = QString();
    expected.text = QString();
    expected.reason = QString();
    expected.scope = QString();
    expected.ackFailed = false;
    expected.official = false;
    ASSERT_EQ(rig.sink->shownCalls.size(), 1);
    EXPECT_TRUE(rig.sink->shownCalls.first() == expected);
    // The time is the one part expected to be unset, so it is checked by name.
    EXPECT_FALSE(rig.sink->shownCalls.first().createdAt.has_value());
    EXPECT_FALSE(rig.sink->shownCalls.first().isBuzz());

    // Cancelled by the id of the call, 41, and not by the room's id, 9.
    await(rig.platform->cancelIncomingToast(41));
    EXPECT_EQ(rig.sink->cancelledCalls, QList<qint64>{41});
}

TEST(CallPlatformDesktop, VisibleBeforeTheFirstReportAndOnlyWhileResumed) {
    PlatformRig rig;
    // No state has been reported yet, and the app counts as visible until one says otherwise.
    EXPECT_TRUE(rig.platform->appVisible());
    // Even inactive counts as not visible. The resumed row comes last, so it also shows that
    // visibility returns after the app was away.
    const std::vector<std::pair<MirtAppLifecycleState, bool>> cases = {
        {MirtAppLifecycleState::inactive, false},
        {MirtAppLifecycleState::hidden, false},
        {MirtAppLifecycleState::paused, false},
        {MirtAppLifecycleState::resumed, true},
    };
    for (const auto& [state, visible] : cases) {
        rig.lifecycle->set(state);
        EXPECT_EQ(rig.platform->appVisible(), visible) << int(state);
    }
    EXPECT_TRUE(MirtCallPlatformImpl(rig.sink).appVisible());  // no life-cycle service
}

TEST(CallPlatformDesktop, BothFormsOfStoppingTheRingbackFreeItsPlayer) {
    // A new rig for each form, so the number of living players starts from zero both times.
    for (const bool release : {false, true}) {
        PlatformRig rig;
        await(rig.platform->startRingback());
        ASSERT_EQ(rig.log->alive, 1);
        await(rig.platform->stopRingback(release));
        // The player has to be gone whichever value release has. The ringer started next then
        // brings the count to exactly 1, so nothing of the ringback is left beside it.
        EXPECT_EQ(rig.log->alive, 0) << release;
        await(rig.platform->startRinger());
        EXPECT_EQ(rig.log->alive, 1);
        await(rig.platform->stopRinger());
        EXPECT_EQ(rig.log->alive, 0);
    }
}

TEST(CallPlatformDesktop, PermissionsAreGrantedAndNothingComesFromASystemCallScreen) {
    PlatformRig rig;
    EXPECT_TRUE(await(rig.platform->requestMicPermission()));
    EXPECT_TRUE(await(rig.platform->requestCameraPermission()));
    // There is no system call screen here, so the answer is false and no call accepted at launch
    // can be waiting. Dropping such a call must still complete.
    EXPECT_FALSE(await(rig.platform->showSystemIncoming()));
    EXPECT_EQ(await(rig.platform->takeLaunchAcceptedCall()), std::nullopt);
    await(rig.platform->dropSystemCall(41));
    MirtCallPlatformNoop noop;
    EXPECT_TRUE(await(noop.requestMicPermission()));
    EXPECT_TRUE(noop.appVisible());
}

TEST(CallPlatformDesktop, SystemCallEventsBecomeActionsOnlyWithTheirIdentifierForm) {
    using K = MirtCallkitEvent::Kind;
    using A = MirtCallkitActionType;
    // The call's id sits in the last group as a hexadecimal number: 29 is 2 times 16 plus 9, which
    // is 41.
    const QString id41 = u"00000000-0000-4000-8000-000000000029"_s;
    // Four kinds map to an action of the same name, and any other kind gives none even with a good
    // identifier. The form is strict: upper-case hexadecimal, a bare "41" and a missing identifier
    // are all refused, so a foreign event cannot act on a call.
    const std::vector<std::pair<MirtCallkitEvent, std::optional<MirtCallkitAction>>> cases = {
        {{K::accept, id41}, MirtCallkitAction{A::accept, 41}},
        {{K::decline, id41}, MirtCallkitAction{A::decline, 41}},
        {{K::ended, id41}, MirtCallkitAction{A::ended, 41}},
        {{K::timeout, id41}, MirtCallkitAction{A::timeout, 41}},
        {{K::other, id41}, std::nullopt},
        {{K::decline, u"00000000-0000-4000-8000-00000000002A"_s}, std::nullopt},
        {{K::decline, u"41"_s}, std::nullopt},
        {{K::decline, std::nullopt}, std::nullopt},
    };
    for (const auto& [event, action] : cases) {
        EXPECT_EQ(mirtCallkitActionOf(event), action) << event.callId.value_or(u"-"_s).toStdString();
    }
}

TEST(CallPorts, OutputsAreEqualByIdAndKindsComeFromKnownIds) {
    // Name and kind both differ here and the two are still equal, because the id alone decides. A
    // device that gets renamed therefore remains the same choice.
    EXPECT_EQ((MirtAudioOutput{u"bt-1"_s, u"耳機"_s, MirtAudioOutputKind::bluetooth}),
              (MirtAudioOutput{u"bt-1"_s, u"藍牙耳機"_s, MirtAudioOutputKind::other}));
    EXPECT_NE((MirtAudioOutput{u"a"_s, u"x"_s}), (MirtAudioOutput{u"b"_s, u"x"_s}));
    // Ids are matched exactly, with case and hyphen: "wired-headset" is known, while
    // "wiredHeadset", the spelling of the enum value, is not. Whatever is not known becomes other.
    const std::vector<std::pair<QString, MirtAudioOutputKind>> kinds = {
        {u"speaker"_s, MirtAudioOutputKind::speaker},
        {u"earpiece"_s, MirtAudioOutputKind::earpiece},
        {u"bluetooth"_s, MirtAudioOutputKind::bluetooth},
        {u"wired-headset"_s, MirtAudioOutputKind::wiredHeadset},
        {u"wiredHeadset"_s, MirtAudioOutputKind::other},
        {u"Speaker"_s, MirtAudioOutputKind::other},
        {u""_s, MirtAudioOutputKind::other},
    };
    for (const auto& [id, kind] : kinds) EXPECT_EQ(mirtAudioOutputKindOf(id), kind) << id.toStdString();
    EXPECT_EQ(mirtEnumPrint(MirtAudioOutputKind::wiredHeadset), u"MirtAudioOutputKind.wiredHeadset"_s);
    EXPECT_EQ(mirtEnumPrint(MirtCallkitActionType::timeout), u"MirtCallkitActionType.timeout"_s);

    const MirtMediaUnavailable error(u"只有一顆鏡頭"_s);
    EXPECT_EQ(error.message(), u"只有一顆鏡頭"_s);
    // message() is the bare sentence, while text() puts the type's name in front. what() has to
    // carry the same text as UTF-8, so a handler that knows just std::exception still gets all of
    // it.
    EXPECT_EQ(error.text(), u"MirtMediaUnavailable: 只有一顆鏡頭"_s);
    EXPECT_EQ(QString::fromUtf8(error.what()), error.text());
}

}  // namespace
