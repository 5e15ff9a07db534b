/*
 * Carries out the buttons of a notification: acknowledging or answering a buzz, sending a quick
 * reply, marking a room read. The dispatcher picks a branch by action id and decodes the payload;
 * the branch reads the token, posts to the back end and then updates the notification through the
 * sink or the buzz callbacks. What a run needs comes in as MirtActionDeps, so nothing is kept from
 * one response to the next. Exceptions are stored inside the catch blocks and reported after them,
 * because a coroutine may not co_await in a handler.
 */
#include "features/notifications/actions/mirt_notification_actions.h"

#include "core/config/app_config.h"
#include "core/storage/secure_token_storage.h"
#include "core/utils/error_reporter.h"
#include "features/buzz/logic/mirt_buzz_alert.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "features/notifications/actions/mirt_action_http.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "foundation/clock/mirt_clock.h"
#include "platform/notifications/freedesktop_notification_service.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Counted in code points, not in QString's UTF-16 units: an emoji stored as a surrogate pair
// counts once.
constexpr qsizetype kReplyMaxCodePoints = 20'000;

// The stored token when there is a non-empty one.
QCoro::Task<std::optional<QString>> actionToken(const MirtActionDeps& deps) {
    // deps is a reference, so the caller's copy must live until this task ends; the callers below
    // await it from a frame that owns deps.
    if (!deps.readJwt) co_return std::nullopt;
    auto reading = deps.readJwt();
    std::optional<QString> token = co_await std::move(reading);
    // An empty token counts as none, which leaves the callers a single case to test.
    if (token && token->isEmpty()) token.reset();
    co_return token;
}

QCoro::Task<void> actionReport(std::exception_ptr error, QString reason) {
    auto reporting = ErrorReporter::caught(std::move(error), QString(), std::move(reason));
    co_await std::move(reporting);
}

// The result tells the caller whether to open the message: a buzzReply returns false on success,
// on failure and on an unreadable payload alike, a buzzAck returns true.
QCoro::Task<bool> handleBuzzAction(MirtNotificationResponse response, MirtActionDeps deps) {
    const bool answer = response.actionId == MirtNotificationAction::buzzReply;
    const auto payload = MirtPushPayload::decode(response.payload);
    // isBuzz() has to guarantee a buzzId, since the next line dereferences it unchecked.
    if (!payload || !payload->isBuzz()) co_return !answer;
    const qint64 buzzId = *payload->buzzId;
    // deps is copied into the call, not moved, because its callbacks are still needed below.
    auto acking = mirtAckBuzz(answer ? MirtBuzzAckAction::reply : MirtBuzzAckAction::ack, buzzId, deps);
    const bool acked = co_await std::move(acking);
    // Runs before the early return for an answer, so both buttons announce a successful
    // acknowledgement.
    if (acked && deps.onBuzzAcked) deps.onBuzzAcked(buzzId);
    // An answer opens the buzzed message, so the window must come up.
    if (answer) co_return false;
    std::exception_ptr failure;
    try {
        if (acked) {
            if (deps.removeBuzz) {
                auto removing = deps.removeBuzz(buzzId);
                co_await std::move(removing);
            }
        } else {
            const QDateTime now = deps.now ? deps.now() : QDateTime::currentDateTimeUtc();
            // A failed acknowledgement brings the buzz back for the time it has left, unless that
            // time is over. One reading of the clock serves both calls; with two, a buzz could
            // pass the test and then have nothing remaining.
            if (!mirtBuzzPushExpired(now, payload->createdAt) && deps.reshowBuzz) {
                auto showing = deps.reshowBuzz(mirtBuzzAckFailedPayload(*payload),
                                               mirtBuzzRemaining(now, payload->createdAt));
                co_await std::move(showing);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = actionReport(failure, u"更新打訊息通知失敗"_s);
        co_await std::move(reporting);
    }
    co_return true;
}

// The caller has already checked roomId, which is dereferenced here without a test.
QCoro::Task<void> handleReplyAction(MirtPushPayload payload, std::optional<QString> input, MirtActionDeps deps) {
    const QString text = input.value_or(QString()).trimmed();
    // A blank reply sends nothing and leaves the notification as it is.
    if (text.isEmpty()) co_return;
    auto sending = mirtSendReply(deps, payload.messageId, *payload.roomId, text);
    const bool sent = co_await std::move(sending);
    std::exception_ptr failure;
    try {
        if (deps.sink) {
            auto sink = deps.sink;
            // mirtSendReply turns its own failures into false, so the failure notice covers a
            // missing token, a thrown request and a refusing answer alike.
            auto updating = sent ? sink->cancelRoom(*payload.roomId) : sink->showReplyFailed(payload);
            co_await std::move(updating);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = actionReport(failure, u"更新直接回覆通知失敗"_s);
        co_await std::move(reporting);
    }
}

}  // namespace

MirtActionDeps mirtDefaultActionDeps(std::shared_ptr<MirtNotificationSink> sink,
                                     std::function<QCoro::Task<std::optional<QString>>()> readJwt,
                                     std::function<void(qint64)> onBuzzAcked) {
    MirtActionDeps deps;
    if (!readJwt) {
        auto store = std::make_shared<SecureTokenStorage>();
        // The closure shares ownership of the store, which therefore lives as long as some copy of
        // readJwt does.
        readJwt = [store]() { return store->getToken(); };
    }
    deps.readJwt = std::move(readJwt);
    deps.http = std::make_shared<MirtActionHttp>(AppConfig::apiBaseUrl());
    deps.sink = sink;
    deps.replyId = &mirtReplyClientMsgId;
    // Hands on the sink's own task instead of being a coroutine. Without a sink it gives a task
    // that is already finished; that inner lambda captures nothing, so its temporary closure may
    // die before the task is awaited.
    deps.removeBuzz = [sink](qint64 buzzId) -> QCoro::Task<void> {
        if (sink) return sink->cancelBuzz(buzzId);
        return []() -> QCoro::Task<void> { co_return; }();
    };
    deps.reshowBuzz = [sink](MirtPushPayload payload, qint64 ringTimeMs) -> QCoro::Task<void> {
        // The ring time is narrowed to int, which holds about 24 days of milliseconds.
        if (sink) return sink->showBuzz(std::move(payload), true, static_cast<int>(ringTimeMs));
        return []() -> QCoro::Task<void> { co_return; }();
    };
    deps.onBuzzAcked = std::move(onBuzzAcked);
    deps.now = []() -> QDateTime { return MirtClock::system().now(); };
    return deps;
}

QCoro::Task<bool> handleMirtNotificationAction(MirtNotificationResponse response, MirtActionDeps deps) {
    // A plain tap has no id, matches none of the actions and falls through to false, so the caller
    // opens it.
    const QString action = response.actionId.value_or(QString());
    if (action == MirtNotificationAction::buzzAck || action == MirtNotificationAction::buzzReply) {
        auto handling = handleBuzzAction(std::move(response), std::move(deps));
        co_return co_await std::move(handling);
    }
    if (action != MirtNotificationAction::reply && action != MirtNotificationAction::read) co_return false;
    const auto payload = MirtPushPayload::decode(response.payload);
    // A reply or read without a usable room counts as handled: there is nothing to send and
    // nothing to open. The helpers below rely on this check.
    if (!payload || !payload->roomId) co_return true;
    if (action == MirtNotificationAction::read) {
        auto marking = mirtMarkRead(*payload, std::move(deps));
        co_await std::move(marking);
    } else {
        auto replying = handleReplyAction(*payload, std::move(response.input), std::move(deps));
        co_await std::move(replying);
    }
    co_return true;
}

// Gives false for whatever prevents the reply, so the caller needs no handler of its own.
QCoro::Task<bool> mirtSendReply(MirtActionDeps deps, std::optional<QString> messageId, qint64 roomId,
                                QString text) {
    std::exception_ptr failure;
    try {
        auto reading = actionToken(deps);
        const auto token = co_await std::move(reading);
        // Having no token is an expected state and is not reported, unlike an exception from the
        // request.
        if (!token || !deps.http) co_return false;
        // The cut comes first so that the client id is derived from exactly the text that goes
        // into the body.
        const QString cut = mirtTakeRunes(text, kReplyMaxCodePoints);
        const QString clientMsgId = deps.replyId ? deps.replyId(roomId, messageId, cut)
                                                 : mirtReplyClientMsgId(roomId, messageId, cut);
        const QJsonObject body{{u"clientMsgId"_s, clientMsgId}, {u"kind"_s, u"text"_s}, {u"text"_s, cut}};
        auto http = deps.http;
        // Room 42 posts to /api/mirt/rooms/42/messages.
        auto posting = http->post(u"/api/mirt/rooms/%1/messages"_s.arg(roomId), body, *token);
        const QByteArray answer = co_await std::move(posting);
        // A request that went through is not enough; the body of the answer decides.
        co_return mirtActionAnswerSucceeded(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    auto reporting = actionReport(failure, u"通知直接回覆失敗"_s);
    co_await std::move(reporting);
    co_return false;
}

// Two independent steps: a failed post is reported and the notification is closed all the same.
QCoro::Task<void> mirtMarkRead(MirtPushPayload payload, MirtActionDeps deps) {
    if (!payload.roomId) co_return;
    const qint64 roomId = *payload.roomId;
    std::exception_ptr failure;
    try {
        auto reading = actionToken(deps);
        const auto token = co_await std::move(reading);
        // A missing token or message id skips the post silently, without a report.
        if (token && payload.messageId && deps.http) {
            auto http = deps.http;
            auto posting = http->post(u"/api/mirt/rooms/%1/read"_s.arg(roomId),
                                      QJsonObject{{u"lastReadId"_s, *payload.messageId}}, *token);
            co_await std::move(posting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto reporting = actionReport(failure, u"通知標為已讀失敗"_s);
        co_await std::move(reporting);
    }
    if (!deps.sink) co_return;
    try {
        auto sink = deps.sink;
        auto cancelling = sink->cancelRoom(roomId);
        co_await std::move(cancelling);
    } catch (...) {
        // The notification stays; nothing else depends on it.
    }
}

// handleBuzzAction uses the result to choose between removing the buzz and showing it again, so an
// exception must come out as false here.
QCoro::Task<bool> mirtAckBuzz(MirtBuzzAckAction action, qint64 buzzId, MirtActionDeps deps) {
    std::exception_ptr failure;
    try {
        auto reading = actionToken(deps);
        const auto token = co_await std::move(reading);
        if (!token || !deps.http) co_return false;
        auto http = deps.http;
        auto posting = http->post(u"/api/mirt/buzzes/%1/ack"_s.arg(buzzId),
                                  QJsonObject{{u"action"_s, mirtWireText(action)}}, *token);
        const QByteArray answer = co_await std::move(posting);
        co_return mirtActionAnswerSucceeded(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    auto reporting = actionReport(failure, u"打訊息確認失敗"_s);
    co_await std::move(reporting);
    co_return false;
}

QCoro::Task<void> mirtNotificationBackgroundResponse(MirtNotificationResponse response) {
    // Comes first so that failures of the steps below can be reported.
    auto preparing = ErrorReporter::ensureBackgroundIsolate();
    co_await std::move(preparing);
    auto sink = std::make_shared<MirtLocalNotifications>(
        [] { return std::make_unique<FreedesktopNotificationService>(); });
    // Must finish before the action runs, because the sink ignores calls until it is ready. The
    // outcome is not checked: with a sink that failed to start the request still goes out and only
    // the notification stays unchanged. The empty handler means clicks are dropped.
    auto initialising = sink->init({});
    co_await std::move(initialising);
    auto handling = handleMirtNotificationAction(std::move(response), mirtDefaultActionDeps(sink));
    co_await std::move(handling);
}
