/*
 * Delivers outbox rows one at a time: the pump reads the next queued row, claims it in a
 * transaction, uploads its files, posts the body, applies the answer and deletes the row.
 * Connection trouble and a 401 put the row back and pause the whole queue, while a refusal fails
 * that row alone. The row's maybeDelivered flag records that a post may have reached the server,
 * and decides what may be deleted or judged locally later. start() has to run before anything is
 * sent, and coroutines look again after their waits whether the queue still exists.
 */
#include "features/chat/data/mirt_send_queue.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/models/mirt_zavo.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_text.h"

#include <QtCore/QCborArray>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kQueued = u"queued"_s;
const QString kSending = u"sending"_s;
const QString kFailed = u"failed"_s;
// Compared with a count that starts at 0, so three 5xx answers are retried and the fourth fails
// the row.
constexpr int kServerRetries = 3;

// These texts are written into the row's error field along with the failed status, so the wording
// stays with the row until it is requeued.
const QString kServerBusyText = u"伺服器暫時無法處理，請稍後重送"_s;
const QString kNotFriendText = u"你們目前不是好友，無法傳送訊息"_s;
const QString kArchivedText = u"此群組已封存，只能查看"_s;
const QString kSendFailedText = u"送出失敗"_s;
const QString kUnreadableAttachmentText = u"附件讀取失敗，請重新選擇"_s;
const QString kUploadWriteFailedText = u"送出失敗，請重新傳送"_s;
const QString kStickerLostText = u"貼圖資料遺失，請重新選擇"_s;
const QString kPollLostText = u"投票內容遺失，請刪除後重新建立"_s;
const QString kPollRefusedText = u"投票建立失敗，請刪除後重新建立"_s;

// The row's attachments; none when the stored list cannot be read.
std::optional<QList<ChatLocalAttachment>> readAttachments(const QString& text) {
    // One unreadable entry rejects the whole list, so a message is never sent with some of its
    // files left out. An empty array is a valid list of no files.
    const auto doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray()) return std::nullopt;
    QList<ChatLocalAttachment> out;
    try {
        for (const auto& v : doc.array()) out.append(ChatLocalAttachment::fromJson(v));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// The copies the app made for a message (pasted pictures, screenshots, recordings) go once the
// message no longer needs them; files the user picked stay where they are.
void queueDropOwnTempFiles(const QString& attachments) {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (const auto& a : readAttachments(attachments).value_or(QList<ChatLocalAttachment>{})) {
        if (mirtIsOwnTempAttachment(a.path, temp)) QFile::remove(a.path);
    }
}

// Counterpart of readAttachments. uploadAll stores its result after each finished file, uploaded
// ids included, and a later delivery reads it back to skip those files.
QString attachmentsText(const QList<ChatLocalAttachment>& attachments) {
    QCborArray list;
    for (const auto& a : attachments) list.append(a.toJson());
    return QString::fromUtf8(mirtJsonText(list));
}

// The row's encoded post with the uploaded files' ids added; the sender leaves them out, as only
// the uploads know them. Appended as the last key, so the rest goes exactly as stored.
std::optional<QByteArray> queueEncodedPost(const QString& stored, const QList<QString>& fileIds) {
    // With ids 7 and 8, {"text":"a"} becomes {"text":"a","fileIds":["7","8"]}: the closing brace
    // is cut, the key added and the brace put back. Text that is not wrapped in braces gives no
    // value, and deliver() then fails the row.
    QByteArray out = stored.toUtf8();
    if (out.size() < 2 || !out.startsWith('{') || !out.endsWith('}')) return std::nullopt;
    if (fileIds.isEmpty()) return out;
    out.chop(1);
    out += ",\"fileIds\":" + mirtJsonText(QCborArray::fromStringList(fileIds)) + '}';
    return out;
}

// The encoded post without one of its top-level keys, the rest byte for byte; none when the text
// is not what the sender writes. The sender writes compact JSON whose strings escape their quotes,
// so `,"key":` outside the value of an earlier key is that key.
std::optional<QString> queueWithoutKey(const QString& stored, const QString& key) {
    // Scanned as UTF-8 bytes: the quotes, brackets and commas looked for are ASCII, which never
    // occurs inside a multi-byte character.
    const QByteArray text = stored.toUtf8();
    const QByteArray marker = ",\"" + key.toUtf8() + "\":";
    const qsizetype start = text.indexOf(marker);
    // A body without the key comes back unchanged, which is not an error: a text without emojis
    // can still be retried as plain text.
    if (start < 0) return stored;
    // Finds the end of the value. In {"text":"a","emojis":[1,2],"kind":"t"} the comma between 1
    // and 2 sits at depth 1 and is passed, the closing bracket brings the depth back to 0, and the
    // cut leaves {"text":"a","kind":"t"}.
    qsizetype i = start + marker.size();
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (ch == '\\') ++i;
            else if (ch == '"') inString = false;
            continue;
        }
        if (ch == '"') inString = true;
        else if (ch == '[' || ch == '{') ++depth;
        else if (ch == ']' || ch == '}') {
            if (depth == 0) break;  // the end of the body: the key was the last one
            --depth;
        } else if (ch == ',' && depth == 0) break;
        // A list or object ends just after its own closing bracket; strings, numbers and literals
        // end at the next comma or at the body's brace.
        if (depth == 0 && !inString && (ch == ']' || ch == '}')) {
            ++i;
            break;
        }
    }
    // The scan ran off the end or stopped inside a nested value, so the text is not a whole object
    // and nothing is cut from it.
    if (i >= text.size() || depth != 0) return std::nullopt;
    return QString::fromUtf8(text.left(start) + text.mid(i));
}

// The request body from a row of the earlier form, which has no encoded post.
MirtSendBody queueBodyFromColumns(const PendingRow& row, MirtMessageKind kind,
                                  const std::optional<MirtPendingSticker>& sticker,
                                  const std::optional<MirtPollInput>& poll) {
    std::optional<QString> replyToId;
    if (row.replyTo) {
        try {
            replyToId = MirtReplyRef::fromJson(QJsonDocument::fromJson(row.replyTo->toUtf8()).object()).id;
        } catch (const std::exception&) {
            // An unreadable quote is sent without its reference rather than blocking the message.
        }
    }
    // Fields depend on the kind: a poll goes without text, a sticker id only with a sticker and
    // emojis only with a text. File ids are not set here; deliver() adds them after the uploads.
    MirtSendBody body;
    body.clientMsgId = row.clientMsgId;
    body.kind = kind;
    if (kind != MirtMessageKind::poll) body.text = row.body;
    if (kind == MirtMessageKind::sticker && sticker) body.stickerId = sticker->id;
    if (kind == MirtMessageKind::text) {
        for (const auto& e : MirtPendingInlineEmoji::decodeList(row.emojis)) body.emojis.append(e.toInput());
    }
    body.replyToId = replyToId;
    body.mentions = mirtMentionsFromJson(QJsonDocument::fromJson(row.mentions.toUtf8()).array());
    body.zavoRefs = mirtZavoRefsDecode(row.zavoRefs);
    if (kind == MirtMessageKind::poll) body.poll = poll;
    return body;
}

// Kinds of failure for which post() gives the room's pace slot back. After any other kind the
// message may have reached the server, so its slot stays counted.
bool sendSurelyNotSent(const ApiError& error) {
    switch (error.kind()) {
        case ApiErrorKind::connectionError:
        case ApiErrorKind::connectionTimeout:
        case ApiErrorKind::cancelled: return true;
        default: return false;
    }
}

// Needs both the 409 and the exact statusMessage; a 409 for another reason goes on to onHttpError
// as an ordinary refusal.
bool answerIsRoomArchived(const ApiError& error) {
    if (error.statusCode() != 409 || !error.response()) return false;
    const auto data = error.response()->data;
    return data.isObject() && data.toObject().value(u"statusMessage"_s).toString() ==
                                  u"mirt-room-archived"_s;
}

// The text a refused row shows: the server's own for 400 and 403, else the mapped message.
QString refusalText(const ApiError& error) {
    const auto status = error.statusCode();
    if ((status == 400 || status == 403) && error.response() && error.response()->data.isObject()) {
        const auto message = error.response()->data.toObject().value(u"message"_s);
        if (message.isString()) return message.toString();
    }
    return error.message().isEmpty() ? kSendFailedText : error.message();
}

PendingSendsCompanion statusChange(const QString& status) {
    PendingSendsCompanion c;
    c.status = status;
    return c;
}

PendingSendsCompanion failure(const QString& text) {
    PendingSendsCompanion c;
    c.status = kFailed;
    c.error = text;
    return c;
}

// Counts from 1 and doubles up to the third retry: 2000, 4000, then 8000 ms for 3 and above.
qint64 retryDelayMs(int count) { return 1000LL << std::clamp(count, 1, 3); }

// Moves a queued row to "sending" in one transaction; false when it is no longer queued
// (another queue took it, or it was failed, discarded or delivered meanwhile).
QCoro::Task<bool> claimQueuedRow(MirtDatabase tx, QString clientMsgId) {
    // The pump read the row before this transaction began, so its status is checked again here,
    // together with the change to "sending".
    const auto row = co_await tx.pendingById(clientMsgId);
    if (!row || row->status != kQueued) co_return false;
    co_await tx.updatePending(clientMsgId, statusChange(kSending));
    co_return true;
}

// Requeues the failed rows among ids, in list order, behind every row of the outbox; counts them
// in *count as it goes, so that a failure part-way still tells how many were requeued.
QCoro::Task<void> requeueBehindAll(MirtDatabase db, qint64 now, QStringList ids,
                                   std::shared_ptr<int> count) {
    // Starts at now, or just past the newest row when that is later. With now 1000 and a newest
    // row at 1500 the base is 1501, and two requeued rows get 1501 and 1502, which keeps the order
    // of the given list.
    qint64 base = now;
    const auto rows = co_await db.allPending();
    for (const auto& row : rows) {
        if (row.createdAt >= base) base = row.createdAt + 1;
    }
    for (const auto& id : ids) {
        // Each row is read afresh, so one that was discarded or retried meanwhile is skipped, and
        // an id listed twice counts once, being queued by the second look.
        const auto row = co_await db.pendingById(id);
        if (!row || row->status != kFailed) continue;
        PendingSendsCompanion change = statusChange(kQueued);
        change.error = nullptr;
        change.createdAt = base + *count;
        co_await db.updatePending(id, std::move(change));
        ++*count;
    }
}

}  // namespace

size_t qHash(const MirtUploadProgress& p, size_t seed) {
    return qHashMulti(seed, p.clientMsgId, p.roomId, p.fileIndex, p.fileCount, p.percent);
}

// Progress over all files of the message. The bytes sent are capped at the file's size, so a
// transfer that reports more cannot run into the next file's share: 300 before, size 500, sent 620
// and total 1000 give 80. A total of 0 gives 0 rather than a division by zero.
int mirtUploadPercent(qint64 uploadedBefore, qint64 fileSize, qint64 sent, qint64 total) {
    if (total <= 0) return 0;
    const qint64 part = std::clamp<qint64>(sent, 0, std::max<qint64>(fileSize, 0));
    return static_cast<int>(std::clamp<qint64>((uploadedBefore + part) * 100 / total, 0, 100));
}

MirtSendQueue::MirtSendQueue(MirtDatabase db, Inputs inputs, QObject* parent)
    : QObject(parent)
    , _db(std::move(db))
    , _in(std::move(inputs))
    , _clock(_in.clock ? *_in.clock : MirtClock::system())
    , _limiter(_clock) {
    if (_in.connection.isValid()) {
        // Reconnecting goes through resume(), so a pause ends at once and its delay starts over
        // instead of running out.
        _connectionSub = _in.connection.listen([this](const MirtConnState& state) {
            if (state == MirtConnState::connected) resume();
        });
    }
}

// Does not wait for the pump. The flag is set before the cancel, so a coroutine woken by it
// already finds the queue disposed.
MirtSendQueue::~MirtSendQueue() {
    _disposed = true;
    _pauseTimer.cancel();
    _connectionSub = {};
    // Requests and waits end now; their coroutines find the queue disposed and stop.
    _cancel.cancel(u"送出佇列已停止"_s);
}

QCoro::Task<void> MirtSendQueue::start() {
    // Only the first start resets: a later reset could put back the row being delivered.
    if (std::exchange(_startRequested, true)) {
        kick();
        co_return;
    }
    QPointer<MirtSendQueue> self(this);
    // A copy in the coroutine's frame, usable even if the queue is deleted during the wait.
    auto db = _db;
    // Rows still marked "sending" from an earlier run would never be picked by a pump that looks
    // for queued ones. _started is set only afterwards, because a pump running alongside could
    // claim a row that this reset then puts back, and it would be sent twice.
    co_await db.resetSendingToQueued();
    if (!self || self->_disposed) co_return;
    self->_started = true;
    self->_kickedEarly = false;
    self->kick();
}

// Asks for a run without ever starting a second one: during a run it only requests another pass.
// It does not lift a pause either, since a run started while paused ends before reading a row;
// resume() is the call for that.
void MirtSendQueue::kick() {
    if (_disposed) return;
    if (!_started) {
        _kickedEarly = true;
        return;
    }
    if (_pumping) {
        _again = true;
        return;
    }
    // Set before the run first waits: a second kick in this turn only asks for another read.
    _pumping = true;
    // Kept in _pumpRun so that dispose() can wait for the run's end.
    Completer<void> done;
    _pumpRun = done;
    mirtSpawn(runPump(done), u"MirtSendQueue.pump"_s);
}

// Ends a pause early and forgets how often the queue has paused. Used on reconnecting and after
// the user retries rows, when waiting out the old delay would serve no purpose.
void MirtSendQueue::resume() {
    if (_disposed) return;
    _pauseTimer.cancel();
    _paused = false;
    _pauseStep = 0;
    kick();
}

void MirtSendQueue::pause() {
    if (_disposed) return;
    _paused = true;
    ++_pauseStep;
    const auto exponent = std::clamp<qint64>(_pauseStep, 1, 5);
    // Waits 2, 4, 8 and 16 s for the first four pauses, then 30 s, as the fifth step's 32 s is
    // capped. The timer running out does not reset the step, so continued failures keep the longer
    // delay until resume().
    const qint64 delayMs = std::clamp<qint64>(1000LL << exponent, 2000, 30000);
    _pauseTimer = _clock.timer(delayMs, [this] {
        _pauseTimer = MirtTimer();
        _paused = false;
        kick();
    });
}

// Cleans up after pump() however it ends, error included; otherwise _pumping would stay set and
// later kicks would start nothing. The completer is finished even when the queue is already
// deleted, so that a waiting dispose() is released.
QCoro::Task<void> MirtSendQueue::runPump(Completer<void> done) {
    QPointer<MirtSendQueue> self(this);
    auto run = mirtCapture(pump());
    const auto outcome = co_await std::move(run);
    if (self) {
        self->_pumping = false;
        // A run ended by an error leaves its row as it was; nothing is being delivered any more.
        self->_current.reset();
        self->_progress.set(std::nullopt);
        if (outcome.error && !self->_disposed) {
            mirtSpawn(ErrorReporter::nonFatal(outcome.error, {}, u"送出佇列例外"_s));
        }
    }
    done.complete();
}

QCoro::Task<void> MirtSendQueue::pump() {
    QPointer<MirtSendQueue> self(this);
    const auto stopped = [self] { return !self || self->_disposed || self->_paused; };
    do {
        // Cleared before the read, so a kick that comes after nextQueued has looked but before
        // this pass ends still leads to another pass, and its row is not left lying.
        _again = false;
        while (!stopped()) {
            auto read = _db.nextQueued();
            const auto next = co_await std::move(read);
            // Leaves only the inner loop. If the queue is gone, stopped() is true and the outer
            // condition ends before it touches _again.
            if (!self || self->_disposed || !next) break;
            // Set in the same turn as the read's answer, so from here until the outcome discard()
            // refuses this row.
            _current = next->clientMsgId;
            auto delivery = deliver(*next);
            const Outcome outcome = co_await std::move(delivery);
            if (!self) co_return;
            _current.reset();
            _progress.set(std::nullopt);
            // Pausing makes stopped() true, which ends the outer loop as well. Delivered, failed
            // and gone rows let the pump go straight on to the next one.
            if (outcome == Outcome::paused) {
                pause();
                break;
            }
        }
    } while (!stopped() && _again);
}

// False when the queue is disposed or the row has left the outbox, in which case uploading or
// posting it further would be pointless.
QCoro::Task<bool> MirtSendQueue::alive(QString clientMsgId) {
    QPointer<MirtSendQueue> self(this);
    if (_disposed) co_return false;
    auto db = _db;
    const auto row = co_await db.pendingById(clientMsgId);
    co_return self && !self->_disposed && row.has_value();
}

QCoro::Task<void> MirtSendQueue::write(QString clientMsgId, PendingSendsCompanion changes) {
    // Does nothing once the queue is disposed and does not say so, which is why callers check the
    // queue themselves afterwards.
    if (_disposed) co_return;
    auto db = _db;
    co_await db.updatePending(clientMsgId, std::move(changes));
}

// Returns the outcome as well, so a caller can end its delivery with this one call.
QCoro::Task<MirtSendQueue::Outcome> MirtSendQueue::fail(QString clientMsgId, QString text) {
    auto change = write(clientMsgId, failure(text));
    co_await std::move(change);
    co_return Outcome::failed;
}

QCoro::Task<void> MirtSendQueue::sleep(qint64 ms) {
    auto& clock = _clock;
    auto token = _cancel;
    // The cancellation is captured rather than thrown, so a wait cut short looks like one that ran
    // out. The token is copied, as the queue may be deleted meanwhile.
    auto wait = mirtCapture(clock.sleep(ms, token));
    co_await std::move(wait);  // cancelled at dispose; the caller looks at the flag
}

QDateTime MirtSendQueue::serverNow() const {
    return _in.serverNow ? _in.serverNow() : _clock.now();
}

void MirtSendQueue::publish(const PendingRow& row, int index, int count, qint64 before,
                            qint64 size, qint64 sent, qint64 total) {
    if (_disposed) return;
    _progress.set(MirtUploadProgress{row.clientMsgId, row.roomId, index + 1, count,
                                     mirtUploadPercent(before, size, sent, total)});
}

// Takes one row through claim, uploads, last checks and post, in that order. The outcome "gone"
// means there is nothing left to do for the row here, and the pump moves on.
QCoro::Task<MirtSendQueue::Outcome> MirtSendQueue::deliver(PendingRow row) {
    QPointer<MirtSendQueue> self(this);
    const auto gone = [self] { return !self || self->_disposed; };
    const QString id = row.clientMsgId;

    std::function<QCoro::Task<bool>(MirtDatabase)> claim = [id](MirtDatabase tx) {
        return claimQueuedRow(std::move(tx), id);
    };
    auto claiming = _db.transaction<bool>(std::move(claim));
    const bool claimed = co_await std::move(claiming);
    if (gone() || !claimed) co_return Outcome::gone;

    auto uploads = uploadAll(row);
    const Uploads uploaded = co_await std::move(uploads);
    if (uploaded.ended) co_return *uploaded.ended;
    if (gone()) co_return Outcome::gone;
    _progress.set(std::nullopt);

    // A row with an encoded post needs only its file ids added. The separate columns are decoded
    // for rows of the earlier form, so a lost sticker can fail only those.
    const bool encoded = row.postBody && !row.postBody->isEmpty();
    const MirtMessageKind kind =
        mirtEnumFromWire<MirtMessageKind>(row.kind).value_or(MirtMessageKind::text);
    std::optional<MirtPendingSticker> sticker;
    if (!encoded) {
        sticker = MirtPendingSticker::decode(row.sticker);
        if (kind == MirtMessageKind::sticker && !sticker) {
            auto failing = fail(id, kStickerLostText);
            co_return co_await std::move(failing);
        }
    }
    // The poll is read for its closing time, which only the moment of posting can judge.
    std::optional<MirtPollInput> poll;
    if (row.poll) {
        try {
            poll = MirtPollInput::fromJson(mirtParseJsonObject(row.poll->toUtf8(), u"poll"_s));
        } catch (const std::exception&) {
            mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"暫存投票內容解析失敗"_s));
        }
    }
    if (kind == MirtMessageKind::poll) {
        if (!poll) {
            auto failing = fail(id, kPollLostText);
            co_return co_await std::move(failing);
        }
        // A poll that may already be on the server is posted again even after its closing time:
        // the repeat can be answered with the stored message, while failing it here would show a
        // delivered poll as failed.
        if (!row.maybeDelivered && mirtPollInputExpired(*poll, serverNow())) {
            auto failing = fail(id, mirtPollExpiredError());
            co_return co_await std::move(failing);
        }
    }

    QList<QString> fileIds;
    // Collected in list order, so the files keep the order they had in the message.
    for (const auto& a : uploaded.attachments) {
        if (a.uploaded) fileIds.append(a.uploaded->id);
    }
    QByteArray body;
    if (encoded) {
        const auto patched = queueEncodedPost(*row.postBody, fileIds);
        if (!patched) {
            auto failing = fail(id, kSendFailedText);
            co_return co_await std::move(failing);
        }
        body = *patched;
    } else {
        MirtSendBody built = queueBodyFromColumns(row, kind, sticker, poll);
        built.fileIds = fileIds;
        body = mirtJsonText(built.toJson());
    }

    auto posting = post(row, kind, std::move(body), kind == MirtMessageKind::poll ? poll : std::nullopt);
    co_return co_await std::move(posting);
}

// Uploads what is not yet uploaded, and returns either the outcome that ended the delivery or the
// list with all ids filled in.
QCoro::Task<MirtSendQueue::Uploads> MirtSendQueue::uploadAll(PendingRow row) {
    QPointer<MirtSendQueue> self(this);
    const auto gone = [self] { return !self || self->_disposed; };
    const QString id = row.clientMsgId;
    const auto read = readAttachments(row.attachments);
    if (!read) {
        auto failing = fail(id, kUnreadableAttachmentText);
        co_return Uploads{co_await std::move(failing), {}};
    }
    QList<ChatLocalAttachment> attachments = *read;
    qint64 total = 0;
    // Counts files uploaded earlier too, so progress continues where it stopped: with 300 of 1000
    // bytes already done, the next file starts at 30 percent.
    for (const auto& a : attachments) total += a.size;
    const int count = static_cast<int>(attachments.size());
    int retries = 0;  // server-error retries, over all files of this delivery

    for (int i = 0; i < count; ++i) {
        if (attachments[i].uploaded) continue;
        qint64 before = 0;
        for (const auto& a : attachments) {
            if (a.uploaded) before += a.size;
        }
        // Repeats one file until it is uploaded or its delivery ends. The row is looked up before
        // each try, as it may have left the outbox during a wait.
        for (;;) {
            auto check = alive(id);
            if (!co_await std::move(check)) co_return Uploads{Outcome::gone, {}};
            const auto file = attachments[i];
            publish(row, i, count, before, file.size, 0, total);
            // The callback holds its own copy of the row and a guarded pointer, so a late progress
            // notice finds a deleted queue as null.
            ApiProgress onProgress = [self, row, i, count, before, size = file.size, total](
                                         qint64 sent, qint64) {
                if (self) self->publish(row, i, count, before, size, sent, total);
            };
            auto upload = mirtCapture(_in.api->upload(MirtUploadFile{file.path, {}}, row.roomId,
                                                      file.name, file.mime, file.durationMs,
                                                      std::move(onProgress), _cancel));
            auto result = co_await std::move(upload);
            if (gone()) co_return Uploads{Outcome::gone, {}};
            if (result.ok()) {
                attachments[i].uploaded = *result.value;
                // Stored after each file, not at the end, so a pause or restart continues with the
                // next file instead of sending this one again.
                PendingSendsCompanion change;
                change.attachments = attachmentsText(attachments);
                auto saving = mirtCapture(write(id, std::move(change)));
                const auto saved = co_await std::move(saving);
                if (gone()) co_return Uploads{Outcome::gone, {}};
                if (!saved.ok()) {
                    mirtSpawn(ErrorReporter::caught(saved.error, {}, u"附件上傳結果寫入失敗"_s));
                    auto failing = fail(id, kUploadWriteFailedText);
                    co_return Uploads{co_await std::move(failing), {}};
                }
                break;
            }
            const ApiError* http = mirtAsApiError(result.error);
            // Not an HTTP error, so trying again would not help. A rejected upload explains itself
            // and is not reported; anything else gets the general text and a report.
            if (!http) {
                QString text = kUnreadableAttachmentText;
                try {
                    std::rethrow_exception(result.error);
                } catch (const MirtUploadRejected& rejected) {
                    text = rejected.message();
                } catch (...) {
                    mirtSpawn(ErrorReporter::caught(result.error, {}, u"附件上傳失敗"_s));
                }
                auto failing = fail(id, text);
                co_return Uploads{co_await std::move(failing), {}};
            }
            if (answerIsRoomArchived(*http)) {
                auto archived = failArchived(row);
                co_return Uploads{co_await std::move(archived), {}};
            }
            // No flag to restore here: uploading files does not post the message, so
            // maybeDelivered keeps its value.
            auto classify = onHttpError(row, *http, retries, false, false);
            if (const auto outcome = co_await std::move(classify)) co_return Uploads{*outcome, {}};
            if (gone()) co_return Uploads{Outcome::gone, {}};
            _progress.set(std::nullopt);
            // Raised after the classification, so the first failure is judged as attempt 0 and
            // waits 2 s. Later files continue the same count.
            ++retries;
            auto wait = sleep(retryDelayMs(retries));
            co_await std::move(wait);
            if (gone()) co_return Uploads{Outcome::gone, {}};
        }
    }
    co_return Uploads{std::nullopt, attachments};
}

QCoro::Task<MirtSendQueue::Outcome> MirtSendQueue::post(PendingRow row, MirtMessageKind kind,
                                                        QByteArray body,
                                                        std::optional<MirtPollInput> poll) {
    QPointer<MirtSendQueue> self(this);
    const auto gone = [self] { return !self || self->_disposed; };
    const QString id = row.clientMsgId;
    int attempts = 0;
    for (;;) {
        auto check = alive(id);
        if (!co_await std::move(check)) co_return Outcome::gone;
        // Asked again after each wait, since the room may need a further one by then.
        for (;;) {
            const auto wait = _limiter.waitFor(row.roomId);
            if (wait.count() <= 0) break;
            auto pacing = sleep(wait.count());
            co_await std::move(pacing);
            if (gone()) co_return Outcome::gone;
        }
        // Reads the flag as stored now, not as in the row handed in. When the loop repeats after a
        // 5xx it is already true, so a later connection failure cannot mark the row as surely
        // undelivered.
        auto reread = _db.pendingById(id);
        const auto before = co_await std::move(reread);
        if (gone()) co_return Outcome::gone;
        const bool prior = before ? before->maybeDelivered : false;
        PendingSendsCompanion sending = statusChange(kSending);
        // Written before the request leaves: if the app ends or the answer is lost in between, the
        // row already says that the server may have the message.
        sending.maybeDelivered = true;
        auto marking = write(id, sending);
        co_await std::move(marking);
        if (gone()) co_return Outcome::gone;
        ChatPaceToken pace = _limiter.record(row.roomId);

        auto sendCall = mirtCapture(_in.api->sendEncoded(row.roomId, body, _cancel));
        auto result = co_await std::move(sendCall);
        if (gone()) co_return Outcome::gone;
        if (result.ok()) {
            // A duplicate answer carries the message stored by an earlier post of this id: it
            // is applied the same way, so a repeat never shows twice.
            auto applying = _in.applyOwn(result.value->message);
            co_await std::move(applying);
            if (gone()) co_return Outcome::gone;
            auto deleting = _db.deletePending(id);
            co_await std::move(deleting);
            // Only after the row is gone, because until then another attempt might need the files.
            queueDropOwnTempFiles(row.attachments);
            co_return Outcome::delivered;
        }
        const ApiError* http = mirtAsApiError(result.error);
        if (!http) {
            mirtSpawn(ErrorReporter::nonFatal(result.error, {}, u"送出訊息例外"_s));
            auto failing = fail(id, kSendFailedText);
            co_return co_await std::move(failing);
        }
        const ApiError error = *http;
        // A message that did not go out, or was refused for lack of friendship, should not slow
        // down the next ones in the room.
        if (sendSurelyNotSent(error) || isMirtNotFriend(error)) _limiter.cancelAll(pace);
        if (answerIsRoomArchived(error)) {
            auto archived = failArchived(row);
            co_return co_await std::move(archived);
        }
        // A repeated poll refused with 400. The flag is cleared, and the room's latest messages
        // are fetched in case the earlier post did arrive. The text depends on whether the poll
        // has closed by now.
        if (kind == MirtMessageKind::poll && prior && error.statusCode() == 400) {
            const bool expired = poll && mirtPollInputExpired(*poll, serverNow());
            PendingSendsCompanion refused = failure(expired ? mirtPollExpiredError() : kPollRefusedText);
            refused.maybeDelivered = false;
            auto failing = write(id, std::move(refused));
            co_await std::move(failing);
            if (!gone() && _in.syncRoomLatest) mirtSpawn(_in.syncRoomLatest(row.roomId));
            co_return Outcome::failed;
        }
        auto classify = onHttpError(row, error, attempts, true, prior);
        if (const auto outcome = co_await std::move(classify)) co_return *outcome;
        if (gone()) co_return Outcome::gone;
        // Reached only after a 5xx, which does not prove that the message was not stored, so the
        // row keeps "sending" and maybeDelivered through the wait.
        auto stillSending = write(id, sending);
        co_await std::move(stillSending);
        ++attempts;
        auto wait = sleep(retryDelayMs(attempts));
        co_await std::move(wait);
        if (gone()) co_return Outcome::gone;
    }
}

// Shared by uploads and posts. Unlike the other refusals it clears maybeDelivered whatever it was
// before. The sync is spawned, not awaited, so the pump can go on with other rooms.
QCoro::Task<MirtSendQueue::Outcome> MirtSendQueue::failArchived(PendingRow row) {
    QPointer<MirtSendQueue> self(this);
    PendingSendsCompanion change = failure(kArchivedText);
    change.maybeDelivered = false;
    auto writing = write(row.clientMsgId, std::move(change));
    co_await std::move(writing);
    if (self && !self->_disposed && self->_in.syncRoomLatest) {
        mirtSpawn(self->_in.syncRoomLatest(row.roomId));
    }
    co_return Outcome::failed;
}

// Decides what an HTTP failure means for the row: no value tells the caller to wait and try again,
// anything else ends the delivery. With restore set, as post() does, the flag raised before the
// request can go back to prior.
QCoro::Task<std::optional<MirtSendQueue::Outcome>> MirtSendQueue::onHttpError(
    PendingRow row, ApiError error, int attempt, bool restore, bool prior) {
    QPointer<MirtSendQueue> self(this);
    if (_disposed) co_return Outcome::gone;
    const QString id = row.clientMsgId;
    const auto status = error.statusCode();
    switch (error.kind()) {
        case ApiErrorKind::connectionTimeout:
        case ApiErrorKind::cancelled:
        case ApiErrorKind::connectionError: {
            PendingSendsCompanion change = statusChange(kQueued);
            // The request is taken as not sent, so the flag returns to what it was. The whole
            // queue pauses, since the next row would meet the same connection.
            if (restore) change.maybeDelivered = prior;
            auto writing = write(id, std::move(change));
            co_await std::move(writing);
            co_return Outcome::paused;
        }
        case ApiErrorKind::badResponse: break;
        default: {
            // Also queued and paused, but the flag is left alone: for a post it stays true, as the
            // request may have arrived.
            auto writing = write(id, statusChange(kQueued));
            co_await std::move(writing);
            co_return Outcome::paused;
        }
    }
    if (status && *status >= 500) {
        // Below the limit nothing is written; the caller counts and waits. At the limit the row
        // fails with maybeDelivered as it stands, so a later retry still knows about the earlier
        // posts.
        if (attempt < kServerRetries) co_return std::nullopt;
        auto failing = fail(id, kServerBusyText);
        co_return co_await std::move(failing);
    }
    // The sign-in was not accepted, which says nothing about this message, so the row waits in the
    // queue rather than failing.
    if (status == 401) {
        auto writing = write(id, statusChange(kQueued));
        co_await std::move(writing);
        co_return Outcome::paused;
    }
    if (isMirtNotFriend(error)) {
        PendingSendsCompanion change = failure(kNotFriendText);
        if (restore) change.maybeDelivered = prior;
        auto writing = write(id, std::move(change));
        co_await std::move(writing);
        if (!self || self->_disposed) co_return Outcome::gone;
        auto db = _db;
        // Read again because the user may have discarded the failed row during the write; then no
        // notice is given.
        const auto stillThere = co_await db.pendingById(id);
        if (self && stillThere && self->_in.onNotFriend) self->_in.onNotFriend(stillThere->roomId);
        co_return Outcome::failed;
    }
    // An answer below 500 means the server did not take the post, so the row may go again as
    // what it was before: left "maybe delivered", it could neither be deleted nor sent as plain
    // text, and a repeat would only be refused again.
    PendingSendsCompanion refused = failure(refusalText(error));
    if (restore && status && *status >= 400) refused.maybeDelivered = prior;
    auto writing = write(id, std::move(refused));
    co_await std::move(writing);
    co_return Outcome::failed;
}

// ---- the user's actions on rows ----

QCoro::Task<bool> MirtSendQueue::requeue(QString clientMsgId, bool plainText) {
    QPointer<MirtSendQueue> self(this);
    auto db = _db;
    const qint64 now = _clock.nowMs();
    const auto row = co_await db.pendingById(clientMsgId);
    // Only failed rows can be retried, so a second tap finds the row queued and does nothing.
    // Plain text is offered for text messages alone.
    if (!row || row->status != kFailed) co_return false;
    if (plainText && row->kind != u"text"_s) co_return false;
    PendingSendsCompanion change = statusChange(kQueued);
    change.error = nullptr;
    // A new time, so the row takes its place by when it was retried and not by when it was first
    // written.
    change.createdAt = now;
    if (plainText) {
        // Clears the column that rows of the earlier form are built from; an encoded post needs
        // its own key taken out as well.
        change.emojis = nullptr;
        if (row->postBody && !row->postBody->isEmpty()) {
            // The one key the user's choice takes out; the rest is posted as encoded.
            const auto dropped = queueWithoutKey(*row->postBody, u"emojis"_s);
            // Nothing has been written yet, so a body that cannot be cut leaves the row failed
            // exactly as it was.
            if (!dropped) co_return false;
            change.postBody = *dropped;
        }
    }
    co_await db.updatePending(clientMsgId, std::move(change));
    if (self) self->resume();
    co_return true;
}

QCoro::Task<bool> MirtSendQueue::retry(QString clientMsgId) {
    return requeue(std::move(clientMsgId), false);
}

QCoro::Task<bool> MirtSendQueue::retryAsPlainText(QString clientMsgId) {
    return requeue(std::move(clientMsgId), true);
}

QCoro::Task<int> MirtSendQueue::retryMany(QStringList clientMsgIds) {
    QPointer<MirtSendQueue> self(this);
    // Shared with the coroutine, so the number is known even when it throws part-way. Rows already
    // requeued are then sent before the error is passed on.
    auto count = std::make_shared<int>(0);
    auto requeueing = mirtCapture(requeueBehindAll(_db, _clock.nowMs(), std::move(clientMsgIds), count));
    const auto outcome = co_await std::move(requeueing);
    if (*count > 0 && self) self->resume();
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return *count;
}

QCoro::Task<bool> MirtSendQueue::discard(QString clientMsgId) {
    QPointer<MirtSendQueue> self(this);
    // Checked again after the read, because the pump may have taken the row in the meantime.
    if (_current == clientMsgId) co_return false;
    auto db = _db;
    const auto row = co_await db.pendingById(clientMsgId);
    if (!row) co_return false;
    if (self && self->_current == clientMsgId) co_return false;
    // A failed row can go at any time. A queued one only if no post of it may have arrived, since
    // deleting it here would not take the message back from the server; a row being sent cannot go
    // at all.
    const bool deletable =
        row->status == kFailed || (row->status == kQueued && !row->maybeDelivered);
    if (!deletable) co_return false;
    co_await db.deletePending(clientMsgId);
    queueDropOwnTempFiles(row->attachments);
    co_return true;
}

// Stops the queue as the destructor does, but also waits until the running pump has ended. A
// second call skips the stopping and still waits.
QCoro::Task<void> MirtSendQueue::dispose() {
    if (!_disposed) {
        _disposed = true;
        _pauseTimer.cancel();
        _connectionSub = {};
        _cancel.cancel(u"送出佇列已停止"_s);
        _limiter.clear();
    }
    if (!_pumpRun) co_return;
    // A copy, so the wait does not depend on the queue still existing.
    const Completer<void> run = *_pumpRun;
    co_await run;
}
