/*
 * Wires the meeting feature's shared objects into the provider container. The activity notifier is
 * built on the heartbeat, while the heartbeat and the device key both rest on the preferences
 * store, so an override of that store reaches all three. The media factory and the platform depend
 * on no other provider.
 */
#include "features/meeting/meeting_providers.h"

#include "core/providers/app_providers.h"

using namespace Qt::StringLiterals;

const Provider<MirtMeetMediaFactory> mirtMeetMediaFactoryProvider(
    u"mirtMeetMediaFactoryProvider"_s, [](Ref) { return mirtUnsetMeetMediaFactory(); });

// A no-op object rather than null, so users of the platform need no null check.
const Provider<std::shared_ptr<MirtMeetPlatform>> mirtMeetPlatformProvider(
    u"mirtMeetPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtMeetPlatform> { return std::make_shared<MirtMeetPlatformNoop>(); });

const Provider<std::shared_ptr<MirtMeetingHeartbeat>> mirtMeetingHeartbeatProvider(
    u"mirtMeetingHeartbeatProvider"_s, [](Ref ref) -> std::shared_ptr<MirtMeetingHeartbeat> {
        return std::make_shared<PrefsMeetingHeartbeat>(ref.watch(preferencesStoreProvider),
                                                       MirtClock::system());
    });

const NotifierProvider<MirtMeetingActivity> mirtMeetingActiveProvider(
    u"mirtMeetingActiveProvider"_s, [](Ref ref) {
        return std::make_shared<MirtMeetingActivity>(ref.watch(mirtMeetingHeartbeatProvider));
    });

const Provider<std::shared_ptr<MirtMeetDeviceKey>> mirtMeetDeviceKeyProvider(
    u"mirtMeetDeviceKeyProvider"_s, [](Ref ref) {
        return std::make_shared<MirtMeetDeviceKey>(
            std::make_shared<MirtMeetDeviceKeyPrefs>(ref.watch(preferencesStoreProvider)));
    });
