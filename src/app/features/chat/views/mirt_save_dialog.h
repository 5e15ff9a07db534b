#pragma once

#include "foundation/state/provider_container.h"

// Fills the data layer's save-path seam with the platform's save dialog (the file picker of
// mirtPlatformAdaptersProvider), over the active window.
ProviderOverride mirtSaveDialogOverride();
