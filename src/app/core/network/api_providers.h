#pragma once

#include "core/network/api_client.h"
#include "core/network/api_session_events.h"
#include "foundation/state/providers.h"

#include <functional>
#include <memory>

// What the shared client's 401/403 hooks call, read at the moment of each call. Inert until the
// session overrides it with its own implementation.
extern const Provider<std::shared_ptr<ApiSessionEvents>> apiSessionEventsProvider;

// What the shared client's 401/403 hooks call: the session events of the container behind
// container at the moment of the call; none once that container is disposed (a late answer
// never reaches a container that is gone).
std::function<std::shared_ptr<ApiSessionEvents>()> mirtSessionEventsOf(
    ProviderContainerHandle container);

// The shared HTTP client of the back end, created on first read and kept for the container's
// life: the build's base URL, the token store of tokenStorageProvider, and the hooks. The
// container's disposal aborts the requests still in flight.
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;
