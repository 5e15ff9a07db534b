#include "features/chat/data/local/mirt_db_rows.h"

#include "foundation/records/json_text.h"
#include "foundation/records/json_writer.h"

using namespace Qt::StringLiterals;

namespace mirt::db {

QVariant text(const QString& value) {
    // The SQL driver binds a null QString as NULL.
    return value.isNull() ? QVariant(u""_s) : QVariant(value);
}

QVariant nullableText(const std::optional<QString>& value) {
    return value ? text(*value) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> readNullableText(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toString();
}

QString roomJson(const MirtRoomView& room) {
    MirtJsonWriter writer;
    mirtWriteJson(writer, room);
    return writer.text();
}

QString messageJson(const MirtMessageView& message) {
    MirtJsonWriter writer;
    mirtWriteJson(writer, message);
    return writer.text();
}

MirtRoomView decodeRoom(const QString& json) {
    return MirtRoomView::fromJson(mirtParseJsonObject(json.toUtf8(), u"MirtRoomView"_s));
}

MirtMessageView decodeMessage(const QString& json) {
    return MirtMessageView::fromJson(mirtParseJsonObject(json.toUtf8(), u"MirtMessageView"_s));
}

const QString kPendingColumns =
    u"client_msg_id, room_id, kind, body, reply_to, mentions, attachments, sticker, emojis, "
    u"poll, zavo_refs, status, error, created_at, maybe_delivered"_s;

PendingRow readPending(const QSqlQuery& q) {
    PendingRow row;
    row.clientMsgId = q.value(0).toString();
    row.roomId = q.value(1).toLongLong();
    row.kind = q.value(2).toString();
    row.body = q.value(3).toString();
    row.replyTo = readNullableText(q.value(4));
    row.mentions = q.value(5).toString();
    row.attachments = q.value(6).toString();
    row.sticker = readNullableText(q.value(7));
    row.emojis = readNullableText(q.value(8));
    row.poll = readNullableText(q.value(9));
    row.zavoRefs = readNullableText(q.value(10));
    row.status = q.value(11).toString();
    row.error = readNullableText(q.value(12));
    row.createdAt = q.value(13).toLongLong();
    row.maybeDelivered = q.value(14).toLongLong() != 0;
    return row;
}

void forEachIdChunk(const QStringList& ids,
                    const std::function<void(const QString&, const QVariantList&)>& fn) {
    static constexpr qsizetype kSizes[] = {1, 8, 64, 500};
    constexpr qsizetype kMax = 500;
    for (qsizetype start = 0; start < ids.size(); start += kMax) {
        const qsizetype count = std::min(kMax, ids.size() - start);
        qsizetype size = kMax;
        for (auto candidate : kSizes) {
            if (candidate >= count) {
                size = candidate;
                break;
            }
        }
        QVariantList values;
        values.reserve(size);
        for (qsizetype i = 0; i < size; ++i) {
            values.append(text(ids[start + (i < count ? i : 0)]));
        }
        QString placeholders = u"?"_s;
        for (qsizetype i = 1; i < size; ++i) placeholders += u", ?"_s;
        fn(placeholders, values);
    }
}

void deleteRoomData(MirtDbConnection& c, qint64 roomId) {
    c.write(MirtDbTable::rooms, u"DELETE FROM rooms WHERE id = ?"_s, {roomId});
    c.write(MirtDbTable::messages, u"DELETE FROM messages WHERE room_id = ?"_s, {roomId});
    c.write(MirtDbTable::pendingSends, u"DELETE FROM pending_sends WHERE room_id = ?"_s, {roomId});
    const QString room = QString::number(roomId);
    c.write(MirtDbTable::syncState, uR"(DELETE FROM sync_state WHERE "key" = ?)"_s,
            {u"hasOlder:"_s + room});
    c.write(MirtDbTable::syncState, uR"(DELETE FROM sync_state WHERE "key" = ?)"_s,
            {u"staleAfter:"_s + room});
}

}  // namespace mirt::db
