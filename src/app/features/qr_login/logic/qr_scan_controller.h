#pragma once

#include "features/qr_login/models/qr_login_models.h"
#include "foundation/async/async_utils.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class MirtQrLoginApi;

enum class QrScanPhase { scanning, submitting, confirm, approving, approved, failed };

// What the approving side shows.
struct QrScanViewState {
    QrScanPhase phase = QrScanPhase::scanning;
    std::optional<QString> loginId;
    std::optional<MirtQrScanRes> details;
    std::optional<QString> message;  // the text of failed

    bool operator==(const QrScanViewState&) const = default;
};

// What became of one text read by the camera.
enum class QrCodeResult { accepted, ignored, notMirt };

// The signed-in side of QR login: reads a login code, fetches who is asking, and approves or
// rejects that login. One submission per code: the state leaves scanning before the first wait.
// A rescan starts a new generation, which drops the late results of the earlier one. dispose()
// aborts the fetch or approval in flight and nothing is published after it, though a rejection
// already asked for is still sent.
class QrScanController final : public StateNotifier<QrScanViewState>,
                               public std::enable_shared_from_this<QrScanController> {
public:
    // A non-login text read again within this time is not reported again.
    static constexpr qint64 repeatQuietMs = 3'000;

    explicit QrScanController(std::shared_ptr<MirtQrLoginApi> api,
                              MirtClock& clock = MirtClock::system());

    QrCodeResult onCode(const QString& text);
    // True when the server accepted the approval.
    QCoro::Task<bool> approve();
    // Sends the rejection after any running fetch of the details; never fails.
    QCoro::Task<void> reject();
    void rescan();

private:
    struct Flow;
    friend struct Flow;

    void onDispose() override {
        ++_generation;
        _cancel.cancel(QStringLiteral("the QR scan is gone"));
    }
    bool isCurrent(quint64 generation) const { return mounted() && generation == _generation; }

    std::shared_ptr<MirtQrLoginApi> _api;
    MirtClock& _clock;
    CancelToken _cancel;  // fired by dispose()
    quint64 _generation = 0;
    std::optional<QString> _lastOtherText;
    qint64 _lastOtherAtMs = 0;
    SharedTask<void> _pendingSubmission;
};
