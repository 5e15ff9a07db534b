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

// A reusable UTF-8 copy of a text, bound to a raw statement without a copy of SQLite's own:
// the statement reads it until rebound, so the buffer outlives each step.
class MirtUtf8Buffer {
public:
    // sqlite3_bind_text's result code.
    int bind(sqlite3_stmt* statement, int index, QStringView text);

private:
    QByteArray _bytes;
};

// The compact JSON texts (UTF-8) of a batch of messages, written in chunks with one buffer
// each. A large batch is written on a helper thread of its own while the caller uses the rows
// already done, so writing the texts and storing them overlap. Worker-thread code.
class MirtMessageJsonBatch {
public:
    explicit MirtMessageJsonBatch(const QList<MirtMessageView>& messages);
    // Stops the helper (when the caller gave up early) and waits for it.
    ~MirtMessageJsonBatch();
    MirtMessageJsonBatch(const MirtMessageJsonBatch&) = delete;
    MirtMessageJsonBatch& operator=(const MirtMessageJsonBatch&) = delete;

    // Row i's text, valid until the next row's chunk is asked for; waits for its chunk. Rows
    // are asked for in order.
    QByteArrayView at(qsizetype i);

    static constexpr qsizetype kChunkRows = 256;
    // Smaller batches are written on the calling thread, before the first row is handed out.
    static constexpr qsizetype kHelperFrom = 2 * kChunkRows;

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
    qsizetype _chunk = -1;
};

// Compact JSON text of the whole record, the form the file keeps.
QString roomJson(const MirtRoomView& room);
QString messageJson(const MirtMessageView& message);
// Throws when the text is no JSON object or the model refuses it.
MirtRoomView decodeRoom(const QString& json);
MirtRoomView decodeRoomUtf8(const QByteArray& json);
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
