/*
 * Signs room grants as JSON web tokens and turns a token back into a grant. Both directions share
 * the same base64url form and HMAC-SHA-256 over the encoded header and claims, so they must be
 * given the same secret. Checking runs from the outside in: part count, signature, JSON,
 * algorithm, and then identity, expiry and room. Any failure gives an empty result without a
 * reason.
 */
#include "devserver/media/dev_room_tokens.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The URL alphabet without "=" padding, as JSON web tokens use it. Signing and checking must share
// it.
constexpr auto kRoomTokenBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray roomTokenPart(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(kRoomTokenBase64);
}

QByteArray roomTokenSignature(const QByteArray& signedPart, const QByteArray& secret) {
    return QMessageAuthenticationCode::hash(signedPart, secret, QCryptographicHash::Sha256);
}

std::optional<QJsonObject> roomTokenObject(const QByteArray& part) {
    const auto decoded = QByteArray::fromBase64Encoding(part, kRoomTokenBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Goes through all bytes and gathers the differences instead of stopping at the first, so the time
// taken does not show how much of a signature matched.
bool roomTokenSameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

QString devSignRoomToken(const DevRoomGrant& grant, qint64 issuedSec, const QByteArray& secret) {
    const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"typ"_s, u"JWT"_s}};
    QJsonObject claims{
        {u"sub"_s, grant.identity}, {u"name"_s, grant.name},  {u"metadata"_s, grant.metadata},
        {u"room"_s, grant.room},    {u"iat"_s, issuedSec},    {u"exp"_s, grant.expiresSec},
    };
    // Written only when true; the check reads a missing claim as false.
    if (grant.lobby) claims.insert(u"lobby"_s, true);
    const QByteArray signedPart = roomTokenPart(header) + '.' + roomTokenPart(claims);
    return QString::fromLatin1(signedPart + '.' + roomTokenSignature(signedPart, secret).toBase64(kRoomTokenBase64));
}

std::optional<DevRoomGrant> devCheckRoomToken(const QString& token, const QByteArray& secret,
                                              const QString& room, qint64 nowSec) {
    if (secret.isEmpty() || token.size() > 8192) return std::nullopt;
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (parts.size() != 3) return std::nullopt;
    const auto signature = QByteArray::fromBase64Encoding(parts.at(2), kRoomTokenBase64 | QByteArray::AbortOnBase64DecodingErrors);
    // The signature is computed over the parts exactly as received. Re-encoding the parsed JSON
    // could change its bytes and break a valid token. No JSON is parsed until this has passed.
    if (!signature ||
        !roomTokenSameBytes(signature.decoded, roomTokenSignature(parts.at(0) + '.' + parts.at(1), secret))) {
        return std::nullopt;
    }
    const auto header = roomTokenObject(parts.at(0));
    const auto claims = roomTokenObject(parts.at(1));
    if (!header || !claims || header->value(u"alg"_s).toString() != u"HS256"_s) return std::nullopt;
    // Members ("u:" and the user id, a meeting device suffix allowed) and meeting guests.
    static const QRegularExpression identityForm(u"^(u:[1-9][0-9]{0,9}(~[a-z0-9]{6})?|g:[a-z0-9]{10})$"_s);
    DevRoomGrant grant;
    grant.identity = claims->value(u"sub"_s).toString();
    grant.name = claims->value(u"name"_s).toString();
    grant.metadata = claims->value(u"metadata"_s).toString();
    grant.room = claims->value(u"room"_s).toString();
    // Only a JSON true counts; 1 or "true" leaves the flag off.
    grant.lobby = claims->value(u"lobby"_s) == QJsonValue(true);
    const QJsonValue exp = claims->value(u"exp"_s);
    if (!exp.isDouble() || !identityForm.match(grant.identity).hasMatch()) return std::nullopt;
    const double expSec = exp.toDouble();  // compared as a double first: a huge one is no integer
    // The expiry must be strictly later: at nowSec 1000, an exp of 1000 is refused and 1001
    // accepted. The upper bound keeps the cast below in range.
    if (!(expSec > static_cast<double>(nowSec)) || expSec > 1e12) return std::nullopt;
    grant.expiresSec = static_cast<qint64>(expSec);
    // An empty room claim is refused even if the caller passes an empty `room`, which would
    // otherwise match.
    if (grant.room.isEmpty() || grant.room != room) return std::nullopt;
    return grant;
}
