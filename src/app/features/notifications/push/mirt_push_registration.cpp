/*
 * Keeps the back end's record of this device's push token in step with the session, running
 * withdrawals and registrations through one queue. Each enqueue swaps in a new tail completer, so
 * a task lines up behind the one queued before it. _registered and _unregistered remember the last
 * token handled either way, and _generation lets a newer registration stop an older one at its
 * next check. A failed withdrawal leaves its token in the pending store, and registering that
 * token takes it out again.
 */
#include "features/notifications/push/mirt_push_registration.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/clock/with_timeout.h"
#include "platform/cloud/cloud_services.h"
#include "platform/preferences/preferences_store.h"

using namespace Qt::StringLiterals;

namespace {

// Limits each awaited step of a withdrawal, not the whole: queue wait, session read, token fetch
// and two sends can approach 5 × 3,000 = 15,000 ms.
constexpr qint64 kPushStepMs = 3'000;
// Indexed by the failed attempt: 2,000 ms after attempt 0, 4,000 ms after attempt 1. Attempt 2
// gives up before indexing, so the length here and the check in registration must change together.
constexpr qint64 kRegisterRetryMs[] = {2'000, 4'000};

QCoro::Task<void> pushRegIgnoring(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The queue only orders tasks; their failures are their own.
    }
}

QCoro::Task<void> pushRegIgnoring(Completer<void> done) {
    try {
        co_await done;
    } catch (...) {
    }
}

// The next tail: the previous task, then this run, each waited for whatever they end in.
QCoro::Task<void> pushRegTail(Completer<void> previous, Completer<void> run, Completer<void> next) {
    // Waits for previous even when the run finished first: a run with a wait limit may overtake a
    // slow predecessor, and the task after it must still follow both.
    auto first = pushRegIgnoring(previous);
    co_await std::move(first);
    auto second = pushRegIgnoring(run);
    co_await std::move(second);
    next.complete();
}

QCoro::Task<void> pushRegNothing() { co_return; }

QCoro::Task<void> pushRegLog(QString line) {
    auto logging = ErrorReporter::log(std::move(line));
    co_await std::move(logging);
}

}  // namespace

QStringList PrefsPendingUnregisterStore::load() const {
    if (!_store) return {};
    // A missing key becomes an invalid QVariant, whose string list is empty, so it reads as
    // nothing pending.
    return _store->value(key).value_or(QVariant()).toStringList();
}

QCoro::Task<void> PrefsPendingUnregisterStore::add(QString token) {
    QStringList list = load();
    // Repeated failures for one token leave a single entry and cause no further write.
    if (list.contains(token)) co_return;
    list.append(token);
    auto storing = _store->setStringList(key, list);
    co_await std::move(storing);
}

QCoro::Task<void> PrefsPendingUnregisterStore::remove(QString token) {
    QStringList list = load();
    if (!list.contains(token)) co_return;
    list.removeAll(token);
    auto storing = _store->setStringList(key, list);
    co_await std::move(storing);
}

QCoro::Task<std::optional<QString>> CloudPushTokenSource::getToken() {
    // Apple's device token comes first on iOS only; there is no such wait elsewhere.
    if (!_messaging) co_return std::nullopt;
    // The local shared pointer holds the service through the suspension, even if this source is
    // destroyed meanwhile.
    auto messaging = _messaging;
    std::optional<QString> token;
    try {
        auto asking = messaging->deviceToken();
        token = co_await std::move(asking);
    } catch (const CloudServicesUnavailable&) {
        co_return std::nullopt;
    }
    co_return token;
}

bool mirtPushTokenErrorExpected(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const MirtTimeoutError&) {
        return true;
    } catch (const ApiError& e) {
        return e.kind() == ApiErrorKind::connectionTimeout || e.kind() == ApiErrorKind::sendTimeout ||
               e.kind() == ApiErrorKind::receiveTimeout;
    } catch (const MethodChannelError& e) {
        // Code and message are joined so that a marker is found in either: code "unknown" with
        // message "apns-token-not-set" gives true.
        const QString text = e.code() + u' ' + e.message();
        for (const auto& known : {u"SERVICE_NOT_AVAILABLE"_s, u"MISSING_INSTANCEID_SERVICE"_s, u"apns-token-not-set"_s,
                                  u"TOO_MANY_REGISTRATIONS"_s, u"INTERNAL_SERVER_ERROR"_s}) {
            if (text.contains(known)) return true;
        }
        return false;
    } catch (const CloudServicesUnavailable& e) {
        for (const auto& known : {u"SERVICE_NOT_AVAILABLE"_s, u"MISSING_INSTANCEID_SERVICE"_s, u"apns-token-not-set"_s,
                                  u"TOO_MANY_REGISTRATIONS"_s, u"INTERNAL_SERVER_ERROR"_s}) {
            if (e.message().contains(known)) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

// The tail starts completed, so the first queued task has nothing to wait for.
MirtQueuedPushRegistrar::MirtQueuedPushRegistrar(Deps deps) : _d(std::move(deps)) { _tail.complete(); }

MirtClock& MirtQueuedPushRegistrar::clock() const { return _d.clock ? *_d.clock : MirtClock::system(); }

QCoro::Task<void> MirtQueuedPushRegistrar::enqueue(std::function<QCoro::Task<void>()> work,
                                                   std::optional<qint64> waitMs) {
    auto keep = shared_from_this();
    const Completer<void> previous = _tail;
    Completer<void> run;
    Completer<void> next;
    // Swapped before the first suspension, so calls made in a row form a chain: B's previous is
    // A's next. After an await, both could pick up the same tail.
    _tail = next;
    mirtSpawn(pushRegTail(previous, run, next), u"push queue"_s);
    try {
        if (waitMs) {
            auto waiting = mirtWithTimeout(previous.future(), *waitMs, clock());
            co_await std::move(waiting);
        } else {
            auto waiting = previous.future();
            co_await std::move(waiting);
        }
    } catch (...) {
        // A slow or failed task before this one does not hold it up.
    }
    // A failing task must not skip run.complete(): the tail would stay open, and a later task
    // without a wait limit would hang.
    auto running = pushRegIgnoring(work());
    co_await std::move(running);
    run.complete();
}

QCoro::Task<void> MirtQueuedPushRegistrar::unregisterDevice(
    std::optional<QString> jwt, std::function<QCoro::Task<std::optional<QString>>()> jwtFuture) {
    std::weak_ptr<MirtQueuedPushRegistrar> weak = weak_from_this();
    // A registration that fails three times spends 6,000 ms in pauses alone, so with this limit a
    // withdrawal may run beside it instead of after it.
    auto queued = enqueue(
        [weak, jwt, jwtFuture]() -> QCoro::Task<void> {
            const auto self = weak.lock();
            if (!self) return pushRegNothing();
            return self->unregisterNow(jwt, jwtFuture);
        },
        kPushStepMs);
    co_await std::move(queued);
}

QCoro::Task<void> MirtQueuedPushRegistrar::unregisterNow(
    std::optional<QString> jwt, std::function<QCoro::Task<std::optional<QString>>()> jwtFuture) {
    auto keep = shared_from_this();
    if (jwtFuture) {
        try {
            auto reading = mirtWithTimeout(jwtFuture(), kPushStepMs, clock());
            // A result replaces jwt even when it is empty, which then selects the send without a
            // session. Only a throw or a time-out keeps the given value.
            jwt = co_await std::move(reading);
        } catch (...) {
            // The token given with the request stands.
        }
    }
    std::optional<QString> device = _registered;
    // Stored rather than logged on the spot, because C++ does not allow co_await inside a catch
    // block.
    std::exception_ptr fetchFailure;
    if (!device && _d.tokens) {
        try {
            auto fetching = mirtWithTimeout(_d.tokens->getToken(), kPushStepMs, clock());
            device = co_await std::move(fetching);
        } catch (...) {
            fetchFailure = std::current_exception();
        }
    }
    if (fetchFailure) {
        auto logging = pushRegLog(u"[Push] 取消註冊時取得 FCM token 失敗："_s + ErrorReporter::describe(fetchFailure));
        co_await std::move(logging);
    }
    // A second withdrawal of the same token stops here, since _unregistered holds it until a
    // registration clears it.
    if (!device || device->isEmpty() || device == _unregistered) co_return;
    // Both fields change before the send, so a call running alongside already sees the token as
    // withdrawn. They are not rolled back on failure.
    _registered.reset();
    _unregistered = device;

    std::exception_ptr failure;
    bool withoutSession = !jwt || jwt->isEmpty();
    if (!withoutSession && _d.unregisterWithSession) {
        try {
            auto sending = mirtWithTimeout(_d.unregisterWithSession(*device, *jwt), kPushStepMs, clock());
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
            // Only a 401 opens the second path. With a 500 or a time-out, failure stays set and
            // withoutSession stays false, so the token goes to the pending store without another
            // send.
            const auto* api = mirtAsApiError(failure);
            // The session ended already: the device goes without it.
            if (api && api->statusCode() == 401) {
                failure = nullptr;
                withoutSession = true;
            }
        }
    }
    if (withoutSession) {
        try {
            if (!_d.unregisterWithoutSession) throw MirtError(u"no way to unregister without a session"_s);
            auto sending = mirtWithTimeout(_d.unregisterWithoutSession(*device), kPushStepMs, clock());
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        if (_d.pending) {
            auto removing = pushRegIgnoring(_d.pending->remove(*device));
            co_await std::move(removing);
        }
        co_return;
    }
    auto logging = pushRegLog(u"[Push] 取消推播註冊失敗，下次啟動補送："_s + ErrorReporter::describe(failure));
    co_await std::move(logging);
    if (_d.pending) {
        auto adding = pushRegIgnoring(_d.pending->add(*device));
        co_await std::move(adding);
    }
}

QCoro::Task<void> MirtQueuedPushRegistrar::reRegister() {
    if (!_enabled) co_return;
    auto keep = shared_from_this();
    // Taken before the token fetch, so an advance during the fetch or while queued makes this
    // registration stop.
    const quint64 generation = _generation;
    std::exception_ptr failure;
    try {
        std::optional<QString> token;
        if (_d.tokens) {
            auto fetching = _d.tokens->getToken();
            token = co_await std::move(fetching);
        }
        if (!token || token->isEmpty() || generation != _generation) co_return;
        std::weak_ptr<MirtQueuedPushRegistrar> weak = weak_from_this();
        const QString device = *token;
        // Queued without a wait limit: a registration overtaking an earlier withdrawal of the same
        // token could be undone by it.
        auto queued = enqueue(
            [weak, device, generation]() -> QCoro::Task<void> {
                const auto self = weak.lock();
                if (!self) return pushRegNothing();
                return self->registration(device, generation);
            },
            std::nullopt);
        co_await std::move(queued);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Failed sends do not arrive here, as registration reports its own after the retries; this
    // mainly sorts failures of the token fetch.
    if (mirtPushTokenErrorExpected(failure)) {
        auto logging = pushRegLog(u"[Push] 重新註冊推播失敗："_s + ErrorReporter::describe(failure));
        co_await std::move(logging);
    } else {
        auto reporting = ErrorReporter::caught(failure, QString(), u"重新註冊推播失敗"_s);
        co_await std::move(reporting);
    }
}

QCoro::Task<void> MirtQueuedPushRegistrar::registration(QString token, quint64 generation) {
    auto keep = shared_from_this();
    if (_d.beforeRegistration) {
        auto waiting = pushRegIgnoring(_d.beforeRegistration());
        co_await std::move(waiting);
    }
    if (generation != _generation) co_return;
    // Set before sending, so a withdrawal arriving during the retries knows the token without
    // fetching it. Clearing _unregistered lets the same token be withdrawn again later.
    _registered = token;
    if (_unregistered == token) _unregistered.reset();
    if (_d.pending) {
        // Removed before registering, since an entry left behind would later withdraw a token that
        // is in use again.
        auto removing = pushRegIgnoring(_d.pending->remove(token));
        co_await std::move(removing);
    }
    // Three attempts at most, with the generation checked before each send and after each failure,
    // so a superseded run neither sends again nor reports.
    for (int attempt = 0;; ++attempt) {
        if (generation != _generation) co_return;
        std::exception_ptr failure;
        try {
            if (!_d.registerDevice) throw MirtError(u"no way to register"_s);
            auto sending = _d.registerDevice(token);
            co_await std::move(sending);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (generation != _generation) co_return;
        if (attempt == 2) {
            auto reporting = ErrorReporter::caught(failure, QString(), u"註冊推播裝置失敗（重試耗盡）"_s);
            co_await std::move(reporting);
            co_return;
        }
        auto sleeping = clock().sleep(kRegisterRetryMs[attempt]);
        co_await std::move(sleeping);
    }
}
