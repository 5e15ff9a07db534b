#pragma once

#include "features/meeting/media/mirt_meet_media.h"
#include "features/meeting/platform/mirt_meet_platform.h"
#include "foundation/state/providers.h"

#include <optional>

// The factory of one meeting's media; fails with "未設定會議媒體實作" until start-up overrides it.
extern const Provider<MirtMeetMediaFactory> mirtMeetMediaFactoryProvider;
// The meeting platform; the inert twin until start-up overrides it.
extern const Provider<std::shared_ptr<MirtMeetPlatform>> mirtMeetPlatformProvider;

// The code of the meeting in progress, or none. None until the meeting subsystem tracks it.
extern const Provider<std::optional<QString>> mirtMeetingActiveProvider;

class MirtMeetingController;
// One controller per meeting code.
extern const ProviderFamily<QString, Provider<std::shared_ptr<MirtMeetingController>>>
    mirtMeetingControllerProvider;
