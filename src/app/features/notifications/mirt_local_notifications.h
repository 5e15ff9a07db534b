#pragma once

#include "features/notifications/mirt_notification_sink.h"

#include <functional>
#include <memory>

class MirtNotificationService;

// The sink over the desktop's notification server, which it makes at the first init (never at
// start-up). The server picks its own ids, so each shown notification is remembered under its
// kind and our id with the server's id, its thread and its payload text: showing again under a
// shown id replaces that notification, a click on the body hands the payload to onResponse, and
// a notification the server closed is forgotten. Chat and call ids share one range; keyed by kind
// as well, a call never replaces or closes a room's notification. Titles and bodies carry other
// people's text: control and direction characters are dropped, and markup is escaped where the
// server reads it. Calls run one at a time in call order.
class MirtLocalNotifications final : public MirtNotificationSink {
public:
    using ServiceFactory = std::function<std::unique_ptr<MirtNotificationService>()>;

    explicit MirtLocalNotifications(ServiceFactory makeService);
    ~MirtLocalNotifications() override;
    MirtLocalNotifications(const MirtLocalNotifications&) = delete;
    MirtLocalNotifications& operator=(const MirtLocalNotifications&) = delete;

    bool isReady() const;

    QCoro::Task<bool> init(MirtNotificationResponseHandler onResponse) override;
    // No permission model on the desktop.
    QCoro::Task<void> requestMacPermission() override;
    // Freedesktop notifications cannot start the app: always none.
    QCoro::Task<std::optional<MirtNotificationResponse>> launchResponse() override;

    QCoro::Task<void> showChat(MirtPushPayload payload) override;
    QCoro::Task<void> cancelRoom(qint64 roomId) override;
    QCoro::Task<void> cancelAll() override;
    QCoro::Task<void> showReplyFailed(MirtPushPayload payload) override;
    QCoro::Task<void> showBuzz(MirtPushPayload payload, bool silent, int ringTime,
                               bool fullScreen = true) override;
    QCoro::Task<void> cancelBuzz(qint64 buzzId) override;
    QCoro::Task<void> showIncomingCall(MirtPushPayload payload) override;
    QCoro::Task<void> cancelCall(qint64 callId) override;
    QCoro::Task<void> showMeetRoomEnter(MirtPushPayload payload) override;
    QCoro::Task<void> showInfo(QString text) override;

    struct State;

private:
    std::shared_ptr<State> _s;
};

// A shown title or body: control and direction characters dropped; with markup the server
// would read, "&", "<" and ">" escaped.
QString mirtNotificationText(const QString& text, bool markup);
