#pragma once

#include "features/chat/models/mirt_buzz.h"
#include "features/notifications/mirt_notification_sink.h"
#include "features/notifications/models/mirt_push_payload.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class MirtActionHttp;

// The action identifiers a notification response may carry; a plain tap carries none.
namespace MirtNotificationAction {
inline const QString reply = QStringLiteral("mirt_reply");
inline const QString read = QStringLiteral("mirt_read");
inline const QString buzzAck = QStringLiteral("mirt_buzz_ack");
inline const QString buzzReply = QStringLiteral("mirt_buzz_reply");
}  // namespace MirtNotificationAction

// What the actions need, built anew for each response; nothing of the running app's session.
struct MirtActionDeps {
    std::function<QCoro::Task<std::optional<QString>>()> readJwt;
    std::shared_ptr<MirtActionHttp> http;
    std::shared_ptr<MirtNotificationSink> sink;
    std::function<QString(qint64 roomId, const std::optional<QString>& messageId, const QString& text)> replyId;
    std::function<QCoro::Task<void>(qint64 buzzId)> removeBuzz;
    // Shows the buzz again, silent, ringing ringTimeMs.
    std::function<QCoro::Task<void>(MirtPushPayload payload, qint64 ringTimeMs)> reshowBuzz;
    std::function<void(qint64 buzzId)> onBuzzAcked;  // may be empty
    // The local clock, for a buzz's age.
    std::function<QDateTime()> now;
};

// The actions' dependencies over sink: the token from readJwt or, without it, from a new store
// over the keychain item the app keeps its token in; the back end's address of the build.
MirtActionDeps mirtDefaultActionDeps(std::shared_ptr<MirtNotificationSink> sink,
                                     std::function<QCoro::Task<std::optional<QString>>()> readJwt = {},
                                     std::function<void(qint64)> onBuzzAcked = {});

// Runs the response's action; true when it was handled and nothing is to be opened. A plain tap
// and unknown actions give false. Never throws.
QCoro::Task<bool> handleMirtNotificationAction(MirtNotificationResponse response, MirtActionDeps deps);

// A quick reply, cut to 20,000 code points at a cluster boundary; true only when the answer
// says "success". Without a token nothing is sent. Failures are reported ("通知直接回覆失敗").
QCoro::Task<bool> mirtSendReply(MirtActionDeps deps, std::optional<QString> messageId, qint64 roomId, QString text);
// Marks the payload's room read up to its message (when there is a token and a message id), then
// closes the room's notification in every case.
QCoro::Task<void> mirtMarkRead(MirtPushPayload payload, MirtActionDeps deps);
// Acknowledges a buzz; true only when the answer says "success". Without a token nothing is sent.
QCoro::Task<bool> mirtAckBuzz(MirtBuzzAckAction action, qint64 buzzId, MirtActionDeps deps);

// The entry for responses delivered while the app is not running. Desktop notifications carry
// no actions and cannot start the app, so nothing on this build calls it.
QCoro::Task<void> mirtNotificationBackgroundResponse(MirtNotificationResponse response);
