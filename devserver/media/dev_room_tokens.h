#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// Media-room tokens: HS256-signed JSON web tokens naming one participant of one room. Calls hand
// them out; the room control admits with them. Qt Core only, so the fuzz target reads them too.
struct DevRoomGrant {
    QString identity;  // "u:{id}"
    QString name;
    QString metadata;
    QString room;
    qint64 expiresSec = 0;
    bool lobby = false;  // held in the meeting's lobby until a host lets it in
};

QString devSignRoomToken(const DevRoomGrant& grant, qint64 issuedSec, const QByteArray& secret);

// The grant, when the token is well formed, signed with `secret`, not expired at `nowSec` and
// for `room`; none otherwise (the reason is the caller's "not allowed" either way).
std::optional<DevRoomGrant> devCheckRoomToken(const QString& token, const QByteArray& secret,
                                              const QString& room, qint64 nowSec);
