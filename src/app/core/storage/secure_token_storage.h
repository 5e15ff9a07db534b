#pragma once

#include "core/storage/token_storage.h"

#include <memory>

class SecureStore;

// The token in the platform's secure storage under "auth_token", with a copy in memory: the
// keychain is read at most once while the value is known, concurrent first reads share one
// read, and a save, delete or clear made during a read wins over its result.
class SecureTokenStorage final : public TokenStorage {
public:
    static inline const QString tokenKey = QStringLiteral("auth_token");

    // Over the platform keychain. Without a reachable secret service the token lives in memory
    // for this run only (a breadcrumb says so); it never goes to a file or the preferences.
    SecureTokenStorage();
    explicit SecureTokenStorage(std::shared_ptr<SecureStore> store);
    ~SecureTokenStorage() override;

    QCoro::Task<std::optional<QString>> getToken() override;
    QCoro::Task<void> saveToken(QString token) override;
    QCoro::Task<void> deleteToken() override;
    QCoro::Task<void> clearAll() override;

private:
    struct State;
    std::shared_ptr<State> _s;
};
