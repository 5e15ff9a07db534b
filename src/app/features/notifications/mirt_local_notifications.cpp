/*
 * Shows and withdraws desktop notifications through a notification service and remembers which
 * server id and payload belong to which subject. init() has to succeed first; until then the other
 * calls do nothing. The public methods build a key of kind and id and queue the work on a serial
 * executor, so one operation ends before the next begins. The state is shared with the queued work
 * and may outlive the object, whose destructor marks it disposed. A click comes back with a server
 * id, which is looked up to hand the stored payload to the response handler.
 */
#include "features/notifications/mirt_local_notifications.h"

#include "core/utils/error_reporter.h"
#include "features/notifications/models/mirt_notification_ids.h"
#include "foundation/async/serial_executor.h"
#include "foundation/console/console.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/text/text.h"
#include "platform/notifications/notification_service.h"

#include <QtCore/QHash>

using namespace Qt::StringLiterals;

namespace {

// The kinds whose ids may meet: the key keeps a call from replacing a room's notification.
enum class LocalNoticeKind { chat, call, buzz, meetRoom, info };

struct LocalNoticeKey {
    LocalNoticeKind kind;
    qint32 id;
    bool operator==(const LocalNoticeKey&) const = default;
};

// Has to mix the same two fields that operator== compares, or equal keys could miss each other.
size_t qHash(const LocalNoticeKey& key, size_t seed = 0) {
    return qHashMulti(seed, int(key.kind), key.id);
}

struct LocalNotice {
    // 0 stands for no notification: show() passes it to ask for a new one, and cancel() reads it
    // as "nothing was stored".
    quint32 serverId = 0;
    QString thread;  // kept for the platforms that group by it; freedesktop has no threads
    // Given back unchanged to the response handler when the notification is clicked.
    QString payload;
};

// A shown text stays well within what a server shows.
constexpr qsizetype kLocalNoticeCodePoints = 1000;

}  // namespace

QString mirtNotificationText(const QString& text, bool markup) {
    // The limit is applied before escaping, so an entity such as &lt; is never cut in half.
    QString out = mirtCleanDisplayText(text, kLocalNoticeCodePoints);
    if (markup) {
        // The ampersand goes first, or the entities added below would be escaped again: "a<b" must
        // give "a&lt;b", not "a&amp;lt;b".
        out.replace(u'&', u"&amp;"_s);
        out.replace(u'<', u"&lt;"_s);
        out.replace(u'>', u"&gt;"_s);
    }
    return out;
}

// The coroutines are static and take the state as a shared pointer by value, so their frames keep
// it alive after the sink itself is destroyed.
struct MirtLocalNotifications::State {
    ServiceFactory makeService;
    std::unique_ptr<MirtNotificationService> service;
    MirtNotificationResponseHandler onResponse;
    // Set once the service has started and not reset afterwards; closing is tracked by disposed.
    bool ready = false;
    bool disposed = false;
    SerialExecutor serial{u"notifications closed"_s};
    // show() clears other entries with the same server id before it inserts, so an id leads to one
    // entry at most.
    QHash<LocalNoticeKey, LocalNotice> shown;

    void onAction(quint32 serverId, const QString& actionKey) {
        // "default" is the freedesktop key for a click on the notification itself; other keys are
        // ignored.
        if (disposed || actionKey != u"default") return;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            if (it->serverId != serverId) continue;
            // Sent without an action id, which makes it a plain tap. The loop is left right
            // afterwards, because the handler may change shown and invalidate the iterator.
            if (onResponse) onResponse(MirtNotificationResponse{std::nullopt, std::nullopt, it->payload});
            return;
        }
    }
    // Also covers notifications the user dismissed, so a later show() under that key asks for a
    // new one instead of replacing a closed one.
    void onClosed(quint32 serverId) {
        shown.removeIf([serverId](const auto& entry) { return entry.value().serverId == serverId; });
    }

    // May be called again after a failed start: an existing service is kept and only start() is
    // repeated.
    static QCoro::Task<bool> init(std::shared_ptr<State> s) {
        if (s->ready) co_return true;
        std::exception_ptr failure;
        bool ok = false;
        try {
            if (!s->service) {
                if (!s->makeService) throw MirtError(u"no notification service"_s);
                s->service = s->makeService();
                if (!s->service) throw MirtError(u"no notification service"_s);
                // The state owns the service and the service owns these handlers, so a strong
                // pointer here would be a cycle that keeps both alive.
                std::weak_ptr<State> weak = s;
                s->service->setHandlers(
                    [weak](quint32 id, const QString& key) {
                        if (const auto st = weak.lock()) st->onAction(id, key);
                    },
                    [weak](quint32 id) {
                        if (const auto st = weak.lock()) st->onClosed(id);
                    });
            }
            auto starting = s->service->start();
            ok = co_await std::move(starting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await ErrorReporter::caught(failure, QString(), u"本機通知初始化失敗"_s);
            co_return false;
        }
        // A sink closed while the service was starting must not become ready.
        s->ready = ok && !s->disposed;
        co_return s->ready;
    }

    static QCoro::Task<void> show(std::shared_ptr<State> s, LocalNoticeKey key, QString thread,
                                  QString title, QString body, QString payload) {
        // Tested again although the public method did so, because the sink may have been closed
        // while this waited in the queue.
        if (!s->ready || s->disposed) co_return;
        // Only a server with this capability turns the entities back into characters; another
        // would display "&lt;" literally. The title is never escaped, as it is plain text in the
        // protocol.
        const bool markup = s->service->capabilities().contains(u"body-markup"_s);
        const auto previous = s->shown.constFind(key);
        // For a room whose first message got server id 12, the second passes 12 and the server
        // swaps the content instead of adding a notification. The id is copied out here because
        // the iterator may be invalid after the await.
        const quint32 replaces = previous == s->shown.cend() ? 0 : previous->serverId;
        auto notifying = s->service->notify(replaces, mirtCleanDisplayText(title, kLocalNoticeCodePoints),
                                            mirtNotificationText(body, markup));
        const quint32 serverId = co_await std::move(notifying);
        if (s->disposed) co_return;
        // Whatever else the server had under that id is gone now.
        s->onClosed(serverId);
        // Overwrites the key's former entry, so later clicks bring the newest payload.
        s->shown.insert(key, LocalNotice{serverId, std::move(thread), std::move(payload)});
    }

    static QCoro::Task<void> cancel(std::shared_ptr<State> s, LocalNoticeKey key, QString failureLine) {
        if (!s->ready || s->disposed) co_return;
        // Removed before the close, so the record is gone even if closing fails. A missing key
        // yields a default notice with server id 0, and the next line ends there.
        const auto notice = s->shown.take(key);
        if (notice.serverId == 0) co_return;
        try {
            auto closing = s->service->close(notice.serverId);
            co_await std::move(closing);
        } catch (...) {
            // Only printed: a notification that stays on screen is no reason to fail the caller.
            mirtPrint(failureLine + ErrorReporter::describe(std::current_exception()));
        }
    }

    static QCoro::Task<void> cancelAll(std::shared_ptr<State> s) {
        if (!s->ready || s->disposed) co_return;
        // The map is emptied before the first await, since close callbacks erase from shown in the
        // meantime and would invalidate a loop over it.
        const auto all = std::exchange(s->shown, {});
        for (const auto& notice : all) {
            try {
                auto closing = s->service->close(notice.serverId);
                co_await std::move(closing);
            } catch (...) {
                // One failed close does not keep the remaining notifications from being closed.
                mirtPrint(u"[Push] 清除通知失敗："_s + ErrorReporter::describe(std::current_exception()));
            }
            if (s->disposed) co_return;
        }
    }

    // One at a time, so that a second show of an id sees the server id of the first.
    template <class T>
    QCoro::Task<T> queued(std::function<QCoro::Task<T>()> action) {
        // Uses this, unlike the static coroutines above, so a caller must hold the state across
        // the await, as the public methods do with their local s.
        auto run = serial.run<T>(std::move(action));
        co_return co_await std::move(run);
    }
};

MirtLocalNotifications::MirtLocalNotifications(ServiceFactory makeService)
    : _s(std::make_shared<State>()) {
    _s->makeService = std::move(makeService);
}

MirtLocalNotifications::~MirtLocalNotifications() {
    // The flag is set before the queue closes, so work already running stops at its next check.
    // Calls still waiting end with MirtDisposedError, which the cancel methods swallow and the
    // show methods pass on.
    _s->disposed = true;
    _s->onResponse = nullptr;
    _s->serial.close();
}

bool MirtLocalNotifications::isReady() const { return _s->ready; }

QCoro::Task<bool> MirtLocalNotifications::init(MirtNotificationResponseHandler onResponse) {
    // Copied first, here and in the methods below, because the sink may be destroyed while the
    // coroutine is suspended; _s must not be touched after that.
    auto s = _s;
    if (s->ready) co_return true;
    // Before the sink is ready a later call replaces the handler; once it is ready the handler
    // passed in is ignored.
    s->onResponse = std::move(onResponse);
    // Of two calls made before the start is done, the second waits in the queue and then finds the
    // sink ready.
    std::function<QCoro::Task<bool>()> action = [s] { return State::init(s); };
    auto run = s->queued<bool>(std::move(action));
    co_return co_await std::move(run);
}

QCoro::Task<void> MirtLocalNotifications::requestMacPermission() { co_return; }

// There is never a launching notification to report, so the caller has nothing to open from one.
QCoro::Task<std::optional<MirtNotificationResponse>> MirtLocalNotifications::launchResponse() {
    co_return std::nullopt;
}

QCoro::Task<void> MirtLocalNotifications::showChat(MirtPushPayload payload) {
    auto s = _s;
    // The queued lambda dereferences roomId in its own copy of the payload and relies on this
    // check.
    if (!s->ready || !payload.hasDisplay() || !payload.roomId) co_return;
    // One key per room, so a new message replaces the room's notification instead of stacking up.
    const LocalNoticeKey key{LocalNoticeKind::chat, mirtChatNotificationId(*payload.roomId)};
    std::function<QCoro::Task<void>()> action = [s, key, payload] {
        return State::show(s, key, mirtNotificationTag(*payload.roomId), payload.title,
                           payload.body, payload.encode());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}

QCoro::Task<void> MirtLocalNotifications::cancelRoom(qint64 roomId) {
    auto s = _s;
    if (!s->ready) co_return;
    const LocalNoticeKey key{LocalNoticeKind::chat, mirtChatNotificationId(roomId)};
    std::function<QCoro::Task<void>()> action = [s, key] {
        return State::cancel(s, key, u"[Push] 取消通知失敗："_s);
    };
    auto run = s->queued<void>(std::move(action));
    try {
        // Closing the sink while this waits is not a failure for somebody who wanted the
        // notification gone.
        co_await std::move(run);
    } catch (const MirtDisposedError&) {
        // Closed with the sink.
    }
}

QCoro::Task<void> MirtLocalNotifications::cancelAll() {
    auto s = _s;
    if (!s->ready) co_return;
    std::function<QCoro::Task<void>()> action = [s] { return State::cancelAll(s); };
    auto run = s->queued<void>(std::move(action));
    try {
        co_await std::move(run);
    } catch (const MirtDisposedError&) {
    }
}

QCoro::Task<void> MirtLocalNotifications::showReplyFailed(MirtPushPayload payload) {
    auto s = _s;
    if (!s->ready || !payload.roomId) co_return;
    // Built afresh so that only what identifies the room, message and sender is carried over, with
    // the original title; other fields keep their defaults.
    MirtPushPayload notice;
    notice.roomId = payload.roomId;
    notice.messageId = payload.messageId;
    notice.senderName = payload.senderName;
    notice.roomName = payload.roomName;
    notice.title = payload.title;
    notice.body = u"回覆失敗，請開啟 App"_s;
    // The same key as showChat, so the notice takes the place of the message that was answered,
    // and cancelRoom removes it too.
    const LocalNoticeKey key{LocalNoticeKind::chat, mirtChatNotificationId(*notice.roomId)};
    std::function<QCoro::Task<void>()> action = [s, key, notice] {
        return State::show(s, key, mirtNotificationTag(*notice.roomId), notice.title, notice.body,
                           notice.encode());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}

// The unnamed parameters have no effect here: State::show passes the service a replaced id, a
// title and a body, nothing about sound or duration.
QCoro::Task<void> MirtLocalNotifications::showBuzz(MirtPushPayload payload, bool, int, bool) {
    auto s = _s;
    if (!s->ready || !payload.isBuzz()) co_return;
    const LocalNoticeKey key{LocalNoticeKind::buzz, mirtBuzzNotificationId(*payload.buzzId)};
    std::function<QCoro::Task<void>()> action = [s, key, payload] {
        return State::show(s, key, mirtBuzzNotificationTag(*payload.buzzId), payload.buzzTitle(),
                           payload.buzzBody(), payload.encode());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}

QCoro::Task<void> MirtLocalNotifications::cancelBuzz(qint64 buzzId) {
    auto s = _s;
    if (!s->ready) co_return;
    // Has its own kind, so closing a buzz leaves the room's chat notification up even if the two
    // ids are equal.
    const LocalNoticeKey key{LocalNoticeKind::buzz, mirtBuzzNotificationId(buzzId)};
    std::function<QCoro::Task<void>()> action = [s, key] {
        return State::cancel(s, key, u"[Push] 取消打訊息通知失敗："_s);
    };
    auto run = s->queued<void>(std::move(action));
    try {
        co_await std::move(run);
    } catch (const MirtDisposedError&) {
    }
}

QCoro::Task<void> MirtLocalNotifications::showIncomingCall(MirtPushPayload payload) {
    auto s = _s;
    // A call needs just its id; unlike showChat, the display text is not checked.
    if (!s->ready || !payload.callId) co_return;
    const LocalNoticeKey key{LocalNoticeKind::call, mirtCallNotificationId(*payload.callId)};
    std::function<QCoro::Task<void>()> action = [s, key, payload] {
        return State::show(s, key, QString(), payload.title, payload.body, payload.encode());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}

QCoro::Task<void> MirtLocalNotifications::cancelCall(qint64 callId) {
    auto s = _s;
    if (!s->ready) co_return;
    const LocalNoticeKey key{LocalNoticeKind::call, mirtCallNotificationId(callId)};
    std::function<QCoro::Task<void>()> action = [s, key] {
        return State::cancel(s, key, u"[Push] 取消通話通知失敗："_s);
    };
    auto run = s->queued<void>(std::move(action));
    try {
        co_await std::move(run);
    } catch (const MirtDisposedError&) {
    }
}

QCoro::Task<void> MirtLocalNotifications::showMeetRoomEnter(MirtPushPayload payload) {
    auto s = _s;
    if (!s->ready || !payload.isMeetRoomEnter()) co_return;
    // Keyed by the meeting code, so when a second person enters the same room their entry replaces
    // the first one's.
    const LocalNoticeKey key{LocalNoticeKind::meetRoom, mirtMeetRoomNotificationId(*payload.code)};
    std::function<QCoro::Task<void>()> action = [s, key, payload] {
        return State::show(s, key, mirtMeetRoomNotificationTag(*payload.code), payload.meetTitle(),
                           payload.meetBody(), payload.encode());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}

QCoro::Task<void> MirtLocalNotifications::showInfo(QString text) {
    auto s = _s;
    if (!s->ready) co_return;
    // A fixed id: a new info text replaces the previous one. The payload is empty, so a click
    // gives the handler nothing to open.
    const LocalNoticeKey key{LocalNoticeKind::info, mirtInfoNotificationId};
    std::function<QCoro::Task<void>()> action = [s, key, text] {
        return State::show(s, key, QString(), u"Velkin截圖"_s, text, QString());
    };
    auto run = s->queued<void>(std::move(action));
    co_await std::move(run);
}
