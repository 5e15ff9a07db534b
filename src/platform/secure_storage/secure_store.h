#pragma once

#include "foundation/async/async_utils.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

// Secrets of the app (the session token), kept by the platform's secure storage.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // None when there is no item under key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing an absent item succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Removes every item the app keeps here.
    virtual QCoro::Task<void> removeAll() = 0;
};

// Memory only; the twin for tests.
class InMemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> removeAll() override;

private:
    QHash<QString, QString> _items;
};

// The Secret Service (or the platform keychain) through qtkeychain, never with a plain-file
// fallback. When no secret service is reachable (none on the session bus, or the bus does not
// answer within checkTimeoutMs), the items live in memory for the rest of the run; onFallback
// hears why, once. Its state is shared with the operations in flight, so destroying the store
// while one waits is safe.
class KeychainSecureStore final : public SecureStore {
public:
    static constexpr qint64 defaultCheckTimeoutMs = 5'000;

    // knownKeys: the items removeAll() deletes (the keychain cannot list them).
    KeychainSecureStore(QString service, QStringList knownKeys,
                        std::function<void(const QString& reason)> onFallback = {},
                        qint64 checkTimeoutMs = defaultCheckTimeoutMs,
                        MirtClock& clock = MirtClock::system());
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> removeAll() override;

    bool usesMemoryFallback() const;

private:
    struct State;
    std::shared_ptr<State> _s;
};

// The service name under which the app's items are kept.
QString mirtSecureStoreDefaultService();
