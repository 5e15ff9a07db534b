#pragma once

#include "foundation/state/providers.h"

// True while the sticker features are hidden for the signed-in user; the pack holders then give
// empty lists and request nothing. Hidden until the sticker subsystem decides it from the
// session (staff only, never the review account).
extern const Provider<bool> mirtHideStickersProvider;
