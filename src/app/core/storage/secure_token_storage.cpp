/*
 * Serves the session token from memory and passes changes on to a SecureStore. getToken fills the
 * copy from the store on first use; the other operations set the copy first and then await the
 * store. Each coroutine takes its own reference to the shared State before it suspends.
 */
#include "core/storage/secure_token_storage.h"

#include "core/utils/error_reporter.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "platform/secure_storage/secure_store.h"

using namespace Qt::StringLiterals;

// Kept apart from the object so that a read still running when it is destroyed finishes safely.
struct SecureTokenStorage::State {
    std::shared_ptr<SecureStore> store;
    // True with an empty cached means "known to have no token", so getToken then answers none
    // without a read.
    bool loaded = false;
    std::optional<QString> cached;
    SharedTask<std::optional<QString>> inFlight;
};

SecureTokenStorage::SecureTokenStorage()
    : SecureTokenStorage(std::make_shared<KeychainSecureStore>(
          mirtSecureStoreDefaultService(), QStringList{tokenKey}, [](const QString& reason) {
              mirtSpawn(ErrorReporter::log(
                  u"[TokenStorage] 無法使用系統金鑰圈，登入資訊只保留到程式結束："_s + reason));
          })) {}

SecureTokenStorage::SecureTokenStorage(std::shared_ptr<SecureStore> store)
    : _s(std::make_shared<State>()) {
    _s->store = std::move(store);
}

SecureTokenStorage::~SecureTokenStorage() = default;

QCoro::Task<std::optional<QString>> SecureTokenStorage::getToken() {
    auto s = _s;
    // Returned as copies: QCoro moves from an lvalue given to co_return.
    if (s->loaded) co_return std::optional<QString>(s->cached);
    if (!s->inFlight.isValid()) {
        s->inFlight = SharedTask<std::optional<QString>>(s->store->read(tokenKey));
    }
    // This copy lets the code after the await tell whether inFlight still holds this read or has
    // since been replaced.
    const auto flight = s->inFlight;
    std::optional<QString> value;
    try {
        value = co_await flight;
    } catch (...) {
        // Drops the failed read so that the next call starts a new one; loaded is not set here.
        if (s->inFlight == flight) s->inFlight = {};
        throw;
    }
    // Checked again because the state may have changed during the await: if the read yields "A"
    // but saveToken("B") ran meanwhile, "B" stays and is returned.
    if (!s->loaded) {
        s->cached = value;
        s->loaded = true;
    }
    if (s->inFlight == flight) s->inFlight = {};
    co_return std::optional<QString>(s->cached);
}

QCoro::Task<void> SecureTokenStorage::saveToken(QString token) {
    auto s = _s;
    // Memory changes before the write is awaited, so getToken sees the new token at once and keeps
    // it even if the write fails.
    s->cached = token;
    s->loaded = true;
    co_await s->store->write(tokenKey, token);
}

QCoro::Task<void> SecureTokenStorage::deleteToken() {
    auto s = _s;
    s->cached.reset();
    s->loaded = true;
    co_await s->store->remove(tokenKey);
}

QCoro::Task<void> SecureTokenStorage::clearAll() {
    auto s = _s;
    s->cached.reset();
    s->loaded = true;
    co_await s->store->removeAll();
}
