#pragma once

#include "foundation/records/omittable.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>
#include <utility>

// An outbox row as read: a message of the signed-in user that the server has not accepted yet.
// The JSON columns hold compact JSON text as the model writes it. postBody is the post's JSON body
// as the queue sends it, less the uploaded files' ids, which it adds from attachments; rows
// written before it existed have none and are posted from the other columns.
struct PendingRow {
    QString clientMsgId;
    qint64 roomId = 0;
    QString kind;  // the message kind's wire name
    QString body;
    std::optional<QString> replyTo;
    QString mentions = QStringLiteral("[]");
    QString attachments = QStringLiteral("[]");
    std::optional<QString> sticker;
    std::optional<QString> emojis;
    std::optional<QString> poll;
    std::optional<QString> zavoRefs;
    QString status;  // "queued", "sending" or "failed"
    std::optional<QString> error;
    qint64 createdAt = 0;  // milliseconds since the epoch; the outbox order
    bool maybeDelivered = false;
    std::optional<QString> postBody;

    static auto mirtRecord() {
        using F = PendingRow;
        return mirt::record(
            u"PendingRow", mirt::required(u"clientMsgId", &F::clientMsgId),
            mirt::required(u"roomId", &F::roomId), mirt::required(u"kind", &F::kind),
            mirt::required(u"body", &F::body), mirt::field(u"replyTo", &F::replyTo),
            mirt::required(u"mentions", &F::mentions),
            mirt::required(u"attachments", &F::attachments), mirt::field(u"sticker", &F::sticker),
            mirt::field(u"emojis", &F::emojis), mirt::field(u"poll", &F::poll),
            mirt::field(u"zavoRefs", &F::zavoRefs), mirt::required(u"status", &F::status),
            mirt::field(u"error", &F::error), mirt::required(u"createdAt", &F::createdAt),
            mirt::required(u"maybeDelivered", &F::maybeDelivered),
            mirt::field(u"postBody", &F::postBody));
    }
    MIRT_RECORD(PendingRow)
};

// An outbox row to insert or the changes to one: each field is either absent (omitted) or set,
// null included for the nullable columns. An insert must set clientMsgId, roomId, kind, status
// and createdAt; absent fields take their column defaults. An update writes the set fields only.
struct PendingSendsCompanion {
    MirtOmittable<QString> clientMsgId;
    MirtOmittable<qint64> roomId;
    MirtOmittable<QString> kind;
    MirtOmittable<QString> body;
    MirtOmittable<QString> replyTo;
    MirtOmittable<QString> mentions;
    MirtOmittable<QString> attachments;
    MirtOmittable<QString> sticker;
    MirtOmittable<QString> emojis;
    MirtOmittable<QString> poll;
    MirtOmittable<QString> zavoRefs;
    MirtOmittable<QString> status;
    MirtOmittable<QString> error;
    MirtOmittable<qint64> createdAt;
    MirtOmittable<bool> maybeDelivered;
    MirtOmittable<QString> postBody;

    // The set fields as (column, value) in column order; null for a field set to null.
    QList<std::pair<QString, QVariant>> setColumns() const;
};
