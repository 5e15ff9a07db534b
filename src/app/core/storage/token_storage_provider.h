#pragma once

#include "core/storage/token_storage.h"
#include "foundation/state/providers.h"

#include <memory>

// The process's token store: one SecureTokenStorage, kept for the container's life.
extern const Provider<std::shared_ptr<TokenStorage>> tokenStorageProvider;
