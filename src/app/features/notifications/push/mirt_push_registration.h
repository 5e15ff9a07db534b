#pragma once

#include "core/notifications/push_registrar.h"
#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CloudMessagingService;
class MirtClock;
class PreferencesStore;

// Device tokens whose unregistration failed, kept under "push_pending_unregister" to be sent
// again.
class PrefsPendingUnregisterStore {
public:
    static inline const QString key = QStringLiteral("push_pending_unregister");
    explicit PrefsPendingUnregisterStore(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {}

    QStringList load() const;
    QCoro::Task<void> add(QString token);
    QCoro::Task<void> remove(QString token);

private:
    std::shared_ptr<PreferencesStore> _store;
};

// The device token of the platform's push messaging; none where the platform offers none (a
// desktop's messaging service answers that it is unavailable).
class CloudPushTokenSource {
public:
    explicit CloudPushTokenSource(std::shared_ptr<CloudMessagingService> messaging) : _messaging(std::move(messaging)) {}
    virtual ~CloudPushTokenSource() = default;
    virtual QCoro::Task<std::optional<QString>> getToken();

private:
    std::shared_ptr<CloudMessagingService> _messaging;
};

// Whether a failure to get or register a token is one the platform is known for (a time-out, a
// service that is not there yet): logged, not reported.
bool mirtPushTokenErrorExpected(std::exception_ptr error);

// Registers this device's push token at the back end and withdraws it on sign-out, one task at a
// time. Nothing on the desktop creates one (the desktop has no remote pushes); it is ready for a
// platform that has them. Never lets a failure escape: failed withdrawals wait in the pending
// store, failed registrations end in one report after three attempts.
class MirtQueuedPushRegistrar final : public MirtPushRegistrar,
                                      public std::enable_shared_from_this<MirtQueuedPushRegistrar> {
public:
    struct Deps {
        std::shared_ptr<CloudPushTokenSource> tokens;
        std::function<QCoro::Task<void>(QString device)> registerDevice;
        std::function<QCoro::Task<void>(QString device, QString session)> unregisterWithSession;
        std::function<QCoro::Task<void>(QString device)> unregisterWithoutSession;
        std::shared_ptr<PrefsPendingUnregisterStore> pending;
        std::function<QCoro::Task<void>()> beforeRegistration;  // may be empty
        MirtClock* clock = nullptr;                              // the system clock when null
    };

    explicit MirtQueuedPushRegistrar(Deps deps);

    void setEnabled(bool enabled) { _enabled = enabled; }
    // A newer registration supersedes the running one.
    void advanceGeneration() { ++_generation; }
    const std::optional<QString>& registeredToken() const { return _registered; }

    QCoro::Task<void> unregisterDevice(std::optional<QString> jwt,
                                       std::function<QCoro::Task<std::optional<QString>>()> jwtFuture = {}) override;
    QCoro::Task<void> reRegister() override;

private:
    // Runs work after every task queued before it (waiting at most waitMs for them when given);
    // the next task waits for this one even when this one stopped waiting early.
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> work, std::optional<qint64> waitMs);
    QCoro::Task<void> unregisterNow(std::optional<QString> jwt,
                                    std::function<QCoro::Task<std::optional<QString>>()> jwtFuture);
    QCoro::Task<void> registration(QString token, quint64 generation);
    MirtClock& clock() const;

    Deps _d;
    bool _enabled = false;
    quint64 _generation = 0;
    std::optional<QString> _registered;
    std::optional<QString> _unregistered;
    Completer<void> _tail;
};
