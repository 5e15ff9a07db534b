/*
 * Builds the token store over the platform keychain, handing it out only as the TokenStorage
 * interface.
 */
#include "core/storage/token_storage_provider.h"

#include "core/storage/secure_token_storage.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<TokenStorage>> tokenStorageProvider(
    u"tokenStorageProvider"_s,
    [](Ref) -> std::shared_ptr<TokenStorage> { return std::make_shared<SecureTokenStorage>(); });
