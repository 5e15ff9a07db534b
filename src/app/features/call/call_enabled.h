#pragma once

#include "foundation/state/providers.h"

// The calls feature switch: the profile's call feature while the session (the current value, or
// the last known one while loading or failed) is signed in; false otherwise.
extern const Provider<bool> mirtCallEnabledProvider;
