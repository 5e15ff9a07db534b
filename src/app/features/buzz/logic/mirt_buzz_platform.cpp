/*
 * Turns the controller's requests into calls on the ringer and the notification sink. Either may
 * be absent, and its operations then finish without doing anything. Each coroutine copies the
 * shared_ptr it uses into its frame, because the controller does not wait for it and the platform
 * may be gone before it ends.
 */
#include "features/buzz/logic/mirt_buzz_platform.h"

#include "features/buzz/logic/mirt_buzz_alert.h"
#include "features/notifications/mirt_notification_sink.h"

using namespace Qt::StringLiterals;

QCoro::Task<void> MirtBuzzPlatformNoop::showNotification(MirtBuzzAlert, qint64) { co_return; }

// Carries the preview as its text, not the full message, and the starter's name as the sender's.
MirtPushPayload mirtBuzzPayloadOf(const MirtBuzzAlert& alert) {
    MirtPushPayload p;
    p.type = u"buzz"_s;
    p.roomId = alert.roomId;
    p.messageId = alert.messageId;
    p.buzzId = alert.buzzId;
    p.createdAt = alert.createdAt;
    p.startedBy = alert.startedBy;
    p.senderId = alert.senderId;
    p.senderName = alert.starterName;
    p.roomName = alert.roomName;
    p.text = alert.preview;
    p.count = 1;
    return p;
}

QCoro::Task<void> MirtBuzzPlatformImpl::startRinger() {
    auto ringer = _ringer;
    if (!ringer) co_return;
    auto starting = ringer->start();
    co_await starting;
}

QCoro::Task<void> MirtBuzzPlatformImpl::stopRinger() {
    auto ringer = _ringer;
    if (!ringer) co_return;
    auto stopping = ringer->stop();
    co_await stopping;
}

QCoro::Task<void> MirtBuzzPlatformImpl::showNotification(MirtBuzzAlert alert, qint64 remainingMs) {
    auto sink = _notifications;
    if (!sink) co_return;
    // The narrowing to int loses nothing for the controller's values, which are clamped to the
    // ringing time.
    auto showing = sink->showBuzz(mirtBuzzPayloadOf(alert), alert.silent, static_cast<int>(remainingMs), false);
    co_await showing;
}

QCoro::Task<void> MirtBuzzPlatformImpl::cancelNotification(qint64 buzzId) {
    auto sink = _notifications;
    if (!sink) co_return;
    auto cancelling = sink->cancelBuzz(buzzId);
    co_await cancelling;
}
