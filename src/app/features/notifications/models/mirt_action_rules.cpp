/*
 * Stateless rules for notification actions and taps: they judge a server's answer, derive a reply
 * id, a payload or a route, and find rooms that were just read. What must be remembered between
 * calls stays with the caller, whose map mirtRoomsBecameRead updates in place.
 */
#include "features/notifications/models/mirt_action_rules.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

bool mirtActionAnswerSucceeded(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return false;
    const QJsonValue success = doc.object().value(u"success"_s);
    return success.isBool() && success.toBool();
}

QString mirtReplyClientMsgId(qint64 roomId, const std::optional<QString>& messageId, const QString& text) {
    // Room 5 with no message id and the text "hi" hashes "5||hi"; the empty middle part keeps its
    // separators.
    const QString joined = QString::number(roomId) + u'|' + messageId.value_or(QString()) + u'|' + text;
    const QByteArray hash = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256);
    // The 32 hash bytes encode to 44 characters, so the 32 kept carry 192 bits of the hash.
    return QString::fromLatin1(hash.toBase64(QByteArray::Base64UrlEncoding).left(32));
}

MirtPushPayload mirtBuzzAckFailedPayload(const MirtPushPayload& p) {
    MirtPushPayload out;
    out.roomId = p.roomId;
    out.messageId = p.messageId;
    out.senderName = p.senderName;
    out.roomName = p.roomName;
    out.title = p.title;
    out.body = p.body;
    out.type = p.type;
    out.createdAt = p.createdAt;
    out.buzzId = p.buzzId;
    out.text = p.text;
    out.startedBy = p.startedBy;
    out.senderId = p.senderId;
    out.count = 1;
    out.ackFailed = true;
    return out;
}

std::optional<QString> mirtPushLocation(const MirtPushPayload& p,
                                        const std::function<QString(qint64, const QString&)>& messageLocation) {
    if (p.isMeetRoomEnter()) return u"/meet/"_s + *p.code;
    if (p.isAnnounce()) {
        return p.scope == u"review"_s ? u"/announcements?tab=review"_s : u"/announcements"_s;
    }
    // Reads roomId without a check, so a buzz payload with a message id must also carry its room,
    // as tryParse ensures.
    if (p.isBuzz() && p.messageId && messageLocation) return messageLocation(*p.roomId, *p.messageId);
    if (p.isFriend()) {
        if (p.type == u"friend_request"_s) return u"/friends/requests"_s;
        return u"/contacts?tab=friends"_s;
    }
    return std::nullopt;
}

QList<qint64> mirtRoomsBecameRead(QHash<qint64, qint64>& remembered, const QList<MirtRoomView>& rooms) {
    QList<qint64> read;
    for (const auto& room : rooms) {
        const auto it = remembered.constFind(room.id);
        // A room seen for the first time is not reported. Counts 3, 0, 0 report it once: the last
        // 0 finds 0 remembered.
        if (it != remembered.cend() && *it > 0 && room.unread == 0) read.append(room.id);
        remembered.insert(room.id, room.unread);
    }
    return read;
}
