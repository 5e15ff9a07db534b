#pragma once

#include "features/qr_login/models/qr_login_models.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QCborMap>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <optional>

class DevSessions;
class DevStore;

// QR logins: a desktop creates one and polls it with its secret; a signed-in account scans and
// approves it; the next poll hands the desktop a new session token, once. Kept in memory.
class DevQrLogins {
public:
    DevQrLogins(DevStore& store, DevSessions& sessions, MirtClock& clock, qint64 ttlMs);
    ~DevQrLogins();

    // Every new login is scanned and approved by this user a moment after it is created.
    void setAutoApprove(std::optional<qint64> userId) { _autoApprove = userId; }

    // The answers' "data" objects; failures throw DevHttpError.
    QCborMap create(const QString& deviceName, const QString& platform, const QString& ip);
    QCborMap poll(const QString& id, const QString& secret);
    QCborMap scan(const QString& id, qint64 userId);
    void approve(const QString& id, qint64 userId, bool approve);

private:
    using Status = MirtQrStatus;
    struct Login {
        QString id;
        QByteArray secretHash;
        QString deviceName;
        QString platform;
        QString ip;
        qint64 createdAt = 0;
        qint64 expiresAt = 0;
        Status status = Status::pending;
        std::optional<qint64> scannerId;
        bool tokenDelivered = false;
        MirtTimer autoStep;
    };

    Login& find(const QString& id);
    // A login still open (pending or scanned); 410 when it expired, 409 when it was decided.
    Login& findOpen(const QString& id);
    void refreshExpiry(Login& login);
    void forgetOld();
    void autoScan(const QString& id);
    void autoApprove(const QString& id);
    std::optional<MirtQrScannedBy> scannerView(const Login& login);

    DevStore& _store;
    DevSessions& _sessions;
    MirtClock& _clock;
    qint64 _ttlMs;
    std::optional<qint64> _autoApprove;
    QHash<QString, std::shared_ptr<Login>> _logins;
};
