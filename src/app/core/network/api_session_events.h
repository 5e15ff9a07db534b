#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

// What the shared client's error hook tells the session. The session state implements it; the
// client reads the current implementation at the moment of each call and does not wait.
class ApiSessionEvents {
public:
    virtual ~ApiSessionEvents() = default;
    // A 401. requestAuthorization is the exact "Authorization" value the failed request sent
    // ("Bearer " and the token), or none; the session ignores a 401 of another token.
    virtual QCoro::Task<void> handleSessionExpired(std::optional<QString> requestAuthorization) = 0;
    // A 403 "mirt-forbidden": re-check the account once.
    virtual QCoro::Task<void> handleMirtForbidden() = 0;
};

// Until the session exists: nothing happens.
class InertApiSessionEvents final : public ApiSessionEvents {
public:
    QCoro::Task<void> handleSessionExpired(std::optional<QString>) override { co_return; }
    QCoro::Task<void> handleMirtForbidden() override { co_return; }
};
