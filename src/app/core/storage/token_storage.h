#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

// Where the session token lives.
class TokenStorage {
public:
    virtual ~TokenStorage() = default;
    // The stored token, or none.
    virtual QCoro::Task<std::optional<QString>> getToken() = 0;
    virtual QCoro::Task<void> saveToken(QString token) = 0;
    virtual QCoro::Task<void> deleteToken() = 0;
    // Removes every item the client keeps in its secure storage.
    virtual QCoro::Task<void> clearAll() = 0;
};
