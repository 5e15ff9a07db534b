#pragma once

#include "features/notifications/models/mirt_push_payload.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <optional>

// What the user did with a notification: no action identifier for a plain tap (all the desktop
// has), the text typed into an action's field, and the notification's payload text.
struct MirtNotificationResponse {
    std::optional<QString> actionId{};
    std::optional<QString> input{};
    QString payload{};
    bool operator==(const MirtNotificationResponse&) const = default;
};

using MirtNotificationResponseHandler = std::function<void(MirtNotificationResponse)>;

// The one door to system notifications. Everything but init and launchResponse does nothing
// until init succeeded. Shows let the service's failures reach the caller; cancels print theirs.
class MirtNotificationSink {
public:
    virtual ~MirtNotificationSink() = default;

    // True once ready; a second call after success answers at once.
    virtual QCoro::Task<bool> init(MirtNotificationResponseHandler onResponse) = 0;
    virtual QCoro::Task<void> requestMacPermission() = 0;
    virtual QCoro::Task<std::optional<MirtNotificationResponse>> launchResponse() = 0;

    virtual QCoro::Task<void> showChat(MirtPushPayload payload) = 0;
    virtual QCoro::Task<void> cancelRoom(qint64 roomId) = 0;
    virtual QCoro::Task<void> cancelAll() = 0;
    virtual QCoro::Task<void> showReplyFailed(MirtPushPayload payload) = 0;
    // silent, ringTime and fullScreen shape only the phones' presentation.
    virtual QCoro::Task<void> showBuzz(MirtPushPayload payload, bool silent, int ringTime,
                                       bool fullScreen = true) = 0;
    virtual QCoro::Task<void> cancelBuzz(qint64 buzzId) = 0;
    virtual QCoro::Task<void> showIncomingCall(MirtPushPayload payload) = 0;
    virtual QCoro::Task<void> cancelCall(qint64 callId) = 0;
    virtual QCoro::Task<void> showMeetRoomEnter(MirtPushPayload payload) = 0;
    virtual QCoro::Task<void> showInfo(QString text) = 0;
};

// Raises nothing and is never ready.
class MirtInertNotificationSink : public MirtNotificationSink {
public:
    QCoro::Task<bool> init(MirtNotificationResponseHandler) override { co_return false; }
    QCoro::Task<void> requestMacPermission() override { co_return; }
    QCoro::Task<std::optional<MirtNotificationResponse>> launchResponse() override {
        co_return std::nullopt;
    }
    QCoro::Task<void> showChat(MirtPushPayload) override { co_return; }
    QCoro::Task<void> cancelRoom(qint64) override { co_return; }
    QCoro::Task<void> cancelAll() override { co_return; }
    QCoro::Task<void> showReplyFailed(MirtPushPayload) override { co_return; }
    QCoro::Task<void> showBuzz(MirtPushPayload, bool, int, bool) override { co_return; }
    QCoro::Task<void> cancelBuzz(qint64) override { co_return; }
    QCoro::Task<void> showIncomingCall(MirtPushPayload) override { co_return; }
    QCoro::Task<void> cancelCall(qint64) override { co_return; }
    QCoro::Task<void> showMeetRoomEnter(MirtPushPayload) override { co_return; }
    QCoro::Task<void> showInfo(QString) override { co_return; }
};
