/*
 * Passes each D-Bus message unchanged to the matching callback and drops it while none is set.
 */
#pragma once

#include <QtCore/QObject>
#include <QtDBus/QDBusMessage>

#include <functional>

// Hears the notification server's signals; the adapter checks their arguments.
class NotificationSignalReceiver final : public QObject {
    Q_OBJECT
public:
    std::function<void(const QDBusMessage&)> onAction;
    std::function<void(const QDBusMessage&)> onClosed;

public Q_SLOTS:
    // A slot that takes the whole QDBusMessage receives the signal whatever its argument types.
    void actionInvoked(const QDBusMessage& message) {
        if (onAction) onAction(message);
    }
    void notificationClosed(const QDBusMessage& message) {
        if (onClosed) onClosed(message);
    }
};
