/*
 * Takes a scanned login code through fetch, confirmation and answer, publishing each step as a new
 * view state. A text that holds a login id starts the fetch, whose details open the confirm phase;
 * an approval from there ends in approved or failed, while a rejection may also come during the
 * fetch or after a failure. The fetch and the approval remember the generation they started with,
 * so a rescan or disposal during the wait keeps their late results out of the state.
 */
#include "features/qr_login/logic/qr_scan_controller.h"

#include "core/network/api_error.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "foundation/async/async_utils.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// The text of a failed fetch (approving false) or approval (approving true).
QString messageOf(const std::exception_ptr& error, const QString& fallback, bool approving) {
    const ApiError* api = mirtAsApiError(error);
    if (const auto status = api ? api->statusCode() : std::nullopt) {
        switch (*status) {
        case 403: {
            const QJsonValue body = api->response() ? api->response()->data : QJsonValue();
            // toObject() gives an empty object for a body of another type, so the lookup cannot
            // fail. Only a non-blank string is taken, and it is returned untrimmed.
            const QJsonValue message = body.toObject().value(u"message"_s);
            if (body.isObject() && message.isString() && !message.toString().trimmed().isEmpty()) {
                return message.toString();
            }
            return u"只有掃描這個 QR 碼的帳號可以核准登入，請重新掃描"_s;
        }
        case 404:
            return u"這個登入 QR 碼已失效，請在電腦上重新產生"_s;
        case 409:
            return approving ? u"這個登入要求已處理過，不需要再核准"_s
                             : u"這個 QR 碼已被其他帳號掃描或已處理，請在電腦上重新產生"_s;
        case 410:
            return u"登入 QR 碼已過期，請在電腦上重新產生"_s;
        // A status without a case here goes on to the checks below, as does an error without a
        // status.
        default:
            break;
        }
    }
    if (approving && api) {
        switch (api->kind()) {
        case ApiErrorKind::connectionTimeout:
        case ApiErrorKind::sendTimeout:
        case ApiErrorKind::receiveTimeout:
        case ApiErrorKind::connectionError:
            // The approval may have reached the server.
            return u"請查看電腦是否已登入，未登入請重新掃描"_s;
        default:
            break;
        }
    }
    return qrCommonErrorMessage(error).value_or(fallback);
}

}  // namespace

// The controller's waits. Each holds the controller, so that a rejection asked for as the page
// closes is still sent. The fetch and the approval carry the controller's cancel token (the
// rejection does not), and each checks its generation before publishing.
struct QrScanController::Flow {
    using Self = std::shared_ptr<QrScanController>;

    static QCoro::Task<void> submit(Self self, quint64 generation, QString id) {
        QrScanViewState submitting;
        submitting.phase = QrScanPhase::submitting;
        submitting.loginId = id;
        // A QCoro task runs at once up to its first suspension, so this happens inside onCode(),
        // and the next text from the camera already finds submitting.
        self->setState(submitting);
        auto api = self->_api;
        auto call = mirtCapture(api->scan(id, self->_cancel));
        auto details = co_await std::move(call);
        if (!self->isCurrent(generation)) co_return;
        QrScanViewState next;
        next.loginId = id;
        if (details.ok()) {
            next.phase = QrScanPhase::confirm;
            next.details = std::move(details.value);
        } else {
            next.phase = QrScanPhase::failed;
            next.message = messageOf(details.error, u"無法讀取登入資訊，請稍後再試"_s, false);
        }
        self->setState(next);
    }

    static QCoro::Task<bool> approve(Self self) {
        const QrScanViewState shown = self->state();
        if (shown.phase != QrScanPhase::confirm || !shown.loginId) co_return false;
        const quint64 generation = self->_generation;
        auto approving = shown;
        approving.phase = QrScanPhase::approving;
        approving.message.reset();
        // Published before the wait, so that a second approve() no longer finds confirm and
        // returns false, and a reject() stops too.
        self->setState(approving);
        auto api = self->_api;
        auto call = mirtCapture(api->approve(*shown.loginId, true, self->_cancel));
        const auto approval = co_await std::move(call);
        // A late approval still returns the server's answer but leaves the state alone.
        if (!self->isCurrent(generation)) co_return approval.ok();
        auto next = approving;
        if (approval.error) {
            next.phase = QrScanPhase::failed;
            next.message = messageOf(approval.error, u"核准失敗，請稍後再試"_s, true);
        } else {
            next.phase = QrScanPhase::approved;
        }
        self->setState(next);
        co_return approval.ok();
    }

    static QCoro::Task<void> reject(Self self) {
        const QrScanViewState shown = self->state();
        const auto phase = shown.phase;
        // A failed login counts as open: its id is still in the state, so it can be rejected.
        const bool open = phase == QrScanPhase::submitting || phase == QrScanPhase::confirm ||
                          phase == QrScanPhase::failed;
        if (!shown.loginId || !open) co_return;
        auto approving = shown;
        approving.phase = QrScanPhase::approving;
        approving.message.reset();
        self->setState(approving);  // a second rejection finds approving and stops
        if (phase == QrScanPhase::submitting && self->_pendingSubmission.isValid()) {
            // Waits on a copy, because a rescan followed by a new code replaces the member.
            auto pending = self->_pendingSubmission;
            co_await pending;
        }
        auto api = self->_api;
        auto call = mirtCapture(api->approve(*shown.loginId, false));
        co_await std::move(call);  // a failure shows nothing: the login expires on its own
    }
};

// The clock is kept by reference and must outlive the controller.
QrScanController::QrScanController(std::shared_ptr<MirtQrLoginApi> api, MirtClock& clock)
    : StateNotifier(QrScanViewState{}), _api(std::move(api)), _clock(clock) {}

QrCodeResult QrScanController::onCode(const QString& text) {
    if (state().phase != QrScanPhase::scanning) return QrCodeResult::ignored;
    if (const auto id = mirtQrIdFromContent(text)) {
        _pendingSubmission = SharedTask<void>(Flow::submit(shared_from_this(), _generation, *id));
        return QrCodeResult::accepted;
    }
    const qint64 now = _clock.nowMs();
    // Only the last foreign text is remembered, and an ignored repeat does not renew its time. A
    // text reported at 10,000 ms is ignored at 12,999 and reported again at 13,000; a different
    // text is reported at once.
    if (_lastOtherText == text && now - _lastOtherAtMs < repeatQuietMs) return QrCodeResult::ignored;
    _lastOtherText = text;
    _lastOtherAtMs = now;
    return QrCodeResult::notMirt;
}

QCoro::Task<bool> QrScanController::approve() {
    return Flow::approve(shared_from_this());
}

QCoro::Task<void> QrScanController::reject() {
    return Flow::reject(shared_from_this());
}

void QrScanController::rescan() {
    // Raised before the reset, so that a fetch or approval still running cannot overwrite the new
    // scan. The request itself is not cancelled.
    ++_generation;
    setState(QrScanViewState{});
}
