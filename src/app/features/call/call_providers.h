#pragma once

#include "features/call/media/mirt_call_media.h"
#include "features/call/platform/mirt_call_platform.h"
#include "foundation/state/providers.h"

// The factory of one call's media; fails with "未設定通話媒體實作" until start-up overrides it.
extern const Provider<MirtCallMediaFactory> mirtCallMediaFactoryProvider;
// The call platform; the inert twin until start-up overrides it.
extern const Provider<std::shared_ptr<MirtCallPlatform>> mirtCallPlatformProvider;
