#include "platform/secure_storage/secure_store.h"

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
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <class J>
JobPtr<J> makeJob(const QString& service, const QString& key) {
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain file
    job->setKey(key);
    return job;
}

QCoro::Task<void> run(QKeychain::Job* job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

// No secret service to talk to, as opposed to a failure of one that answered.
bool isUnavailable(const QKeychain::Job& job) {
    return job.error() == QKeychain::NoBackendAvailable ||
           job.error() == QKeychain::NotImplemented;
}

// The names under which a secret service can answer on the session bus.
const QStringList kSecretServices{QStringLiteral("org.freedesktop.secrets"),
                                  QStringLiteral("org.kde.kwalletd5"),
                                  QStringLiteral("org.kde.kwalletd6")};

QCoro::Task<QStringList> busNames(QDBusConnection bus, QString method) {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    QDBusPendingReply<QStringList> reply = bus.asyncCall(call);
    co_await reply;
    co_return reply.isError() ? QStringList() : reply.value();
}

// Whether a secret service runs on the session bus or can be started there.
QCoro::Task<bool> secretServiceReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    for (const auto& method : {QStringLiteral("ListNames"), QStringLiteral("ListActivatableNames")}) {
        const auto names = co_await busNames(bus, method);
        for (const auto& name : kSecretServices) {
            if (names.contains(name)) co_return true;
        }
    }
    co_return false;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw MirtError(QStringLiteral("keychain: ") + job.errorString());
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, QStringList knownKeys,
                                         std::function<void(const QString&)> onFallback)
    : _service(std::move(service)),
      _knownKeys(std::move(knownKeys)),
      _onFallback(std::move(onFallback)) {}

QCoro::Task<void> KeychainSecureStore::ensureChecked() {
    if (!_check.isValid()) _check = SharedTask<bool>(secretServiceReachable());
    const bool reachable = co_await _check;
    if (!reachable) fallBack(QStringLiteral("no secret service on the session bus"));
}

void KeychainSecureStore::fallBack(const QString& reason) {
    if (_fallback) return;
    _fallback.emplace();
    if (_onFallback) _onFallback(reason);
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    co_await ensureChecked();
    if (_fallback) co_return co_await _fallback->read(key);
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        break;
    }
    if (!isUnavailable(*job)) fail(*job);
    fallBack(job->errorString());
    co_return co_await _fallback->read(key);
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    co_await ensureChecked();
    if (_fallback) co_return co_await _fallback->write(key, value);
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError) co_return;
    if (!isUnavailable(*job)) fail(*job);
    fallBack(job->errorString());
    co_await _fallback->write(key, value);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    co_await ensureChecked();
    if (_fallback) co_return co_await _fallback->remove(key);
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return;
    if (!isUnavailable(*job)) fail(*job);
    fallBack(job->errorString());
    co_await _fallback->remove(key);
}

QCoro::Task<void> KeychainSecureStore::removeAll() {
    co_await ensureChecked();
    if (_fallback) co_return co_await _fallback->removeAll();
    for (const auto& key : _knownKeys) {
        co_await remove(key);
        if (_fallback) co_return co_await _fallback->removeAll();
    }
}
