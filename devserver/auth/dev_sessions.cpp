/*
 * Issues and checks session tokens and single-use socket tickets, and supplies the token, hash and
 * comparison helpers they rest on. Sessions are written to the store and mirrored in _valid, which
 * spares a store lookup on later checks; both revoke methods must therefore clear the mirror as
 * well as the store. Tickets exist in memory alone.
 */
#include "devserver/auth/dev_sessions.h"

#include "devserver/store/dev_store.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>

QString devRandomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    auto* rng = QRandomGenerator::system();
    for (auto& b : raw) b = static_cast<char>(rng->bounded(256));
    // Three bytes become four characters: 18 bytes give 24, and 32 give 43 once the padding is
    // left off.
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray devSecretHash(const QString& secret) {
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

bool devSameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Differences are gathered over the whole length instead of stopping at the first, which
        // keeps the time independent of its position.
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return diff == 0;
}

DevSessions::DevSessions(DevStore& store, MirtClock& clock, qint64 ticketTtlMs)
    : _store(store), _clock(clock), _ticketTtlMs(ticketTtlMs) {}

QString DevSessions::issue(qint64 userId) {
    const QString token = devRandomToken(32);
    const QByteArray hash = devSecretHash(token);
    _store.insertSession(hash, userId, _clock.nowMs());
    _valid.insert(hash, userId);
    return token;
}

std::optional<qint64> DevSessions::userFor(const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    return userForHash(devSecretHash(token));
}

std::optional<qint64> DevSessions::userForHash(const QByteArray& tokenHash) {
    if (auto it = _valid.constFind(tokenHash); it != _valid.cend()) return *it;
    const auto user = _store.sessionUser(tokenHash);
    if (user) _valid.insert(tokenHash, *user);
    // Misses are not remembered, so an unknown token asks the store each time.
    return user;
}

bool DevSessions::revoke(const QString& token) {
    const QByteArray hash = devSecretHash(token);
    if (!userForHash(hash)) return false;
    _store.revokeSession(hash, _clock.nowMs());
    _valid.remove(hash);
    return true;
}

void DevSessions::revokeAllOf(qint64 userId) {
    _store.revokeSessionsOf(userId, _clock.nowMs());
    for (auto it = _valid.begin(); it != _valid.end();) {
        // Erasing returns the next entry, so the loop must not advance again.
        it = *it == userId ? _valid.erase(it) : std::next(it);
    }
}

QString DevSessions::issueTicket(const Ticket& ticket) {
    const qint64 now = _clock.nowMs();
    dropExpiredTickets(now);
    const QString value = devRandomToken(32);
    _tickets.insert(devSecretHash(value), PendingTicket{ticket, now + _ticketTtlMs});
    return value;
}

std::optional<DevSessions::Ticket> DevSessions::redeemTicket(const QString& ticket) {
    if (ticket.isEmpty()) return std::nullopt;
    // take() removes the ticket before its expiry is tested, so it cannot be tried twice. For an
    // unknown ticket it returns a default entry, whose expiresAtMs of 0 gives none below.
    const auto pending = _tickets.take(devSecretHash(ticket));
    if (pending.expiresAtMs == 0 || pending.expiresAtMs <= _clock.nowMs()) return std::nullopt;
    return pending.ticket;
}

void DevSessions::dropExpiredTickets(qint64 nowMs) {
    for (auto it = _tickets.begin(); it != _tickets.end();) {
        it = it->expiresAtMs <= nowMs ? _tickets.erase(it) : std::next(it);
    }
}
