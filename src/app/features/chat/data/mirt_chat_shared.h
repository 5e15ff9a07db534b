#pragma once

#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/socket/mirt_socket.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/tasks/mirt_todo_lists.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_user.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/serial_executor.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <exception>
#include <functional>
#include <memory>

class MirtChatApi;

// The two per-room sync keys of the local database.
struct MirtSyncKeys {
    // The stored id after which the room's window may miss messages.
    static QString staleAfter(qint64 roomId) { return QStringLiteral("staleAfter:") + QString::number(roomId); }
    // "1" while older messages than the stored window exist on the server, "0" when not.
    static QString hasOlder(qint64 roomId) { return QStringLiteral("hasOlder:") + QString::number(roomId); }
};

// Where the repository's background failures go; tests hand in their own.
struct MirtChatReports {
    // Failures of started follow-ups (ErrorReporter::caught by default).
    std::function<void(std::exception_ptr error, const QString& reason)> caught;
    // Failures of socket-event actions (ErrorReporter::nonFatal by default).
    std::function<void(std::exception_ptr error, const QString& reason)> nonFatal;
};

// What the chat repository's parts share: the clients, the one serial executor every write runs
// on, the cancel token every request carries, the disposed flag, what applying has learnt about
// messages (recalls, to-do versions), the room caches several parts read, and the streams the
// repository gives out. Held by a shared pointer, so a part's coroutine that outlives the
// repository still finds it (disposed).
struct MirtChatShared : std::enable_shared_from_this<MirtChatShared> {
    MirtChatShared(std::shared_ptr<MirtChatApi> api, MirtDatabase db, MirtUserView me,
                   std::shared_ptr<MirtSocket> socket, MirtClock& clock, MirtChatReports reports);
    ~MirtChatShared();
    MirtChatShared(const MirtChatShared&) = delete;
    MirtChatShared& operator=(const MirtChatShared&) = delete;

    std::shared_ptr<MirtChatApi> api;
    MirtDatabase db;
    MirtUserView me;
    std::shared_ptr<MirtSocket> socket;
    MirtClock& clock;
    MirtChatReports reports;
    CancelToken cancel;  // fired by dispose(); every request carries it
    SerialExecutor serial;
    bool disposed = false;

    // Runs action after the actions queued before it; fails with MirtChatDisposed once disposed.
    template <class T>
    QCoro::Task<T> runSerial(std::function<QCoro::Task<T>()> action);
    // A failure of a follow-up; nothing once disposed or when the disposal cut it short.
    void report(std::exception_ptr error, const QString& reason) const;
    // Starts work without waiting; its failure is reported with reason.
    void spawnReported(QCoro::Task<void> task, QString reason);

    // The local wall clock corrected by the server's time.
    QDateTime serverNow() const { return clock.now().addMSecs(*clockOffsetMs); }
    qint64 serverNowMs() const { return serverNow().toMSecsSinceEpoch(); }
    QString nowIso() const;
    void setClockFrom(const QString& serverNowText);
    // serverNow for a holder that may outlive the clock (then: the system clock).
    std::function<QDateTime()> serverClock() const;

    // merges: recalls and to-do versions seen, kept for the repository's life
    QSet<QString> recalledIds;
    MirtTodoVerSeen todoVerSeen;
    void noteRecalled(const QList<MirtMessageView>& messages);
    // Raised by every single-room change, so that a room-list snapshot fetched before it is
    // not written over it.
    int roomListEpoch = 0;
    // the rooms' pins and members' read marks, as the room details and frames give them
    QHash<qint64, QList<MirtMessageView>> pins;
    QHash<qint64, MirtReadMarks> reads;

    StreamController<MirtServerMessage> events{StreamDelivery::nextTurn};
    StreamController<MirtWsTypingEvent> typing{StreamDelivery::nextTurn};
    StreamController<MirtWsPresence> presence{StreamDelivery::nextTurn};
    StreamController<MirtMessageView> messageUpdates{StreamDelivery::nextTurn};
    StreamController<qint64> notFriendRooms{StreamDelivery::nextTurn};
    StreamController<qint64> pinsChanged{StreamDelivery::nextTurn};
    StreamController<qint64> readsChanged{StreamDelivery::nextTurn};

private:
    std::shared_ptr<qint64> clockOffsetMs = std::make_shared<qint64>(0);
};

bool mirtIsChatDisposed(const std::exception_ptr& error);

namespace mirt::detail {
// The queued form of a serial action: it runs only while the repository's shared part lives and
// is not disposed, so an action queued before dispose() and reached after it fails quietly.
template <class T>
QCoro::Task<T> runUnlessDisposed(std::weak_ptr<MirtChatShared> weak,
                                 std::function<QCoro::Task<T>()> action) {
    const auto shared = weak.lock();
    if (!shared || shared->disposed) throw MirtChatDisposed();
    auto task = action();
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        co_return co_await std::move(task);
    }
}

// One request of a repository action, carrying the repository's cancel token: a disposed
// repository sends nothing, and disposal aborts the request and fails it with MirtChatDisposed.
template <class T>
QCoro::Task<T> runAction(CancelToken cancel, std::function<QCoro::Task<T>(CancelToken)> request) {
    if (cancel.isCancelled()) throw MirtChatDisposed();
    auto call = mirtCapture(request(cancel));
    auto outcome = co_await std::move(call);
    if (cancel.isCancelled()) throw MirtChatDisposed();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        co_return std::move(*outcome.value);
    }
}
}  // namespace mirt::detail

template <class T>
QCoro::Task<T> MirtChatShared::runSerial(std::function<QCoro::Task<T>()> action) {
    std::function<QCoro::Task<T>()> guarded = [weak = weak_from_this(), action = std::move(action)] {
        return mirt::detail::runUnlessDisposed<T>(weak, action);
    };
    return serial.run<T>(std::move(guarded));
}
