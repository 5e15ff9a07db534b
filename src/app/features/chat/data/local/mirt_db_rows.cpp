/*
 * Converts rooms, messages and pending sends between their C++ form and what the database stores,
 * and holds a few helpers for statements. For bulk writes, MirtMessageJsonBatch turns messages
 * into UTF-8 JSON chunk by chunk, on a helper thread when the list is long, while the caller takes
 * the rows through at(). The two sides share one Shared object, whose mutex guards the progress
 * count, the stop flag and the error. The remaining functions keep no state between calls.
 */
#include "features/chat/data/local/mirt_db_rows.h"

#include "foundation/records/json_text.h"
#include "foundation/records/json_writer.h"

#include <QtCore/QStringEncoder>

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace mirt::db {

int MirtUtf8Buffer::bind(sqlite3_stmt* statement, int index, QStringView text) {
    // The buffer only grows, so later rows reuse it.
    QStringEncoder encoder(QStringEncoder::Utf8);
    // requiredSpace() is an upper bound, so the true length comes from the end pointer. Growth at
    // least doubles: a buffer of 100 bytes that needs 150 becomes 200.
    const qsizetype need = encoder.requiredSpace(text.size());
    if (_bytes.size() < need) _bytes.resize(std::max(need, _bytes.size() * 2));
    const char* end = encoder.appendToBuffer(_bytes.data(), text);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. The buffer must stay alive
    // and unchanged until the statement has run, so two texts of one row need two buffers.
    return sqlite3_bind_text(statement, index, _bytes.constData(), int(end - _bytes.constData()),
                             SQLITE_STATIC);
}

// State shared by the caller and the helper. messages is a reference, so the list must outlive the
// batch and stay unchanged. The chunks need no lock of their own: the helper writes a chunk before
// ready counts it, and the reader touches it only afterwards.
struct MirtMessageJsonBatch::Shared {
    const QList<MirtMessageView>& messages;
    struct Chunk {
        QByteArray bytes;
        std::vector<qsizetype> ends;  // the end of each row's text in bytes
    };
    std::vector<Chunk> chunks;
    std::mutex mutex;
    std::condition_variable changed;
    qsizetype ready = 0;  // chunks written
    bool stop = false;
    std::exception_ptr error;
    std::thread helper;

    // The division rounds up: with chunks of 100 rows, 250 messages give (250 + 99) / 100 = 3
    // chunks. An empty list gives none.
    explicit Shared(const QList<MirtMessageView>& list)
        : messages(list), chunks(size_t((list.size() + kChunkRows - 1) / kChunkRows)) {}

    void write(Chunk& chunk, qsizetype first, MirtJsonWriter& writer, QStringEncoder& encoder) {
        const qsizetype last = std::min(first + kChunkRows, messages.size());
        chunk.ends.reserve(size_t(last - first));
        for (qsizetype i = first; i < last; ++i) {
            writer.clear();
            mirtWriteJson(writer, messages[i]);
            const QString& text = writer.text();
            const qsizetype at = chunk.bytes.size();
            // Makes room for the worst case, then cuts back to the bytes written, so the rows lie
            // end to end.
            chunk.bytes.resize(at + encoder.requiredSpace(text.size()));
            char* end = encoder.appendToBuffer(chunk.bytes.data() + at, text);
            chunk.bytes.truncate(end - chunk.bytes.constData());
            chunk.ends.push_back(chunk.bytes.size());
        }
    }

    void writeAll() {
        MirtJsonWriter writer;
        QStringEncoder encoder(QStringEncoder::Utf8);
        try {
            for (size_t c = 0; c < chunks.size(); ++c) {
                {
                    std::lock_guard lock(mutex);
                    // Checked between chunks, so the destructor waits for one chunk at most.
                    if (stop) return;
                }
                write(chunks[c], qsizetype(c) * kChunkRows, writer, encoder);
                {
                    std::lock_guard lock(mutex);
                    // Raising the count under the lock also makes the finished chunk's bytes
                    // visible to the reader.
                    ready = qsizetype(c) + 1;
                }
                changed.notify_one();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            // An exception must not leave the thread's function, which would end the program. It
            // is kept for at() or the constructor to rethrow.
            error = std::current_exception();
            changed.notify_one();
        }
    }
};

MirtMessageJsonBatch::MirtMessageJsonBatch(const QList<MirtMessageView>& messages)
    : _shared(std::make_shared<Shared>(messages)) {
    // A short list is written here, and a failure leaves the constructor. With a helper, the
    // failure comes out of at() instead.
    if (messages.size() >= kHelperFrom) {
        _shared->helper = std::thread([shared = _shared] { shared->writeAll(); });
    } else {
        _shared->writeAll();
        if (_shared->error) std::rethrow_exception(_shared->error);
    }
}

MirtMessageJsonBatch::~MirtMessageJsonBatch() {
    if (!_shared->helper.joinable()) return;
    {
        std::lock_guard lock(_shared->mutex);
        _shared->stop = true;
    }
    // Destroying a joinable std::thread ends the program. The join also ensures that the list is
    // no longer read once the batch is gone.
    _shared->helper.join();
}

// Gives the JSON of row i, which must be below the list's size. Rows are to be read in ascending
// order, because moving to another chunk frees the previous one and with it the views into it.
QByteArrayView MirtMessageJsonBatch::at(qsizetype i) {
    const qsizetype chunk = i / kChunkRows;
    if (chunk != _chunk) {
        std::unique_lock lock(_shared->mutex);
        _shared->changed.wait(lock, [&] { return _shared->ready > chunk || _shared->error; });
        // ready is tested before the error, so chunks finished before a failure can still be read.
        if (_shared->ready <= chunk) std::rethrow_exception(_shared->error);
        // A chunk already stored is no longer needed.
        if (_chunk >= 0) _shared->chunks[size_t(_chunk)] = {};
        _chunk = chunk;
    }
    const auto& written = _shared->chunks[size_t(chunk)];
    const qsizetype row = i % kChunkRows;
    // A row starts where the one before it ends: with ends 40 and 95, row 1 starts at 40 and is 55
    // bytes long.
    const qsizetype begin = row == 0 ? 0 : written.ends[size_t(row - 1)];
    return QByteArrayView(written.bytes.constData() + begin, written.ends[size_t(row)] - begin);
}

QVariant text(const QString& value) {
    // The SQL driver binds a null QString as NULL.
    return value.isNull() ? QVariant(u""_s) : QVariant(value);
}

QVariant nullableText(const std::optional<QString>& value) {
    // No value becomes a typed null variant, stored as NULL, while a present but empty text is
    // stored as empty text. readNullableText() keeps the two apart when reading.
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
    return decodeRoomUtf8(json.toUtf8());
}

MirtRoomView decodeRoomUtf8(const QByteArray& json) {
    return MirtRoomView::fromJson(mirtParseJsonObject(json, u"MirtRoomView"_s));
}

MirtMessageView decodeMessage(const QString& json) {
    return MirtMessageView::fromJson(mirtParseJsonObject(json.toUtf8(), u"MirtMessageView"_s));
}

// readPending() reads these columns by position, from 0 for client_msg_id to 15 for post_body, so
// a change of order must be made in both.
const QString kPendingColumns =
    u"client_msg_id, room_id, kind, body, reply_to, mentions, attachments, sticker, emojis, "
    u"poll, zavo_refs, status, error, created_at, maybe_delivered, post_body"_s;

// The query must stand on a row and have selected kPendingColumns first, in that order.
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
    row.postBody = readNullableText(q.value(15));
    return row;
}

// Calls fn with placeholders and values for up to 500 ids at a time, and not at all for an empty
// list. Rounding up to four sizes keeps the number of different SQL texts, and so of cached
// statements, small. 5 ids use size 8; 700 ids use 500 twice.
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
            // Spare places repeat the chunk's first id, so fn's statement must not mind
            // duplicates, as an IN list does not.
            values.append(text(ids[start + (i < count ? i : 0)]));
        }
        QString placeholders = u"?"_s;
        for (qsizetype i = 1; i < size; ++i) placeholders += u", ?"_s;
        fn(placeholders, values);
    }
}

// Opens no transaction of its own, so a caller that needs all the deletes or none must wrap the
// call in one.
void deleteRoomData(MirtDbConnection& c, qint64 roomId) {
    c.writeRoom(MirtDbTable::rooms, roomId, u"DELETE FROM rooms WHERE id = ?"_s, {roomId});
    c.writeRoom(MirtDbTable::messages, roomId, u"DELETE FROM messages WHERE room_id = ?"_s,
                {roomId});
    c.writeRoom(MirtDbTable::pendingSends, roomId, u"DELETE FROM pending_sends WHERE room_id = ?"_s,
                {roomId});
    const QString room = QString::number(roomId);
    // These rows are found by a key such as hasOlder:42. The syncState bit is outside roomScoped
    // (8 & 7 is 0), so write() does not mark all rooms here.
    c.write(MirtDbTable::syncState, uR"(DELETE FROM sync_state WHERE "key" = ?)"_s,
            {u"hasOlder:"_s + room});
    c.write(MirtDbTable::syncState, uR"(DELETE FROM sync_state WHERE "key" = ?)"_s,
            {u"staleAfter:"_s + room});
}

}  // namespace mirt::db
