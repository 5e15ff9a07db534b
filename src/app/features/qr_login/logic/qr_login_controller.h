#pragma once

#include "features/qr_login/models/qr_login_models.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class MirtQrLoginApi;

enum class QrLoginPhase { creating, waiting, scanned, signingIn, expired, rejected, error };

// What the QR login panel shows.
struct QrLoginViewState {
    QrLoginPhase phase = QrLoginPhase::creating;
    std::optional<MirtQrCreateRes> created;
    std::optional<MirtQrScannedBy> scannedBy;
    std::optional<QString> message;  // the text of an end phase
    qint64 remainingMs = 0;          // until the local deadline; 0 outside waiting and scanned
    bool connectionWarning = false;  // the last poll failed and polling goes on

    bool operator==(const QrLoginViewState&) const = default;
};

// One QR login attempt at a time: creates the login, counts down its two minutes, polls it every
// 2 s and signs in with the token of an approved login. Every attempt has a generation; a
// restarted or abandoned attempt never changes the state or reports. dispose() aborts the
// creation or poll in flight. A token that arrived and was not used is revoked, even after the
// controller is disposed.
class QrLoginController final : public StateNotifier<QrLoginViewState>,
                                public std::enable_shared_from_this<QrLoginController> {
public:
    using TokenAction = std::function<QCoro::Task<void>(QString token)>;

    static constexpr qint64 lifetimeMs = 120'000;
    static constexpr qint64 pollPeriodMs = 2'000;
    static constexpr qint64 tickPeriodMs = 1'000;
    static constexpr qint64 rateLimitPauseMs = 5'000;

    QrLoginController(std::shared_ptr<MirtQrLoginApi> api, QString deviceName, TokenAction revoke,
                      TokenAction signIn, MirtClock& clock);

    // Starts a new attempt, abandoning any earlier one.
    void start();

private:
    struct Flow;
    friend struct Flow;

    void onDispose() override;
    bool isCurrent(quint64 generation) const { return mounted() && generation == _generation; }
    bool isShowingCode() const;
    qint64 remaining() const;
    void stopTimers();
    void finish(QrLoginPhase phase, QString message);
    void tick(quint64 generation);
    void pollTick(quint64 generation);
    void handlePollFailure(const std::exception_ptr& failure);
    void revokeQuietly(QString token) const;
    QCoro::Task<void> startSignIn(QString token) const;

    std::shared_ptr<MirtQrLoginApi> _api;
    QString _deviceName;
    TokenAction _revoke;
    TokenAction _signIn;
    MirtClock& _clock;
    CancelToken _cancel;  // fired by dispose()
    quint64 _generation = 0;
    MirtTimer _pollTimer;
    MirtTimer _tickTimer;
    std::optional<quint64> _pollInFlight;
    std::optional<qint64> _deadlineMs;
    std::optional<qint64> _backoffUntilMs;
};

// The name the desktop sends with each creation: "COMPUTERNAME", else the host name.
QString desktopDeviceName();
// Trimmed; beyond 60 code points only the first 30 are kept.
QString truncateDeviceName(const QString& text);
