/*
 * Runs a QR login from creating the code to signing in and publishes each step as state. start
 * opens an attempt under a new generation number; Flow::create shows the code and starts two
 * timers, one for the countdown and one for polling. Poll answers reach apply, which updates the
 * state, ends the attempt through finish, or signs in with the approved token. Timer callbacks and
 * Flow steps carry their generation, which is how late results of a restarted or disposed attempt
 * are recognised.
 */
#include "features/qr_login/logic/qr_login_controller.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/auth/providers/sign_in_errors.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtNetwork/QHostInfo>

using namespace Qt::StringLiterals;

namespace {

// Shared by the three ways to expire: the local countdown, an expired status and a 404 to a poll.
const QString kExpired = u"登入 QR 碼已過期，請重新產生"_s;

QCoro::Task<void> ignoringFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {  // revoking is best effort: the token expires on its own
    }
}

}  // namespace

// The controller's asynchronous steps. Each holds the controller while it runs (a revoke after
// a failed sign-in must still happen once the panel is gone); its requests carry the controller's
// cancel token, and after every wait a step whose attempt is no longer current (restarted or
// disposed) returns quietly.
struct QrLoginController::Flow {
    using Self = std::shared_ptr<QrLoginController>;

    static QCoro::Task<void> create(Self self, quint64 generation, qint64 candidateDeadline) {
        auto api = self->_api;
        // The failure is captured as a value, so the check for a current attempt comes first and a
        // cancelled or outdated request shows no error.
        auto call = mirtCapture(api->create(self->_deviceName, self->_cancel));
        auto outcome = co_await std::move(call);
        if (!self->isCurrent(generation)) co_return;
        if (outcome.error) {
            QrLoginViewState next;
            next.phase = QrLoginPhase::error;
            next.message =
                qrCommonErrorMessage(outcome.error).value_or(u"無法產生登入 QR 碼，請稍後再試"_s);
            self->setState(next);
            co_return;
        }
        auto& created = outcome.value;
        self->_deadlineMs = candidateDeadline;
        // A rate-limit pause belongs to the previous login and must not delay the first polls of
        // this one.
        self->_backoffUntilMs.reset();
        QrLoginViewState next;
        next.phase = QrLoginPhase::waiting;
        next.created = std::move(created);
        next.remainingMs = self->remaining();
        self->setState(next);
        // The controller owns the timers, so a strong pointer in their callbacks would keep it
        // alive for as long as they run.
        std::weak_ptr<QrLoginController> weak = self;
        self->_pollTimer = self->_clock.periodic(pollPeriodMs, [weak, generation] {
            if (auto s = weak.lock()) s->pollTick(generation);
        });
        self->_tickTimer = self->_clock.periodic(tickPeriodMs, [weak, generation] {
            if (auto s = weak.lock()) s->tick(generation);
        });
    }

    static QCoro::Task<void> poll(Self self, quint64 generation, MirtQrCreateRes login) {
        auto api = self->_api;
        auto call = mirtCapture(api->poll(login.id, login.pollSecret, self->_cancel));
        auto answer = co_await std::move(call);
        // The phase can change during the wait, for instance when tick expires the code, and a
        // late answer must not bring the code back.
        if (self->isCurrent(generation) && self->isShowingCode()) {
            if (answer.ok()) {
                // Awaited, so for an approved login the poll counts as in flight until the sign-in
                // has ended.
                co_await apply(self, generation, std::move(*answer.value));
            } else {
                self->handlePollFailure(answer.error);
            }
        }
        // After a restart the mark may already belong to the newer attempt's poll, which must keep
        // it.
        if (self->_pollInFlight == generation) self->_pollInFlight.reset();
    }

    static QCoro::Task<void> apply(Self self, quint64 generation, MirtQrPollRes answer) {
        const QrLoginViewState current = self->state();
        switch (answer.status) {
        case MirtQrStatus::pending: {
            auto next = current;
            next.phase = QrLoginPhase::waiting;
            // Any readable pending or scanned answer shows that the connection works again.
            next.connectionWarning = false;
            self->setState(next);
            co_return;
        }
        case MirtQrStatus::scanned: {
            auto next = current;
            next.phase = QrLoginPhase::scanned;
            // Without details of the scanner an empty value is stored, so scannedBy is set in this
            // phase either way.
            next.scannedBy = answer.scannedBy.value_or(MirtQrScannedBy{});
            next.connectionWarning = false;
            self->setState(next);
            co_return;
        }
        case MirtQrStatus::rejected:
            self->finish(QrLoginPhase::rejected, u"已在手機上取消登入"_s);
            co_return;
        case MirtQrStatus::expired:
            self->finish(QrLoginPhase::expired, kExpired);
            co_return;
        case MirtQrStatus::approved:
            break;
        }
        // An approval without a token cannot sign in, and asking again is pointless, so the
        // attempt ends here.
        if (!answer.token || answer.token->isEmpty()) {
            self->finish(QrLoginPhase::error, u"登入核准但未取得登入憑證，請重新產生"_s);
            co_return;
        }
        const QString token = *answer.token;
        // The countdown ends with approval: a slow sign-in cannot turn into an expired code.
        self->stopTimers();
        QrLoginViewState signingIn;
        signingIn.phase = QrLoginPhase::signingIn;
        signingIn.created = current.created;
        // The approving answer may omit who scanned; the person from the earlier scanned state is
        // then kept.
        signingIn.scannedBy = answer.scannedBy ? answer.scannedBy : current.scannedBy;
        self->setState(signingIn);

        auto signIn = mirtCapture(self->startSignIn(token));
        const auto signedIn = co_await std::move(signIn);
        if (signedIn.ok()) co_return;  // signed in: the login page goes away with this panel
        // Comes before the check for a current attempt, because the unused token has to be revoked
        // even when the panel is gone.
        self->revokeQuietly(token);
        if (!self->isCurrent(generation)) co_return;
        const auto& failure = signedIn.error;
        QString message = u"登入失敗，請重新產生 QR 碼"_s;
        try {
            std::rethrow_exception(failure);
        } catch (const SignInFailure& known) {
            // A SignInFailure brings its own text for the user and is not reported; any other
            // exception is reported and shown with the general text.
            message = known.message();
        } catch (...) {
            mirtSpawn(ErrorReporter::caught(failure, {}, u"QR 登入失敗"_s));
        }
        QrLoginViewState error;
        error.phase = QrLoginPhase::error;
        error.message = message;
        self->setState(error);
    }
};

QrLoginController::QrLoginController(std::shared_ptr<MirtQrLoginApi> api, QString deviceName,
                                     TokenAction revoke, TokenAction signIn, MirtClock& clock)
    : StateNotifier(QrLoginViewState{}),
      _api(std::move(api)),
      _deviceName(std::move(deviceName)),
      _revoke(std::move(revoke)),
      _signIn(std::move(signIn)),
      _clock(clock) {}

void QrLoginController::start() {
    if (!mounted()) return;
    stopTimers();
    // From here on, steps of the earlier attempt find themselves outdated. Their requests are not
    // cancelled, only their results ignored.
    const quint64 generation = ++_generation;
    setState(QrLoginViewState{});
    // The countdown starts when the request is sent.
    const qint64 candidate = _clock.nowMs() + lifetimeMs;
    mirtSpawn(Flow::create(shared_from_this(), generation, candidate), u"QR login create"_s);
}

void QrLoginController::onDispose() {
    // Raised before the cancel, so that a step woken by the cancelled request already sees that it
    // is outdated and touches no state.
    ++_generation;
    stopTimers();
    _cancel.cancel(u"the QR login is gone"_s);
}

// A coroutine, so that an action that cannot even start fails like a sign-in that failed.
QCoro::Task<void> QrLoginController::startSignIn(QString token) const {
    // An exception thrown by _signIn itself is stored in this coroutine's task and reaches apply
    // as an ordinary failed outcome.
    auto signIn = _signIn(std::move(token));
    co_await std::move(signIn);  // nothing of the controller is touched after the wait
}

bool QrLoginController::isShowingCode() const {
    const auto phase = state().phase;
    return phase == QrLoginPhase::waiting || phase == QrLoginPhase::scanned;
}

qint64 QrLoginController::remaining() const {
    // Without a deadline, before the first code has arrived, there is no time left; past the
    // deadline the result stops at 0.
    if (!_deadlineMs) return 0;
    return std::max<qint64>(0, *_deadlineMs - _clock.nowMs());
}

void QrLoginController::stopTimers() {
    _pollTimer.cancel();
    _tickTimer.cancel();
}

void QrLoginController::finish(QrLoginPhase phase, QString message) {
    stopTimers();
    QrLoginViewState next;
    next.phase = phase;
    // The code stays in the state so it can still be drawn in the final phase; the scanner,
    // remaining time and warning go back to their defaults.
    next.created = state().created;
    next.message = std::move(message);
    setState(next);
}

void QrLoginController::tick(quint64 generation) {
    if (!isCurrent(generation) || !isShowingCode()) return;
    const qint64 left = remaining();
    if (left > 0) {
        auto next = state();
        next.remainingMs = left;
        setState(next);
    } else {
        // Expires by the local clock without asking the server, so it also works while the
        // connection is down.
        finish(QrLoginPhase::expired, kExpired);
    }
}

void QrLoginController::pollTick(quint64 generation) {
    if (!isCurrent(generation) || !state().created || !isShowingCode()) return;
    // Compared by generation rather than by mere presence: a slow poll of an earlier attempt does
    // not block this one.
    if (_pollInFlight == generation) return;  // this attempt's poll is still running
    if (_backoffUntilMs && _clock.nowMs() < *_backoffUntilMs) return;
    // Set before the spawn, since the coroutine could finish at once and clear the mark; setting
    // it afterwards would then block all further polls of this attempt.
    _pollInFlight = generation;
    mirtSpawn(Flow::poll(shared_from_this(), generation, *state().created), u"QR login poll"_s);
}

void QrLoginController::handlePollFailure(const std::exception_ptr& failure) {
    auto warn = [this] {
        auto next = state();
        next.connectionWarning = true;
        setState(next);
    };
    if (const ApiError* api = mirtAsApiError(failure)) {
        const auto status = api->statusCode();
        // The server no longer knows the login, so this ends the attempt like an expiry.
        if (status == 404) {
            finish(QrLoginPhase::expired, kExpired);
        } else {
            // Polling pauses but the code stays up and the countdown goes on. A 429 at time 50000
            // makes pollTick skip its turns until 50000 + rateLimitPauseMs. Other API errors only
            // warn, and the next tick tries again.
            if (status == 429) _backoffUntilMs = _clock.nowMs() + rateLimitPauseMs;
            warn();
        }
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const MirtQrPollParseError& unreadable) {
        // The server has already issued this token and the attempt ends here, so nothing would
        // ever use it.
        if (unreadable.token()) revokeQuietly(*unreadable.token());
        finish(QrLoginPhase::error, u"登入失敗，請重新產生"_s);
    } catch (...) {
        warn();
    }
}

void QrLoginController::revokeQuietly(QString token) const {
    try {
        mirtSpawn(ignoringFailure(_revoke(std::move(token))), u"QR token revoke"_s);
    } catch (...) {  // a revoke that cannot even start is dropped like one that fails later
    }
}

QString truncateDeviceName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (mirtCodePointCount(trimmed) <= 60) return trimmed;
    return mirtTakeCodePoints(trimmed, 30);
}

QString desktopDeviceName() {
    const QString computer = qEnvironmentVariable("COMPUTERNAME");
    // A COMPUTERNAME that is unset or only whitespace falls through to the host name; if that is
    // empty too, so is the result.
    if (!computer.trimmed().isEmpty()) return truncateDeviceName(computer);
    return truncateDeviceName(QHostInfo::localHostName());
}
