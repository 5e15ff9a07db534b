#pragma once

#include "features/meeting/data/mirt_meet_device_key.h"
#include "features/meeting/logic/mirt_meeting_activity.h"
#include "features/meeting/media/mirt_meet_media.h"
#include "features/meeting/platform/mirt_meet_platform.h"
#include "foundation/state/providers.h"

#include <optional>

// The factory of one meeting's media; fails with "未設定會議媒體實作" until start-up overrides it.
extern const Provider<MirtMeetMediaFactory> mirtMeetMediaFactoryProvider;
// The meeting platform; the inert twin until start-up overrides it.
extern const Provider<std::shared_ptr<MirtMeetPlatform>> mirtMeetPlatformProvider;

// The beats of the meeting in progress: a PrefsMeetingHeartbeat on the system clock.
extern const Provider<std::shared_ptr<MirtMeetingHeartbeat>> mirtMeetingHeartbeatProvider;
// The code of the meeting in progress, or none; kept for the container's life, so the mark
// outlives the meeting's page.
extern const NotifierProvider<MirtMeetingActivity> mirtMeetingActiveProvider;

// This installation's meeting device key over the preferences, kept for the container's life.
extern const Provider<std::shared_ptr<MirtMeetDeviceKey>> mirtMeetDeviceKeyProvider;
