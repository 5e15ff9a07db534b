#pragma once

#include "features/chat/data/local/mirt_database.h"
#include "features/chat/logic/chat_send_limiter.h"
#include "features/chat/logic/chat_status.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

class ApiError;
class MirtChatApi;

// Where the upload of one outbox message stands.
struct MirtUploadProgress {
    QString clientMsgId;
    qint64 roomId = 0;
    int fileIndex = 0;  // 1-based
    int fileCount = 0;
    int percent = 0;    // of the message's total bytes, 0 to 100

    bool operator==(const MirtUploadProgress&) const = default;
};
size_t qHash(const MirtUploadProgress& p, size_t seed = 0);

// Percent of a message's bytes sent: the files already uploaded plus the part of the current
// file sent (never more than its size), over the total; 0 for an empty total.
int mirtUploadPercent(qint64 uploadedBefore, qint64 fileSize, qint64 sent, qint64 total);

// The outbox worker of one user's chat data: delivers the queued rows one at a time, oldest first
// over all rooms (uploads, pacing, post, own message applied, row deleted). Network and sign-in
// trouble puts the row back and pauses the whole queue (2, 4, 8, 16, 30 s, cut short by a socket
// connect); a refusal fails the row with its reason; server errors are retried in place after 2,
// 4 and 8 s. Owns its requests and timers: dispose() (or destruction) cancels them.
//
// A row is delivered only by the queue that moved it from "queued" to "sending", so two queues
// over one database (an old one still stopping) never upload or post one row twice; what may
// repeat across a crash goes under the same client message id, which the server answers as a
// duplicate with the stored message.
class MirtSendQueue : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<MirtChatApi> api;
        MirtClock* clock = nullptr;  // null: the system clock; also paces the posts
        // Connection states of the realtime socket; each change to connected resumes the queue.
        Stream<MirtConnState> connection;
        // Stores a message a post returned as the user's own.
        std::function<QCoro::Task<void>(MirtMessageView)> applyOwn;
        // Fetches the room's newest page; started, never awaited.
        std::function<QCoro::Task<void>(qint64 roomId)> syncRoomLatest;
        std::function<void(qint64 roomId)> onNotFriend;
        // The local clock corrected by the server's; empty: the clock's now.
        std::function<QDateTime()> serverNow;
    };

    MirtSendQueue(MirtDatabase db, Inputs inputs, QObject* parent = nullptr);
    ~MirtSendQueue() override;

    // Turns the rows a stopped run left "sending" back to "queued", then kicks. Kicks that come
    // earlier wait for it, so that no row this queue is delivering is ever put back; a second
    // start only kicks. Start a queue only after the previous one of its database was disposed.
    QCoro::Task<void> start();

    void kick();
    // Ends a pause (and restarts its growth at 2 s), then kicks.
    void resume();

    QCoro::Task<bool> retry(QString clientMsgId);
    QCoro::Task<int> retryMany(QStringList clientMsgIds);
    QCoro::Task<bool> retryAsPlainText(QString clientMsgId);
    // Deletes a failed row, or a queued one that cannot have reached the server; never the row
    // being delivered.
    QCoro::Task<bool> discard(QString clientMsgId);

    // Stops for good; completes once the running delivery has ended. Every call gives the same.
    QCoro::Task<void> dispose();

    // The row this queue is delivering now: a send under this id must not rewrite it.
    bool isDelivering(const QString& clientMsgId) const { return _current == clientMsgId; }
    bool isPaused() const { return _paused; }

    // The upload under way: its value on listen, then each change (an equal value is not told).
    const ValueStream<std::optional<MirtUploadProgress>>& progress() const { return _progress; }

private:
    enum class Outcome { delivered, failed, paused, gone };

    QCoro::Task<void> runPump(Completer<void> done);
    QCoro::Task<void> pump();
    QCoro::Task<Outcome> deliver(PendingRow row);
    struct Uploads {
        std::optional<Outcome> ended;  // set when the delivery ends here
        QList<ChatLocalAttachment> attachments;  // all uploaded otherwise
    };
    QCoro::Task<Uploads> uploadAll(PendingRow row);
    QCoro::Task<Outcome> post(PendingRow row, MirtMessageKind kind, QByteArray body,
                              std::optional<MirtPollInput> poll);
    QCoro::Task<std::optional<Outcome>> onHttpError(PendingRow row, ApiError error, int attempt,
                                                    bool restore, bool prior);
    QCoro::Task<Outcome> failArchived(PendingRow row);
    QCoro::Task<Outcome> fail(QString clientMsgId, QString text);
    QCoro::Task<void> write(QString clientMsgId, PendingSendsCompanion changes);
    QCoro::Task<bool> alive(QString clientMsgId);
    QCoro::Task<void> sleep(qint64 ms);
    QCoro::Task<bool> requeue(QString clientMsgId, bool plainText);
    void pause();
    void publish(const PendingRow& row, int index, int count, qint64 before, qint64 size,
                 qint64 sent, qint64 total);
    QDateTime serverNow() const;

    MirtDatabase _db;
    Inputs _in;
    MirtClock& _clock;
    ChatSendLimiter _limiter;
    Subscription _connectionSub;
    bool _startRequested = false;
    bool _started = false;
    bool _kickedEarly = false;
    bool _pumping = false;
    bool _again = false;
    bool _paused = false;
    bool _disposed = false;
    MirtTimer _pauseTimer;
    qint64 _pauseStep = 0;
    std::optional<Completer<void>> _pumpRun;
    CancelToken _cancel;  // every request and wait of this queue; fired at dispose
    std::optional<QString> _current;
    ValueStream<std::optional<MirtUploadProgress>> _progress{std::nullopt};
};
