#pragma once

#include "foundation/state/providers.h"

class MethodChannelRegistry;

// The registry through which the app calls the host's channels. Start-up gives the host's; by
// default a registry of its own with no host end, where every call is not implemented.
extern const Provider<MethodChannelRegistry*> hostChannelsProvider;
