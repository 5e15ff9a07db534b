#pragma once

#include "foundation/async/handle.h"

class ProviderContainer;

// A reference to a container that is safe to keep where a call may come late (a network
// answer's hook, a timer, a widget): get() gives the container until its disposal starts, null
// after. Light enough for any widget's header.
using ProviderContainerHandle = MirtHandle<ProviderContainer>;
