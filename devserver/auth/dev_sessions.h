#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

class DevStore;
class MirtClock;

// A long random value from the system's secure source, written base64url without padding.
QString devRandomToken(int bytes = 32);
// SHA-256 of a secret: what is kept and compared instead of the secret itself.
QByteArray devSecretHash(const QString& secret);
// Equality of two byte strings in time that does not depend on where they differ.
bool devSameBytes(const QByteArray& a, const QByteArray& b);

// Session tokens (persistent, revocable) and socket tickets (in memory, single-use, short-lived).
// Only hashes of either are kept.
class DevSessions {
public:
    DevSessions(DevStore& store, MirtClock& clock, qint64 ticketTtlMs);

    QString issue(qint64 userId);
    // The user of a valid session, or none for an unknown or revoked token.
    std::optional<qint64> userFor(const QString& token);
    std::optional<qint64> userForHash(const QByteArray& tokenHash);
    // Revokes the session; false when it was not valid.
    bool revoke(const QString& token);
    // Revokes every session of the user.
    void revokeAllOf(qint64 userId);

    struct Ticket {
        qint64 userId = 0;
        QByteArray sessionHash;  // the session that asked for it
    };
    QString issueTicket(const Ticket& ticket);
    // The ticket's owner when it is known, unused and not expired; it is used up either way.
    std::optional<Ticket> redeemTicket(const QString& ticket);

private:
    struct PendingTicket {
        Ticket ticket;
        qint64 expiresAtMs = 0;
    };
    void dropExpiredTickets(qint64 nowMs);

    DevStore& _store;
    MirtClock& _clock;
    qint64 _ticketTtlMs;
    QHash<QByteArray, qint64> _valid;  // session hash -> user, filled on first use
    QHash<QByteArray, PendingTicket> _tickets;
};
