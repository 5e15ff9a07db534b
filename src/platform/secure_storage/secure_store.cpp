/*
 * Keeps secrets in the keychain through QtKeychain and turns to a store in memory when there is no
 * secret service. Each storage operation hands the shared State to a static coroutine, which
 * awaits one bus check made for the whole store, then uses the fallback if it is set or else runs
 * a keychain job. A job that finds no backend sets the fallback too, and the operation is repeated
 * there. Other job errors are thrown, except that a missing entry reads as none and counts as
 * removed.
 */
#include "platform/secure_storage/secure_store.h"

#include "foundation/clock/with_timeout.h"
#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroSignal>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingReply>
#include <qt6keychain/keychain.h>

#include <memory>

// ---- memory ----

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key) {
    const auto it = _items.constFind(key);
    if (it == _items.cend()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QString value) {
    _items.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(QString key) {
    _items.remove(key);
    co_return;
}

QCoro::Task<void> InMemorySecureStore::removeAll() {
    _items.clear();
    co_return;
}

// ---- keychain ----

QString mirtSecureStoreDefaultService() { return QStringLiteral("Velkin"); }

namespace {

struct JobDeleter {
    // The coroutine can resume from inside the job's finished signal, where a plain delete would
    // destroy the job while it is still emitting.
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <class J>
JobPtr<J> makeJob(const QString& service, const QString& key) {
    JobPtr<J> job(new J(service));
    // The JobPtr owns the job. With auto-delete on, the job would also arrange its own deletion,
    // while callers still read error() and textData() after it has finished.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain file
    job->setKey(key);
    return job;
}

// A failed job does not throw here: callers must look at job->error() once this completes.
QCoro::Task<void> run(QKeychain::Job* job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

// No secret service to talk to, as opposed to a failure of one that answered.
bool isUnavailable(const QKeychain::Job& job) {
    // Other errors, such as access denied by the user, stay errors, so one failed request does not
    // move the secrets to memory.
    return job.error() == QKeychain::NoBackendAvailable ||
           job.error() == QKeychain::NotImplemented;
}

// The names under which a secret service can answer on the session bus.
const QStringList kSecretServices{QStringLiteral("org.freedesktop.secrets"),
                                  QStringLiteral("org.kde.kwalletd5"),
                                  QStringLiteral("org.kde.kwalletd6")};

// A bus call answered or failed within timeoutMs (the bus's own bound on the call).
QCoro::Task<QStringList> busNames(QDBusConnection bus, QString method, int timeoutMs) {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    QDBusPendingReply<QStringList> reply = bus.asyncCall(call, timeoutMs);
    co_await reply;
    // A failed call, a time-out or a reply of another type gives an empty list, in which the
    // caller finds no secret service.
    co_return reply.isError() ? QStringList() : reply.value();
}

// Whether a secret service runs on the session bus or can be started there.
QCoro::Task<bool> secretServiceReachable(int timeoutMs) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    // Running names are asked for first. A service that the bus would start on demand but has not
    // started yet appears only in the second list.
    for (const auto& method : {QStringLiteral("ListNames"), QStringLiteral("ListActivatableNames")}) {
        const auto names = co_await busNames(bus, method, timeoutMs);
        for (const auto& name : kSecretServices) {
            if (names.contains(name)) co_return true;
        }
    }
    co_return false;
}

// The check as a whole, bounded: a bus that does not answer counts as no secret service.
QCoro::Task<bool> checkReachable(qint64 timeoutMs, MirtClock& clock) {
    // Each of the two calls may take timeoutMs, so with 5000 they could last 10000 ms together;
    // the outer time-out holds the whole check to 5000.
    auto bounded = mirtCapture(
        mirtWithTimeout(secretServiceReachable(static_cast<int>(timeoutMs)), timeoutMs, clock));
    const auto outcome = co_await std::move(bounded);
    co_return outcome.ok() && *outcome.value;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw MirtError(QStringLiteral("keychain: ") + job.errorString());
}

}  // namespace

// The state that the store and its running operations share. The clock is not owned: it must
// outlive this State, which a waiting operation can keep alive after the store is gone.
struct KeychainSecureStore::State {
    QString service;
    QStringList knownKeys;
    std::function<void(const QString&)> onFallback;
    qint64 checkTimeoutMs = defaultCheckTimeoutMs;
    MirtClock* clock = nullptr;
    // Once set it is never reset, so later operations stay in memory even if a secret service
    // appears.
    std::optional<InMemorySecureStore> fallback;
    SharedTask<bool> check;

    void fallBack(const QString& reason) {
        // Two operations in flight can both find the keychain missing. The second must not replace
        // a store the first may have written to, nor report the reason again.
        if (fallback) return;
        // Set before the callback, so usesMemoryFallback() is already true when onFallback runs.
        fallback.emplace();
        if (onFallback) onFallback(reason);
    }

    // Falls back to memory when no secret service answers on the session bus; asked once.
    static QCoro::Task<void> ensureChecked(std::shared_ptr<State> s) {
        // Nothing is awaited between this test and the assignment, so operations started together
        // on one thread share one check.
        if (!s->check.isValid()) {
            s->check = SharedTask<bool>(checkReachable(s->checkTimeoutMs, *s->clock));
        }
        const bool reachable = co_await s->check;
        if (!reachable) s->fallBack(QStringLiteral("no secret service on the session bus"));
    }

    // Static, with the shared_ptr by value, so that the coroutine's frame owns the State; a member
    // coroutine would hold just a bare pointer to it.
    static QCoro::Task<std::optional<QString>> read(std::shared_ptr<State> s, QString key) {
        co_await ensureChecked(s);
        if (s->fallback) co_return co_await s->fallback->read(key);
        auto job = makeJob<QKeychain::ReadPasswordJob>(s->service, key);
        co_await run(job.get());
        switch (job->error()) {
            case QKeychain::NoError:
                co_return job->textData();
            case QKeychain::EntryNotFound:
                co_return std::nullopt;
            default:
                break;
        }
        // fail() does not return, so what follows runs only when the job found no backend.
        if (!isUnavailable(*job)) fail(*job);
        s->fallBack(job->errorString());
        co_return co_await s->fallback->read(key);
    }

    static QCoro::Task<void> write(std::shared_ptr<State> s, QString key, QString value) {
        co_await ensureChecked(s);
        if (s->fallback) co_return co_await s->fallback->write(key, value);
        auto job = makeJob<QKeychain::WritePasswordJob>(s->service, key);
        job->setTextData(value);
        co_await run(job.get());
        if (job->error() == QKeychain::NoError) co_return;
        if (!isUnavailable(*job)) fail(*job);
        // The value has not reached the keychain, so it is written again below, to memory; a later
        // read then finds it there.
        s->fallBack(job->errorString());
        co_await s->fallback->write(key, value);
    }

    static QCoro::Task<void> remove(std::shared_ptr<State> s, QString key) {
        co_await ensureChecked(s);
        if (s->fallback) co_return co_await s->fallback->remove(key);
        auto job = makeJob<QKeychain::DeletePasswordJob>(s->service, key);
        co_await run(job.get());
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            co_return;
        }
        if (!isUnavailable(*job)) fail(*job);
        s->fallBack(job->errorString());
        co_await s->fallback->remove(key);
    }

    static QCoro::Task<void> removeAll(std::shared_ptr<State> s) {
        co_await ensureChecked(s);
        if (s->fallback) co_return co_await s->fallback->removeAll();
        for (const auto& key : s->knownKeys) {
            co_await remove(s, key);
            // remove() can set the fallback partway through. The rest is then cleared in memory at
            // once, and no job is started for the remaining keys.
            if (s->fallback) co_return co_await s->fallback->removeAll();
        }
    }
};

KeychainSecureStore::KeychainSecureStore(QString service, QStringList knownKeys,
                                         std::function<void(const QString&)> onFallback,
                                         qint64 checkTimeoutMs, MirtClock& clock)
    : _s(std::make_shared<State>()) {
    _s->service = std::move(service);
    _s->knownKeys = std::move(knownKeys);
    _s->onFallback = std::move(onFallback);
    _s->checkTimeoutMs = checkTimeoutMs;
    _s->clock = &clock;
}

KeychainSecureStore::~KeychainSecureStore() = default;

bool KeychainSecureStore::usesMemoryFallback() const {
    return _s->fallback.has_value();
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    return State::read(_s, std::move(key));
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    return State::write(_s, std::move(key), std::move(value));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    return State::remove(_s, std::move(key));
}

QCoro::Task<void> KeychainSecureStore::removeAll() {
    return State::removeAll(_s);
}
