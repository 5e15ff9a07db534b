#pragma once

#include "features/chat/data/local/mirt_database.h"
#include "foundation/state/providers.h"

#include <functional>

// Opens the signed-in user's database; by default MirtDatabase::forUser. Tests override it to
// put the file in a temporary folder.
using MirtDatabaseOpener = std::function<MirtDatabase(qint64 userId)>;
extern const Provider<MirtDatabaseOpener> mirtDatabaseOpenerProvider;
