#pragma once

#include "features/notifications/models/mirt_push_payload.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

// Whether the answer of a notification action says it worked: a JSON object whose "success" is
// the value true. Anything else (no body, not JSON, "success" absent, false or a text) does not.
bool mirtActionAnswerSucceeded(const QByteArray& body);

// The client id of a quick reply: SHA-256 of "room|message|text" as UTF-8, URL-safe Base64, its
// first 32 characters. The same reply to the same message gets the same id, so a repeat is one
// message at the server.
QString mirtReplyClientMsgId(qint64 roomId, const std::optional<QString>& messageId, const QString& text);

// A buzz whose acknowledgement from the notification failed, to show again: the buzz's own
// fields, count 1 and the failure mark; the rest at their defaults.
MirtPushPayload mirtBuzzAckFailedPayload(const MirtPushPayload& payload);

// Where a tapped payload leads, when not simply to its room: a meet room, the announcements
// (the review tab for scope "review"), a buzzed message (messageLocation builds the route of a
// room at a message), the friend requests or the friends' list. None otherwise.
std::optional<QString> mirtPushLocation(const MirtPushPayload& payload,
                                        const std::function<QString(qint64, const QString&)>& messageLocation);

// The rooms of the list whose remembered unread count was above 0 and is 0 now, in list order;
// every room's count is remembered (rooms missing from the list keep theirs).
QList<qint64> mirtRoomsBecameRead(QHash<qint64, qint64>& remembered, const QList<MirtRoomView>& rooms);
