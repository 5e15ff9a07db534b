#pragma once

#include "features/auth/models/auth_state.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"

#include <QtCore/QString>

// The account that never sees sticker features: the build setting, lower case; empty for none.
extern const Provider<QString> mirtStickerHiddenAccountProvider;

// Shown only to a signed-in staff member whose e-mail (trimmed, lower case) is not the hidden
// account's. A client gate only: the service itself refuses sticker calls to guests.
bool mirtStickersHiddenFor(const AsyncValue<AuthState>& session, const QString& hiddenAccount);

// True while the sticker features are hidden for the signed-in user; the pack holders then give
// empty lists and request nothing.
extern const Provider<bool> mirtHideStickersProvider;
