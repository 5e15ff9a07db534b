#pragma once

#include "core/network/api_client.h"
#include "core/network/api_session_events.h"
#include "foundation/state/providers.h"

#include <memory>

// What the shared client's 401/403 hooks call, read at the moment of each call. Inert until the
// session overrides it with its own implementation.
extern const Provider<std::shared_ptr<ApiSessionEvents>> apiSessionEventsProvider;

// The shared HTTP client of the back end, created on first read and kept for the container's
// life: the build's base URL, the token store of tokenStorageProvider, and the hooks.
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;
