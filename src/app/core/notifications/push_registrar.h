#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

// Registers this device for push messages at the server. The desktop build does not start it.
class MirtPushRegistrar {
public:
    virtual ~MirtPushRegistrar() = default;
    // Registers the device's push token again when push is enabled. Never fails.
    virtual QCoro::Task<void> reRegister() = 0;
    // Withdraws the device's registration with the session token jwt, or with what jwtFuture
    // gives when it is set. Never fails.
    virtual QCoro::Task<void> unregisterDevice(std::optional<QString> jwt,
                                               std::function<QCoro::Task<std::optional<QString>>()> jwtFuture = {});
};

// Holds the registrar once push registration has started. The session asks it to withdraw the
// device's registration when the user signs out or deletes the account.
class MirtPushRegistrarHolder {
public:
    virtual ~MirtPushRegistrarHolder() = default;

    std::shared_ptr<MirtPushRegistrar> registrar() const { return _registrar; }
    void setRegistrar(std::shared_ptr<MirtPushRegistrar> registrar) {
        _registrar = std::move(registrar);
    }

    // Withdraws this device's registration with jwt (the session token, or none). Without a
    // registrar it only notes the request and completes at once. Never fails.
    virtual QCoro::Task<void> requestUnregister(std::optional<QString> jwt);

    bool unregisterRequested() const { return _unregisterRequested; }

private:
    std::shared_ptr<MirtPushRegistrar> _registrar;
    bool _unregisterRequested = false;
};

extern const Provider<std::shared_ptr<MirtPushRegistrarHolder>> mirtPushRegistrarHolderProvider;
