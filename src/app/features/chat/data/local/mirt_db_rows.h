#pragma once

// Row helpers of the database operations; worker-thread code, no UI objects.

#include "features/chat/data/local/mirt_db_connection.h"
#include "features/chat/data/local/mirt_pending_row.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <optional>

namespace mirt::db {

// Bound values: a null text or none becomes NULL only where the column allows it.
QVariant text(const QString& value);
QVariant nullableText(const std::optional<QString>& value);
std::optional<QString> readNullableText(const QVariant& value);

// Compact JSON text of the whole record, the form the file keeps.
QString roomJson(const MirtRoomView& room);
QString messageJson(const MirtMessageView& message);
// Throws when the text is no JSON object or the model refuses it.
MirtRoomView decodeRoom(const QString& json);
MirtMessageView decodeMessage(const QString& json);

// The columns of an outbox row, in the order readPending expects.
extern const QString kPendingColumns;
PendingRow readPending(const QSqlQuery& query);

// Runs fn(sqlPlaceholders, values) over ids in chunks that stay far below SQLite's limit on
// bound values. Each chunk is padded (by repeating its first id) to one of a few sizes, so
// the prepared statements stay few.
void forEachIdChunk(const QStringList& ids,
                    const std::function<void(const QString& placeholders, const QVariantList& values)>& fn);

// Deletes a room's row, messages, outbox rows and per-room bookmarks.
void deleteRoomData(MirtDbConnection& c, qint64 roomId);

}  // namespace mirt::db
