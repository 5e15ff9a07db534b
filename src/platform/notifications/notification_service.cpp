/*
 * Acts as a notification server held in memory: a shared map holds what is shown, and closing,
 * dismissing and clicking act just on ids still in it.
 */
#include "platform/notifications/notification_service.h"

#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

QCoro::Task<bool> InMemoryNotificationService::start() {
    _started = available;
    co_return _started;
}

QCoro::Task<quint32> InMemoryNotificationService::notify(quint32 replacesId, QString title,
                                                         QString body) {
    // Counted before the refusal check, so refused calls count too.
    ++notifyCalls;
    if (!available || failNotify) throw MirtError(u"notification server refused"_s);
    // Like a server: an id no longer shown gets a new one.
    const quint32 id = replacesId != 0 && shown.contains(replacesId) ? replacesId : _nextId++;
    shown.insert(id, Shown{std::move(title), std::move(body)});
    co_return id;
}

QCoro::Task<void> InMemoryNotificationService::close(quint32 id) {
    if (!available || failClose) throw MirtError(u"notification server refused"_s);
    // The entry is gone before the handler runs, and a second close of the same id finds nothing
    // to remove and reports nothing.
    if (shown.remove(id)) closed(id);
    co_return;
}

void InMemoryNotificationService::invoke(quint32 id, const QString& actionKey) {
    if (shown.contains(id)) actionInvoked(id, actionKey);
}

void InMemoryNotificationService::dismiss(quint32 id) {
    if (shown.remove(id)) closed(id);
}
