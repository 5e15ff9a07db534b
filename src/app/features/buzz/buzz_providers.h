#pragma once

#include "features/buzz/logic/mirt_buzz_platform.h"
#include "foundation/state/providers.h"

// The buzz platform; the inert twin until start-up overrides it.
extern const Provider<std::shared_ptr<MirtBuzzPlatform>> mirtBuzzPlatformProvider;
// Signed in and the user's features allow buzz.
extern const Provider<bool> mirtBuzzEnabledProvider;
